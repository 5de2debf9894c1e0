/*
 * Runs each dispatch call through the object's own Member and turns a MapiError into the exception
 * the automation layer reports, while other exceptions pass through unchanged. The argument
 * helpers test the count before indexing, so optional trailing arguments may be missing.
 */
#include "mapi/dispatch/MapiObject.h"

#include "com/Exceptions.h"
#include "mapi/MapiError.h"

namespace mapi {

com::Variant MapiObject::InvokeMember(com::DispId id, com::InvokeKind kind, const com::Args& args) {
  try {
    return Member(id, kind, args);
  } catch (const MapiError& e) {
    // The MAPI code becomes the HRESULT, so scripts see the original error number.
    throw com::DispatchException(e.Text(), static_cast<com::HRESULT>(e.Code()), L"Mail store");
  }
}

void NoSuchMember() { throw com::OleException(com::DISP_E_MEMBERNOTFOUND); }
void NotImplemented() { throw com::OleException(com::E_NOTIMPL); }

std::wstring TextArg(const com::Args& args, size_t i, const std::wstring& fallback) {
  return i < args.size() && !args[i].IsEmpty() ? args[i].ToText() : fallback;
}

int32_t IntArg(const com::Args& args, size_t i, int32_t fallback) {
  return i < args.size() && !args[i].IsEmpty() ? args[i].ToInt() : fallback;
}

bool BoolArg(const com::Args& args, size_t i, bool fallback) {
  return i < args.size() && !args[i].IsEmpty() ? args[i].ToBool() : fallback;
}

}  // namespace mapi
