#pragma once
// A scriptable dispatch object for unit tests: answers or failures per
// DISPID and call kind, and a record of every call with its arguments.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "com/DispatchObject.h"

namespace com::testing {

struct RecordedCall {
  DispId id;
  InvokeKind kind;
  Args args;
};

// Make one with `auto* fake = new FakeDispatch; DispatchPtr object(fake);`
// (or FakeDispatch::Make()). A call is answered by the member's next
// one-time step if any is queued, else by its standing behaviour, else it
// fails with DISP_E_MEMBERNOTFOUND (or answers empty after AcceptAll()).
// Safe to call from many threads at once.
class FakeDispatch : public DispatchObject {
 public:
  // A behaviour; it may throw DispatchException or OleException.
  using Handler = std::function<Variant(const Args&)>;

  // A new fake and the pointer that holds it.
  static std::pair<FakeDispatch*, DispatchPtr> Make();

  FakeDispatch& Answer(DispId id, InvokeKind kind, Variant value);
  FakeDispatch& AnswerOnce(DispId id, InvokeKind kind, Variant value);
  // The member fails with DISP_E_EXCEPTION and this description.
  FakeDispatch& Fail(DispId id, InvokeKind kind, std::wstring description);
  FakeDispatch& FailOnce(DispId id, InvokeKind kind, std::wstring description);
  // The member fails with this code.
  FakeDispatch& FailCode(DispId id, InvokeKind kind, HRESULT code);
  FakeDispatch& FailCodeOnce(DispId id, InvokeKind kind, HRESULT code);
  FakeDispatch& Handle(DispId id, InvokeKind kind, Handler handler);
  FakeDispatch& HandleOnce(DispId id, InvokeKind kind, Handler handler);
  // Unscripted members answer empty instead of failing.
  FakeDispatch& AcceptAll();

  // The next release throws this (the count still drops, the object is still
  // deleted at zero).
  FakeDispatch& ThrowOnNextRelease(std::function<void()> thrower);
  // Called when the object is deleted.
  FakeDispatch& OnDestroy(std::function<void()> callback);

  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> CallsOf(DispId id, InvokeKind kind) const;
  size_t CallCount(DispId id, InvokeKind kind) const { return CallsOf(id, kind).size(); }

  uint32_t Release() override;

 protected:
  ~FakeDispatch() override;
  Variant InvokeMember(DispId id, InvokeKind kind, const Args& args) override;

 private:
  struct Script {
    std::deque<Handler> once;
    Handler standing;
  };
  using Key = std::pair<DispId, InvokeKind>;

  mutable std::mutex lock_;
  std::map<Key, Script> scripts_;
  std::vector<RecordedCall> calls_;
  bool acceptAll_ = false;
  std::function<void()> releaseThrower_;
  std::function<void()> onDestroy_;
};

}  // namespace com::testing
