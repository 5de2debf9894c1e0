#pragma once
// The dispatch object interface: late-bound calls by DISPID, and the pointer
// that holds one reference to such an object.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "com/HResult.h"

namespace com {

class Variant;
using Args = std::vector<Variant>;
using DispId = int32_t;

// How a member is called (the values of DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT).
enum class InvokeKind : uint16_t { Method = 1, Get = 2, Put = 4 };

// What a member that failed with DISP_E_EXCEPTION tells about the failure.
struct ExceptionInfo {
  HRESULT code = S_OK;
  std::wstring source;
  std::wstring description;
};

class IDispatch {
 public:
  // Thread-safe reference counting; Release deletes the object at zero.
  virtual uint32_t AddRef() noexcept = 0;
  virtual uint32_t Release() = 0;

  // Calls member `id`. Arguments come in their natural order (the first
  // argument first); a Put passes its index arguments, if any, followed by
  // the new value last. Never throws: a failure is the answer, and when it
  // is DISP_E_EXCEPTION, `info` (if given) holds the object's description.
  // `result` may be null when the caller wants no value.
  virtual HRESULT Invoke(DispId id, InvokeKind kind, const Args& args, Variant* result,
                         ExceptionInfo* info) noexcept = 0;

 protected:
  virtual ~IDispatch() = default;
};

// Holds one reference to a dispatch object (or none).
class DispatchPtr {
 public:
  DispatchPtr() noexcept = default;
  DispatchPtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own.
  explicit DispatchPtr(IDispatch* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  DispatchPtr(const DispatchPtr& o) noexcept : DispatchPtr(o.p_) {}
  DispatchPtr(DispatchPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  DispatchPtr& operator=(const DispatchPtr& o) {
    if (o.p_) o.p_->AddRef();
    IDispatch* old = std::exchange(p_, o.p_);
    if (old) old->Release();
    return *this;
  }
  DispatchPtr& operator=(DispatchPtr&& o) {
    if (this != &o) {
      IDispatch* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  // A release that throws is contained here: a destructor must not throw.
  ~DispatchPtr() {
    try {
      Reset();
    } catch (...) {
    }
  }

  // Empties the pointer first, then releases; what the release throws is passed on.
  void Reset() {
    if (IDispatch* old = std::exchange(p_, nullptr)) old->Release();
  }
  // Hands the reference over to the caller.
  IDispatch* Detach() noexcept { return std::exchange(p_, nullptr); }
  // Takes over a reference that the caller owns (no AddRef).
  static DispatchPtr Adopt(IDispatch* p) noexcept {
    DispatchPtr d;
    d.p_ = p;
    return d;
  }

  IDispatch* Get() const noexcept { return p_; }
  IDispatch* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const DispatchPtr& a, const DispatchPtr& b) noexcept { return a.p_ == b.p_; }

 private:
  IDispatch* p_ = nullptr;
};

}  // namespace com
