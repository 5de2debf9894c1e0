/*
 * Scripts COM objects for tests and logs each call they receive, in one order across objects,
 * before looking up the scripted answer. A World makes the objects, keeps them alive and registers
 * a factory that hands out queued sessions from the front. Queue the sessions before the tested
 * code creates them, and keep the World until that code has let go of them.
 */
#include "RecordingDispatch.h"

#include <sstream>

#include "engine/ComCall.h"
#include "win/Text.h"

namespace recording {
namespace {

std::string ArgText(const com::Variant& v) {
  switch (v.Type()) {
    case com::VT_EMPTY: return "-";
    case com::VT_BSTR: return "\"" + win::ToUtf8(v.ToText()) + "\"";
    case com::VT_BOOL: return v.ToBool() ? "true" : "false";
    case com::VT_DISPATCH: return "object";
    default: return win::ToUtf8(v.ToText());
  }
}

}  // namespace

com::Variant RecordedObject::InvokeMember(com::DispId id, com::InvokeKind kind, const com::Args& args) {
  std::ostringstream line;
  // The hex flag stays set on the stream, but arguments arrive as ready text, so 272 is logged as
  // 272 and not as 110.
  line << name_ << ' ' << (kind == com::InvokeKind::Get ? 'g' : kind == com::InvokeKind::Put ? 'p' : 'm') << ' '
       << std::hex << std::uppercase << id;
  for (size_t i = 0; i < args.size(); ++i) line << (i ? "," : " ") << ArgText(args[i]);
  log_->push_back(line.str());
  return FakeDispatch::InvokeMember(id, kind, args);
}

World::World() {
  // The factory keeps `this`, so the destructor must unregister it before the queue goes. A
  // creation with an empty queue throws before it is counted.
  com::RegisterClass(kRedemptionSessionProgId, kRedemptionSessionClassId, [this]() -> com::DispatchPtr {
    if (sessions_.empty()) throw com::OleException(com::REGDB_E_CLASSNOTREG);
    ++created_;
    RecordedObject* next = sessions_.front();
    sessions_.pop_front();
    return com::DispatchPtr(next);
  });
}

World::~World() { com::UnregisterClass(kRedemptionSessionClassId); }

RecordedObject* World::Make(const std::string& name) {
  auto* object = new RecordedObject(name, log_);
  objects_.emplace_back(object);
  return object;
}

void World::AnswerObject(RecordedObject* from, com::DispId id, com::InvokeKind kind, RecordedObject* object) {
  from->Handle(id, kind, [object](const com::Args&) { return com::Variant(com::DispatchPtr(object)); });
}

RecordedObject* World::MakeStore(const std::string& name, const std::wstring& storeName, int32_t kind,
                                 const std::wstring& rootName) {
  RecordedObject* store = Make(name);
  RecordedObject* root = Make(name + ".root");
  store->Answer(0xA, com::InvokeKind::Get, com::Variant(storeName));
  store->Answer(0x65, com::InvokeKind::Get, com::Variant(kind));
  AnswerObject(store, 0x68, com::InvokeKind::Get, root);
  root->Answer(0, com::InvokeKind::Get, com::Variant(rootName));
  AnswerObject(root, 0xE, com::InvokeKind::Get, store);
  roots_[store] = root;
  return store;
}

// Throws std::out_of_range for a store that MakeStore did not make.
RecordedObject* World::RootOf(RecordedObject* store) const { return roots_.at(store); }

RecordedObject* World::QueueSession(const std::string& name) {
  RecordedObject* session = Make(name);
  sessions_.push_back(session);
  return session;
}

Log World::CallsOf(const std::string& name) const {
  Log calls;
  // The blank after the name is part of the match: "store" takes "store g A" but not "store.root g
  // 0".
  for (const std::string& line : *log_)
    if (line.compare(0, name.size() + 1, name + " ") == 0) calls.push_back(line);
  return calls;
}

}  // namespace recording
