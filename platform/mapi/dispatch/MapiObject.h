#pragma once
// The base of the library's dispatch objects and the helpers their members share.
#include <string>

#include "com/DispatchObject.h"
#include "com/Variant.h"

namespace mapi {

class MapiObject : public com::DispatchObject {
 protected:
  // Answers a member; a MapiError becomes the dispatch exception with its text and code.
  virtual com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) = 0;

 private:
  com::Variant InvokeMember(com::DispId id, com::InvokeKind kind, const com::Args& args) final;
};

// Gets and method calls reach the same members; puts only the puts.
inline bool IsGet(com::InvokeKind kind) { return kind != com::InvokeKind::Put; }
inline bool IsPut(com::InvokeKind kind) { return kind == com::InvokeKind::Put; }
[[noreturn]] void NoSuchMember();
[[noreturn]] void NotImplemented();

// Argument i, or the default when it is missing or empty. Wrong types throw
// OleException(DISP_E_TYPEMISMATCH).
std::wstring TextArg(const com::Args& args, size_t i, const std::wstring& fallback = {});
int32_t IntArg(const com::Args& args, size_t i, int32_t fallback = 0);
bool BoolArg(const com::Args& args, size_t i, bool fallback = false);

// A new object wrapped for a result.
inline com::Variant Object(com::IDispatch* object) { return com::Variant(com::DispatchPtr(object)); }

}  // namespace mapi
