/*
 * Holds at most one object and sends property reads, puts and method calls through Invoke, where
 * failing codes become exceptions. CreateDispatch instead reports a failed creation by its return
 * value and the optional error.
 */
#include "com/DispatchDriver.h"

#include "com/ClassRegistry.h"

namespace com {

bool DispatchDriver::CreateDispatch(const std::wstring& progIdOrClassId, OleException* error) {
  try {
    ReleaseDispatch();
  } catch (...) {
    // The old object is gone either way; its release failure is not ours.
  }
  DispatchPtr created;
  HRESULT hr = CreateInstance(progIdOrClassId, created);
  if (Failed(hr)) {
    if (error) *error = OleException(hr);
    return false;
  }
  object_ = std::move(created);
  return true;
}

void DispatchDriver::AttachDispatch(DispatchPtr object) { object_ = std::move(object); }

DispatchPtr DispatchDriver::DetachDispatch() noexcept { return std::move(object_); }

void DispatchDriver::ReleaseDispatch() { object_.Reset(); }

Variant DispatchDriver::Invoke(DispId id, InvokeKind kind, const Args& args) const {
  if (!object_) throw OleException(E_POINTER);
  Variant result;
  ExceptionInfo info;
  HRESULT hr = object_->Invoke(id, kind, args, &result, &info);
  // Tested before the general check, because DISP_E_EXCEPTION is a failing code too and the
  // description in info would be lost.
  if (hr == DISP_E_EXCEPTION) throw DispatchException(info.description, info.code, info.source);
  if (Failed(hr)) throw OleException(hr);
  return result;
}

void DispatchDriver::SetProperty(DispId id, const Variant& value) const {
  Invoke(id, InvokeKind::Put, Args{value});
}

void DispatchDriver::SetProperty(DispId id, const Args& indexes, const Variant& value) const {
  // The new value must come last: indexes {2, 5} with value 9 are sent as {2, 5, 9}.
  Args args = indexes;
  args.push_back(value);
  Invoke(id, InvokeKind::Put, args);
}

}  // namespace com
