/*
 * Counts references atomically and runs each InvokeMember call inside handlers that turn
 * exceptions into result codes.
 */
#include "com/DispatchObject.h"

#include <new>

#include "win/Text.h"

namespace com {

uint32_t DispatchObject::AddRef() noexcept {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t DispatchObject::Release() {
  // The acquire-release order lets the deleting thread see what other threads wrote before their
  // releases. The count is kept in a local because the members are gone after the delete.
  uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT DispatchObject::Invoke(DispId id, InvokeKind kind, const Args& args, Variant* result,
                               ExceptionInfo* info) noexcept {
  auto describe = [info](HRESULT code, std::wstring source, std::wstring description) {
    if (info) {
      info->code = code;
      info->source = std::move(source);
      info->description = std::move(description);
    }
    return DISP_E_EXCEPTION;
  };
  try {
    Variant answer = InvokeMember(id, kind, args);
    // Stored only after the member has returned, so a member that throws leaves the caller's
    // result untouched.
    if (result) *result = std::move(answer);
    return S_OK;
  } catch (const DispatchException& e) {
    // Copying the texts may run out of memory, and the handlers below do not catch what this one
    // throws.
    try {
      return describe(e.Code(), e.Source(), e.Description());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  } catch (const OleException& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    // Must precede std::exception, its base class, which would otherwise take it.
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    try {
      return describe(E_FAIL, std::wstring(), win::FromUtf8(e.what()));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void CheckArgCount(const Args& args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max) throw OleException(DISP_E_BADPARAMCOUNT);
}

}  // namespace com
