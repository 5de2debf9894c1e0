#pragma once
// The base of every dispatch object that this code base implements.
#include <atomic>
#include <cstddef>

#include "com/Exceptions.h"
#include "com/IDispatch.h"
#include "com/Variant.h"

namespace com {

// Thread-safe reference counting and the rule that turns what a member
// throws into the answer of Invoke:
//   DispatchException          -> DISP_E_EXCEPTION with its description
//   OleException               -> its code
//   std::bad_alloc             -> E_OUTOFMEMORY
//   any other std::exception   -> DISP_E_EXCEPTION with what() as description
//   anything else              -> E_UNEXPECTED
// A new object has no reference; the first DispatchPtr takes one:
//   DispatchPtr p(new MyObject(...));
class DispatchObject : public IDispatch {
 public:
  DispatchObject() = default;
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  uint32_t AddRef() noexcept override;
  uint32_t Release() override;
  HRESULT Invoke(DispId id, InvokeKind kind, const Args& args, Variant* result,
                 ExceptionInfo* info) noexcept override;

  // The current count, for tests.
  uint32_t RefCount() const noexcept { return refs_.load(std::memory_order_acquire); }

 protected:
  ~DispatchObject() override = default;
  // Answers member `id`; throws on failure (see above). An unknown member
  // throws OleException(DISP_E_MEMBERNOTFOUND).
  virtual Variant InvokeMember(DispId id, InvokeKind kind, const Args& args) = 0;

 private:
  std::atomic<uint32_t> refs_{0};
};

// Member helpers: throw OleException(DISP_E_BADPARAMCOUNT) unless the
// argument count lies in [min, max].
void CheckArgCount(const Args& args, size_t min, size_t max);
inline void CheckArgCount(const Args& args, size_t count) { CheckArgCount(args, count, count); }

}  // namespace com
