/*
 * Plays back scripted behaviours for a dispatch object and logs what was asked of it. The
 * scripting calls wrap values and failures as handlers and file them under DISPID and call kind,
 * and InvokeMember later picks one and runs it. Scripts, log and flags share one mutex, which is
 * held only to read or change them and never while a handler or release thrower runs. Scripting
 * calls return the object itself, so they can be chained.
 */
#include "com/testing/FakeDispatch.h"

namespace com::testing {
namespace {

// The closure owns the value and hands out a copy on each call, so a standing answer can be given
// any number of times.
FakeDispatch::Handler Returning(Variant value) {
  return [value = std::move(value)](const Args&) { return value; };
}

FakeDispatch::Handler FailingWith(std::wstring description) {
  return [description = std::move(description)](const Args&) -> Variant {
    throw DispatchException(description);
  };
}

FakeDispatch::Handler FailingWithCode(HRESULT code) {
  return [code](const Args&) -> Variant { throw OleException(code); };
}

}  // namespace

std::pair<FakeDispatch*, DispatchPtr> FakeDispatch::Make() {
  auto* fake = new FakeDispatch;
  return {fake, DispatchPtr(fake)};
}

FakeDispatch& FakeDispatch::Answer(DispId id, InvokeKind kind, Variant value) {
  return Handle(id, kind, Returning(std::move(value)));
}
FakeDispatch& FakeDispatch::AnswerOnce(DispId id, InvokeKind kind, Variant value) {
  return HandleOnce(id, kind, Returning(std::move(value)));
}
FakeDispatch& FakeDispatch::Fail(DispId id, InvokeKind kind, std::wstring description) {
  return Handle(id, kind, FailingWith(std::move(description)));
}
FakeDispatch& FakeDispatch::FailOnce(DispId id, InvokeKind kind, std::wstring description) {
  return HandleOnce(id, kind, FailingWith(std::move(description)));
}
FakeDispatch& FakeDispatch::FailCode(DispId id, InvokeKind kind, HRESULT code) {
  return Handle(id, kind, FailingWithCode(code));
}
FakeDispatch& FakeDispatch::FailCodeOnce(DispId id, InvokeKind kind, HRESULT code) {
  return HandleOnce(id, kind, FailingWithCode(code));
}

FakeDispatch& FakeDispatch::Handle(DispId id, InvokeKind kind, Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces an earlier standing behaviour but leaves queued one-time steps in place, and those
  // still run first.
  scripts_[{id, kind}].standing = std::move(handler);
  return *this;
}

FakeDispatch& FakeDispatch::HandleOnce(DispId id, InvokeKind kind, Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  // Steps queue in the order they were scripted: answers 1 and then 2 come back as 1 and then 2.
  scripts_[{id, kind}].once.push_back(std::move(handler));
  return *this;
}

FakeDispatch& FakeDispatch::AcceptAll() {
  std::lock_guard<std::mutex> guard(lock_);
  acceptAll_ = true;
  return *this;
}

FakeDispatch& FakeDispatch::ThrowOnNextRelease(std::function<void()> thrower) {
  std::lock_guard<std::mutex> guard(lock_);
  releaseThrower_ = std::move(thrower);
  return *this;
}

FakeDispatch& FakeDispatch::OnDestroy(std::function<void()> callback) {
  std::lock_guard<std::mutex> guard(lock_);
  onDestroy_ = std::move(callback);
  return *this;
}

std::vector<RecordedCall> FakeDispatch::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<RecordedCall> FakeDispatch::CallsOf(DispId id, InvokeKind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<RecordedCall> found;
  // Keeps call order; both DISPID and kind must match, so a Get and a Put of one member are
  // counted apart.
  for (const RecordedCall& c : calls_)
    if (c.id == id && c.kind == kind) found.push_back(c);
  return found;
}

uint32_t FakeDispatch::Release() {
  std::function<void()> thrower;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Taking the thrower out disarms it, so one release throws, whether or not it is the last. It
    // must move to a local, and the lock must be dropped, before the base call, because that call
    // may destroy both members.
    thrower = std::exchange(releaseThrower_, nullptr);
  }
  uint32_t left = DispatchObject::Release();  // may delete this
  // Touches locals only, as the object may be gone by now.
  if (thrower) thrower();
  return left;
}

FakeDispatch::~FakeDispatch() {
  if (onDestroy_) onDestroy_();
}

Variant FakeDispatch::InvokeMember(DispId id, InvokeKind kind, const Args& args) {
  Handler handler;
  bool acceptAll;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Logged before a behaviour is chosen, so calls that fail or have no script are counted too.
    calls_.push_back({id, kind, args});
    acceptAll = acceptAll_;
    auto it = scripts_.find({id, kind});
    if (it != scripts_.end()) {
      if (!it->second.once.empty()) {
        handler = std::move(it->second.once.front());
        it->second.once.pop_front();
      } else {
        // Copied, not moved, so the standing behaviour is there for the next call.
        handler = it->second.standing;
      }
    }
  }
  // Run outside the lock: a behaviour may call back into this object.
  if (handler) return handler(args);
  if (acceptAll) return Variant();
  throw OleException(DISP_E_MEMBERNOTFOUND);
}

}  // namespace com::testing
