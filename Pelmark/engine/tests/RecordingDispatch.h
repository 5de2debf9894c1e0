#pragma once
// A recording test double for the target session: scripted dispatch objects
// that write every call into one log shared by all objects of a test, so that
// the order of calls across the session, its stores and folders shows.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/testing/FakeDispatch.h"

namespace recording {

// "<object> <g|p|m> <DISPID in hex> <arguments>", e.g. `stores m 3 1,272`.
using Log = std::vector<std::string>;

class RecordedObject : public com::testing::FakeDispatch {
 public:
  RecordedObject(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}

 protected:
  com::Variant InvokeMember(com::DispId id, com::InvokeKind kind, const com::Args& args) override;

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
};

// The objects of one test; it keeps them all alive until it goes.
class World {
 public:
  // Session objects that "Redemption.RDOSession" creates, in this order; one
  // more creation fails with "Class not registered".
  World();
  ~World();

  RecordedObject* Make(const std::string& name);
  // A member that answers `object` (held by the world, so no reference cycles).
  static void AnswerObject(RecordedObject* from, com::DispId id, com::InvokeKind kind, RecordedObject* object);
  // A store with a name, a kind and an IPM root folder named `rootName` whose Store is the store.
  RecordedObject* MakeStore(const std::string& name, const std::wstring& storeName, int32_t kind,
                            const std::wstring& rootName = L"Top of Information Store");
  // The IPM root folder that MakeStore gave the store.
  RecordedObject* RootOf(RecordedObject* store) const;
  // A session object that the next creation hands out.
  RecordedObject* QueueSession(const std::string& name = "session");

  const Log& Calls() const { return *log_; }
  // The calls of one object, in order.
  Log CallsOf(const std::string& name) const;
  size_t Created() const { return created_; }

 private:
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::vector<com::DispatchPtr> objects_;
  std::deque<RecordedObject*> sessions_;
  std::map<RecordedObject*, RecordedObject*> roots_;
  size_t created_ = 0;
};

}  // namespace recording
