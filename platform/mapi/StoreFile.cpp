#include "mapi/StoreFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <random>

#include "mapi/MapiError.h"
#include "mapi/PasswordHash.h"
#include "mapi/pst/PstStoreFile.h"
#include "win/Guid.h"
#include "win/Text.h"

namespace mapi {
namespace {

constexpr uint32_t kEntryFolder = 1;
constexpr uint32_t kEntryMessage = 2;
constexpr int kPartMessage = 0;
constexpr int kPartRecipient = 1;
constexpr int kPartAttachment = 2;
constexpr size_t kEntryIdSize = 4 + 16 + 4 + 8;

const char kSchema[] =
    "CREATE TABLE store_info(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, name TEXT NOT NULL,"
    " class TEXT NOT NULL, hidden INTEGER NOT NULL DEFAULT 0, role INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX folders_parent ON folders(parent_id);"
    "CREATE TABLE items(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL, size INTEGER NOT NULL);"
    "CREATE INDEX items_folder ON items(folder_id);"
    "CREATE TABLE props(item_id INTEGER NOT NULL, part INTEGER NOT NULL, num INTEGER NOT NULL,"
    " prop_id INTEGER NOT NULL, type INTEGER NOT NULL, value,"
    " PRIMARY KEY(item_id, part, num, prop_id)) WITHOUT ROWID;"
    "CREATE TABLE named_props(prop_id INTEGER PRIMARY KEY, guid TEXT NOT NULL, name TEXT NOT NULL,"
    " UNIQUE(guid, name));";

std::mutex g_registryLock;
std::map<std::wstring, std::weak_ptr<StoreFile>>& Registry() {
  static auto* registry = new std::map<std::wstring, std::weak_ptr<StoreFile>>();
  return *registry;
}

std::wstring RegistryKey(const std::wstring& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(win::ToUtf8(path)), ec);
  return ec ? path : win::FromUtf8(canonical.string());
}

void PutLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

uint64_t GetLE(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(in[at + size_t(i)]);
  return v;
}

void BindValue(SqliteStatement& st, int index, const PropValue& p) {
  switch (p.Type()) {
    case PT_STRING8: case PT_UNICODE: st.Bind(index, p.text); break;
    case PT_BINARY: st.BindBlob(index, p.bytes); break;
    case PT_DOUBLE: st.Bind(index, p.real); break;
    default: st.Bind(index, p.number); break;
  }
}

PropValue ReadValue(const SqliteStatement& st, uint16_t id, uint16_t type, int column) {
  PropValue p;
  p.tag = MakeTag(id, type);
  switch (type) {
    case PT_STRING8: case PT_UNICODE: p.text = st.Text(column); break;
    case PT_BINARY: p.bytes = st.Blob(column); break;
    case PT_DOUBLE: p.real = st.Double(column); break;
    default: p.number = st.Int(column); break;
  }
  return p;
}

const std::wstring kOp = L"Store";

// Queries look messages up by their Internet message id or a named property (the
// export's identity stamp) once per file exported, so those texts are indexed;
// other properties, bodies and headers among them, are not worth their copy.
constexpr const char* kLookupTerms =
    "part = 0 AND num = 0 AND type IN (30, 31) AND (prop_id = 4149 OR prop_id >= 32768)";
const std::string kLookupIndex =
    std::string("CREATE INDEX IF NOT EXISTS props_lookup ON props(prop_id, value) WHERE ") + kLookupTerms;

bool IsLookupIndexed(uint16_t propId) { return propId == 0x1035 || propId >= 0x8000; }

}  // namespace

bool NormaliseGuidText(const std::wstring& text, std::wstring& out) {
  std::wstring t = win::Trim(text);
  if (t.size() == 36) t = L"{" + t + L"}";
  win::Guid guid;
  if (!win::GuidFromText(t, guid)) return false;
  out = win::GuidToText(guid);
  return true;
}

StoreFile::StoreFile(std::wstring path) : path_(std::move(path)) {}

StoreFile::~StoreFile() = default;

std::shared_ptr<StoreFile> StoreFile::Open(const std::wstring& path, const StoreCreateInfo* create,
                                           bool* created) {
  std::wstring key = RegistryKey(path);
  std::lock_guard<std::mutex> guard(g_registryLock);
  auto& registry = Registry();
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = registry.find(key); it != registry.end()) {
    if (auto open = it->second.lock()) {
      if (open->FileInPlace()) {
        if (created) *created = false;
        return open;
      }
      // The file was deleted or replaced behind the open store. Its connection must go
      // before another one opens at the path: both would use the same journal and log
      // names. A commit under way finishes first; later calls fail with the reason.
      open->Retire();
    }
  }
  std::error_code ec;
  auto native = std::filesystem::path(win::ToUtf8(path));
  const auto status = std::filesystem::status(native, ec);
  bool exists = std::filesystem::exists(status);
  if (!exists && !create) throw MapiError(L"Store.Open", MAPI_E_NOT_FOUND, L"no store file at \"" + path + L"\"");
  // A pipe or device at the path would hold the caller in open or feed it forever.
  if (exists && !std::filesystem::is_regular_file(status))
    throw MapiError(L"Store.Open", MAPI_E_NO_ACCESS, L"\"" + path + L"\" is not a file");
  if (!exists) {
    // Journals left by a store file that is gone would be replayed into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      std::filesystem::remove(std::filesystem::path(native.string() + suffix), ec);
  }
  std::shared_ptr<StoreFile> store(new StoreFile(path));
  store->OpenFile(create, exists);
  registry[key] = store;
  if (created) *created = !exists;
  return store;
}

bool StoreFile::FileInPlace() const {
  struct stat st {};
  return ::stat(win::ToUtf8(path_).c_str(), &st) == 0 && uint64_t(st.st_dev) == device_ &&
         uint64_t(st.st_ino) == inode_;
}

void StoreFile::Retire() {
  std::lock_guard<std::mutex> guard(lock_);
  RetireLocked();
}

void StoreFile::RetireLocked() {
  std::wstring why = L"the store file \"" + path_ + L"\" was deleted or replaced while it was open";
  if (pst_) pstRetired_ = why;
  db_.Retire(why);
}

void StoreFile::OpenFile(const StoreCreateInfo* create, bool exists) {
  const std::wstring op = L"Store.Open";
  if (exists ? pst::PstStoreFile::IsPstFile(path_) : create->kind == kStoreKindPstUnicode) {
    pst_ = exists ? pst::PstStoreFile::Open(path_) : pst::PstStoreFile::Create(path_, *create);
    uid_ = pst_->Uid();
    name_ = pst_->Name();
    kind_ = kStoreKindPstUnicode;
    struct stat st {};
    if (::stat(win::ToUtf8(path_).c_str(), &st) == 0) {
      device_ = uint64_t(st.st_dev);
      inode_ = uint64_t(st.st_ino);
    }
    return;
  }
  db_.Open(path_, !exists, op, exists ? MAPI_E_NO_ACCESS : MAPI_E_DISK_ERROR);
  try {
    db_.Exec("PRAGMA foreign_keys=OFF;", op);
    if (!exists) {
      db_.Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", op);
      CreateSchema(*create);
    }
    LoadInfo();
    if (kind_ == kStoreKindMailbox || kind_ == kStoreKindOtherMailbox || kind_ == kStoreKindPublicFolders) {
      // The home's stores write ahead: a commit costs no flush, and a killed process
      // loses nothing that was committed (only a power loss may take the last commits).
      db_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", op);
    } else {
      // A store file that the user names is one file: a rollback journal keeps every
      // page in the file itself, so its size follows the content.
      db_.Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", op);
    }
    try {
      // Stores made before the index get it when first opened.
      db_.Exec(kLookupIndex.c_str(), op);
    } catch (const MapiError&) {
      // A store that cannot take it still answers its queries, only slower.
    }
    struct stat st {};
    if (::stat(win::ToUtf8(path_).c_str(), &st) == 0) {
      device_ = uint64_t(st.st_dev);
      inode_ = uint64_t(st.st_ino);
    }
  } catch (const MapiError& e) {
    db_.Close();
    if (!exists) {
      std::error_code ec;
      std::filesystem::remove(std::filesystem::path(win::ToUtf8(path_)), ec);
    }
    if (e.Code() == MAPI_E_CORRUPT_STORE || e.Code() == MAPI_E_CALL_FAILED)
      throw MapiError(op, MAPI_E_CORRUPT_STORE, L"\"" + path_ + L"\" is not a store file");
    throw;
  }
}

void StoreFile::CreateSchema(const StoreCreateInfo& info) {
  const std::wstring op = L"Store.Create";
  db_.Exec("PRAGMA auto_vacuum=FULL;", op);
  SqliteTransaction tx(db_, op);
  db_.Exec(kSchema, op);
  std::random_device random;
  std::string uid;
  for (int i = 0; i < 4; ++i) PutLE(uid, random(), 4);
  SqliteStatement put(db_, "INSERT INTO store_info(key, value) VALUES(?1, ?2)", op);
  put.Bind(1, std::wstring(L"uid")).BindBlob(2, uid).Step();
  put.Reset();
  put.Bind(1, std::wstring(L"name")).Bind(2, info.name).Step();
  put.Reset();
  put.Bind(1, std::wstring(L"kind")).Bind(2, int64_t(info.kind)).Step();
  put.Reset();
  put.Bind(1, std::wstring(L"password")).Bind(2, info.passwordHash).Step();
  int64_t root = InsertFolder(0, L"", L"", kFolderRoleRoot);
  int64_t ipmRoot = InsertFolder(root, info.ipmRootName, L"", kFolderRoleIpmRoot);
  if (info.withInbox) InsertFolder(ipmRoot, L"Inbox", L"IPF.Note", kFolderRoleInbox);
  tx.Commit();
}

void StoreFile::LoadInfo() {
  SqliteStatement st(db_, "SELECT key, value FROM store_info", L"Store.Open");
  while (st.Step()) {
    std::wstring key = st.Text(0);
    if (key == L"uid") uid_ = st.Blob(1);
    else if (key == L"name") name_ = st.Text(1);
    else if (key == L"kind") kind_ = int32_t(st.Int(1));
    else if (key == L"password") passwordHash_ = st.Text(1);
  }
  if (uid_.size() != 16) throw MapiError(L"Store.Open", MAPI_E_CORRUPT_STORE);
}

std::wstring StoreFile::Name() const {
  std::lock_guard<std::mutex> guard(lock_);
  return name_;
}

int32_t StoreFile::Kind() const {
  std::lock_guard<std::mutex> guard(lock_);
  return kind_;
}

std::wstring StoreFile::PasswordHash() const {
  std::lock_guard<std::mutex> guard(lock_);
  return passwordHash_;
}

bool StoreFile::CheckPassword(const std::wstring& password) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->CheckPassword(password);
  return passwordHash_.empty() || VerifyPassword(password, passwordHash_);
}

void StoreFile::SetCapBytes(uint64_t cap) {
  std::lock_guard<std::mutex> guard(lock_);
  cap_ = cap;
}

uint64_t StoreFile::CapBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cap_;
}

uint64_t StoreFile::SizeBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return SizeBytesLocked();
}

uint64_t StoreFile::SizeBytesLocked() {
  if (pst_) return pst_->SizeBytes();
  SqliteStatement pages(db_, "PRAGMA page_count", kOp);
  pages.Step();
  SqliteStatement size(db_, "PRAGMA page_size", kOp);
  size.Step();
  return uint64_t(pages.Int(0)) * uint64_t(size.Int(0));
}

std::string StoreFile::FolderEntryId(int64_t folderId) const {
  std::string id(4, '\0');
  id += uid_;
  PutLE(id, kEntryFolder, 4);
  PutLE(id, uint64_t(folderId), 8);
  return id;
}

std::string StoreFile::MessageEntryId(int64_t itemId) const {
  std::string id(4, '\0');
  id += uid_;
  PutLE(id, kEntryMessage, 4);
  PutLE(id, uint64_t(itemId), 8);
  return id;
}

FolderInfo StoreFile::FolderFromEntryId(const std::string& entryId) {
  const std::wstring op = L"Store.GetFolderFromID";
  if (entryId.size() != kEntryIdSize || entryId.compare(0, 4, std::string(4, '\0')) != 0 ||
      entryId.compare(4, 16, uid_) != 0 || GetLE(entryId, 20, 4) != kEntryFolder)
    throw MapiError(op, MAPI_E_INVALID_ENTRYID);
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->GetFolder(int64_t(GetLE(entryId, 24, 8)));
  return ReadFolder(int64_t(GetLE(entryId, 24, 8)));
}

FolderInfo StoreFile::ReadFolder(int64_t id) {
  SqliteStatement st(db_, "SELECT id, parent_id, name, class, hidden, role FROM folders WHERE id = ?1", kOp);
  st.Bind(1, id);
  if (!st.Step()) throw MapiError(L"Store.OpenFolder", MAPI_E_NOT_FOUND, L"the folder does not exist");
  FolderInfo f;
  f.id = st.Int(0);
  f.parentId = st.Int(1);
  f.name = st.Text(2);
  f.containerClass = st.Text(3);
  f.hidden = st.Int(4) != 0;
  f.role = int32_t(st.Int(5));
  return f;
}

FolderInfo StoreFile::FolderByRole(int32_t role) {
  SqliteStatement st(db_, "SELECT id FROM folders WHERE role = ?1 ORDER BY id LIMIT 1", kOp);
  st.Bind(1, int64_t(role));
  if (!st.Step()) throw MapiError(L"Store.OpenFolder", MAPI_E_NOT_FOUND, L"the store has no such folder");
  return ReadFolder(st.Int(0));
}

FolderInfo StoreFile::RootFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->RootFolder();
  return FolderByRole(kFolderRoleRoot);
}

FolderInfo StoreFile::IpmRootFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->IpmRootFolder();
  return FolderByRole(kFolderRoleIpmRoot);
}

FolderInfo StoreFile::Inbox() {
  std::lock_guard<std::mutex> guard(lock_);
  // Public folders have no Inbox, and asking must not leave one among them.
  if (kind_ == kStoreKindPublicFolders)
    throw MapiError(L"Store.GetDefaultFolder", MAPI_E_NOT_FOUND, L"a public-folder store has no Inbox");
  if (pst_) return pst_->Inbox();
  {
    SqliteStatement st(db_, "SELECT id FROM folders WHERE role = ?1 LIMIT 1", kOp);
    st.Bind(1, int64_t(kFolderRoleInbox));
    if (st.Step()) return ReadFolder(st.Int(0));
  }
  FolderInfo ipmRoot = FolderByRole(kFolderRoleIpmRoot);
  SqliteTransaction tx(db_, L"Store.GetDefaultFolder");
  // A folder that the user named "Inbox" before the store had one becomes the Inbox.
  int64_t id = 0;
  {
    SqliteStatement st(db_, "SELECT id, name FROM folders WHERE parent_id = ?1 ORDER BY id", kOp);
    st.Bind(1, ipmRoot.id);
    while (!id && st.Step())
      if (win::EqualsNoCase(st.Text(1), L"Inbox")) id = st.Int(0);
  }
  if (id) {
    SqliteStatement up(db_, "UPDATE folders SET role = ?1 WHERE id = ?2", kOp);
    up.Bind(1, int64_t(kFolderRoleInbox)).Bind(2, id).Step();
  } else {
    id = InsertFolder(ipmRoot.id, L"Inbox", L"IPF.Note", kFolderRoleInbox);
  }
  tx.Commit();
  return ReadFolder(id);
}

FolderInfo StoreFile::GetFolder(int64_t folderId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->GetFolder(folderId);
  return ReadFolder(folderId);
}

int64_t StoreFile::SubfolderCount(int64_t parentId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->SubfolderCount(parentId);
  SqliteStatement st(db_, "SELECT count(*) FROM folders WHERE parent_id = ?1", kOp);
  st.Bind(1, parentId).Step();
  return st.Int(0);
}

FolderInfo StoreFile::SubfolderAt(int64_t parentId, int64_t position) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->SubfolderAt(parentId, position);
  if (position >= 1) {
    SqliteStatement st(db_, "SELECT id FROM folders WHERE parent_id = ?1 ORDER BY id LIMIT 1 OFFSET ?2", kOp);
    st.Bind(1, parentId).Bind(2, position - 1);
    if (st.Step()) return ReadFolder(st.Int(0));
  }
  throw MapiError(L"Folders.Item", MAPI_E_NOT_FOUND, L"no folder at position " + std::to_wstring(position));
}

int64_t StoreFile::InsertFolder(int64_t parentId, const std::wstring& name, const std::wstring& cls, int32_t role) {
  SqliteStatement st(db_, "INSERT INTO folders(parent_id, name, class, role) VALUES(?1, ?2, ?3, ?4)", kOp);
  st.Bind(1, parentId).Bind(2, name).Bind(3, cls).Bind(4, int64_t(role)).Step();
  return db_.LastInsertId();
}

FolderInfo StoreFile::CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) {
  const std::wstring op = L"Folders.Add";
  if (name.empty()) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a folder needs a name");
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->CreateFolder(parentId, name, containerClass);
  ReadFolder(parentId);
  SqliteTransaction tx(db_, op);
  {
    SqliteStatement st(db_, "SELECT name FROM folders WHERE parent_id = ?1", kOp);
    st.Bind(1, parentId);
    while (st.Step())
      if (win::EqualsNoCase(st.Text(0), name))
        throw MapiError(op, MAPI_E_COLLISION, L"a folder named \"" + name + L"\" already exists there");
  }
  int64_t id = InsertFolder(parentId, name, containerClass, kFolderRoleNormal);
  tx.Commit();
  return ReadFolder(id);
}

int64_t StoreFile::ItemCount(int64_t folderId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->ItemCount(folderId);
  SqliteStatement st(db_, "SELECT count(*) FROM items WHERE folder_id = ?1", kOp);
  st.Bind(1, folderId).Step();
  return st.Int(0);
}

void StoreFile::InsertProps(int64_t itemId, int part, int64_t num, const PropMap& props) {
  SqliteStatement st(db_, "INSERT INTO props(item_id, part, num, prop_id, type, value) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                     L"Message.Save");
  for (const auto& [id, p] : props) {
    if (!IsStorableType(p.Type()))
      throw MapiError(L"Message.Save", MAPI_E_INVALID_PARAMETER, L"a property type the store does not keep");
    st.Bind(1, itemId).Bind(2, int64_t(part)).Bind(3, num).Bind(4, int64_t(id)).Bind(5, int64_t(p.Type()));
    BindValue(st, 6, p);
    st.Step();
    st.Reset();
  }
}

int64_t StoreFile::SaveMessage(int64_t folderId, int64_t itemId, const MessageContent& content) {
  PendingSave save;
  save.folderId = folderId;
  save.itemId = itemId;
  save.content = &content;
  save.thread = std::this_thread::get_id();
  std::unique_lock<std::mutex> queue(queueLock_);
  if (auto it = released_.find(save.thread); it != released_.end()) {
    NoteRejoin(std::chrono::steady_clock::now() - it->second);
    released_.erase(it);
    if (released_.empty()) rejoined_.notify_one();
  }
  queue_.push_back(&save);
  // Every commit costs the disk a few writes; saves that arrive while one runs share the next.
  while (!save.done) {
    if (committing_) {
      save.wake.wait(queue);
      continue;
    }
    committing_ = true;
    // When the threads of the last commit come back with their next saves
    // sooner than a commit takes, waiting for them (at most that long) keeps
    // the batches whole; when they come back later, waiting only delays.
    if (rejoinTime_ < lastCommitTime_)
      rejoined_.wait_for(queue, lastCommitTime_, [&] { return released_.empty(); });
    std::vector<PendingSave*> batch;
    batch.swap(queue_);
    queue.unlock();
    auto start = std::chrono::steady_clock::now();
    CommitSaves(batch);
    auto now = std::chrono::steady_clock::now();
    queue.lock();
    lastCommitTime_ = std::min<std::chrono::steady_clock::duration>(now - start, std::chrono::milliseconds(5));
    // A thread still away since the commit before counts as away at least this long.
    for (const auto& [id, since] : released_) NoteRejoin(now - since);
    released_.clear();
    // Under the queue lock, where waiters look: a waiter's save lives on its
    // stack and may be gone once the lock is let go.
    for (PendingSave* done : batch) {
      done->done = true;
      if (done != &save) {
        released_[done->thread] = now;
        done->wake.notify_one();
      }
    }
    committing_ = false;
    // Only the first save still waiting is woken, to commit the next batch.
    if (!queue_.empty()) queue_.front()->wake.notify_one();
  }
  if (save.error) std::rethrow_exception(save.error);
  return save.result;
}

void StoreFile::NoteRejoin(std::chrono::steady_clock::duration away) {
  rejoinTime_ = rejoinTime_ == std::chrono::steady_clock::duration::max() ? away : (rejoinTime_ * 3 + away) / 4;
}

void StoreFile::CommitSaves(const std::vector<PendingSave*>& batch) {
  const std::wstring op = L"Message.Save";
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) {
    // Saves into a file that is no longer at its path would be lost when the store closes.
    if (pstRetired_.empty() && !FileInPlace()) RetireLocked();
    if (!pstRetired_.empty()) {
      for (PendingSave* save : batch)
        save->error = std::make_exception_ptr(MapiError(op, MAPI_E_INVALID_OBJECT, pstRetired_));
      return;
    }
    // Each save is written on its own; the batch becomes part of the file with one sync.
    for (PendingSave* save : batch) {
      try {
        save->result = pst_->SaveMessage(save->folderId, save->itemId, *save->content, cap_);
      } catch (...) {
        save->error = std::current_exception();
      }
    }
    try {
      pst_->Flush();
    } catch (...) {
      for (PendingSave* save : batch)
        if (!save->error) save->error = std::current_exception();
    }
    return;
  }
  try {
    // Saves into a file that is no longer at its path would be lost when the store closes.
    if (db_.IsOpen() && !FileInPlace()) RetireLocked();
    SqliteTransaction tx(db_, op);
    // A save of its own needs no savepoint: when it fails, the transaction goes.
    const bool alone = batch.size() == 1;
    for (PendingSave* save : batch) {
      bool inSavepoint = false;
      try {
        ReadFolder(save->folderId);
        if (cap_ && SizeBytesLocked() + save->content->StoredSize() > cap_)
          throw MapiError(op, MAPI_E_STORE_FULL, L"the store has reached its size limit");
        if (!alone) db_.Exec("SAVEPOINT one_save", op);
        inSavepoint = !alone;
        save->result = SaveOne(*save);
        if (!alone) db_.Exec("RELEASE one_save", op);
      } catch (...) {
        save->error = std::current_exception();
        if (inSavepoint) sqlite3_exec(db_.Handle(), "ROLLBACK TO one_save; RELEASE one_save", nullptr, nullptr, nullptr);
      }
    }
    if (alone && batch.front()->error) return;  // the transaction rolls back as it goes
    tx.Commit();
  } catch (...) {
    // Nothing of the batch reached the file.
    for (PendingSave* save : batch)
      if (!save->error) save->error = std::current_exception();
  }
}

int64_t StoreFile::SaveOne(const PendingSave& save) {
  const std::wstring op = L"Message.Save";
  const MessageContent& content = *save.content;
  int64_t itemId = save.itemId;
  int64_t size = int64_t(content.StoredSize());
  if (itemId) {
    SqliteStatement del(db_, "DELETE FROM props WHERE item_id = ?1", op);
    del.Bind(1, itemId).Step();
    SqliteStatement up(db_, "UPDATE items SET size = ?2 WHERE id = ?1", op);
    up.Bind(1, itemId).Bind(2, size).Step();
    if (db_.Changes() == 0) throw MapiError(op, MAPI_E_NOT_FOUND, L"the message was deleted");
  } else {
    SqliteStatement ins(db_, "INSERT INTO items(folder_id, size) VALUES(?1, ?2)", op);
    ins.Bind(1, save.folderId).Bind(2, size).Step();
    itemId = db_.LastInsertId();
  }
  InsertProps(itemId, kPartMessage, 0, content.props);
  for (size_t i = 0; i < content.recipients.size(); ++i)
    InsertProps(itemId, kPartRecipient, int64_t(i), content.recipients[i]);
  for (size_t i = 0; i < content.attachments.size(); ++i)
    InsertProps(itemId, kPartAttachment, int64_t(i), content.attachments[i]);
  return itemId;
}

void StoreFile::DeleteMessage(int64_t itemId) {
  const std::wstring op = L"Message.Delete";
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->DeleteMessage(itemId);
  SqliteTransaction tx(db_, op);
  SqliteStatement props(db_, "DELETE FROM props WHERE item_id = ?1", op);
  props.Bind(1, itemId).Step();
  SqliteStatement item(db_, "DELETE FROM items WHERE id = ?1", op);
  item.Bind(1, itemId).Step();
  tx.Commit();
}

MessageContent StoreFile::LoadMessage(int64_t itemId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->LoadMessage(itemId);
  {
    SqliteStatement st(db_, "SELECT 1 FROM items WHERE id = ?1", kOp);
    st.Bind(1, itemId);
    if (!st.Step()) throw MapiError(L"Store.OpenMessage", MAPI_E_NOT_FOUND, L"the message does not exist");
  }
  MessageContent content;
  SqliteStatement st(db_, "SELECT part, num, prop_id, type, value FROM props WHERE item_id = ?1", kOp);
  st.Bind(1, itemId);
  while (st.Step()) {
    int part = int(st.Int(0));
    size_t num = size_t(st.Int(1));
    PropValue p = ReadValue(st, uint16_t(st.Int(2)), uint16_t(st.Int(3)), 4);
    if (part == kPartMessage) {
      content.props[p.Id()] = p;
    } else {
      auto& rows = part == kPartRecipient ? content.recipients : content.attachments;
      if (rows.size() <= num) rows.resize(num + 1);
      rows[num][p.Id()] = p;
    }
  }
  return content;
}

uint16_t StoreFile::NamedPropId(const std::wstring& guid, const std::wstring& name, bool create) {
  const std::wstring op = L"Message.GetIDsFromNames";
  std::wstring set;
  if (!NormaliseGuidText(guid, set)) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"malformed property set");
  if (name.empty()) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a named property needs a name");
  auto key = std::make_pair(set, name);
  {
    std::lock_guard<std::mutex> cache(namedLock_);
    if (auto it = namedIds_.find(key); it != namedIds_.end()) return it->second;
  }
  std::lock_guard<std::mutex> guard(lock_);
  auto remember = [&](uint16_t id) {
    std::lock_guard<std::mutex> cache(namedLock_);
    namedIds_[key] = id;
    return id;
  };
  if (pst_) {
    uint16_t id = pst_->NamedPropId(set, name, create);
    return id ? remember(id) : id;
  }
  {
    SqliteStatement st(db_, "SELECT prop_id FROM named_props WHERE guid = ?1 AND name = ?2", op);
    st.Bind(1, set).Bind(2, name);
    if (st.Step()) return remember(uint16_t(st.Int(0)));
  }
  if (!create) return 0;
  SqliteTransaction tx(db_, op);
  SqliteStatement next(db_, "SELECT coalesce(max(prop_id) + 1, 32768) FROM named_props", op);
  next.Step();
  int64_t id = next.Int(0);
  if (id > 0xFFFE) throw MapiError(op, MAPI_E_CALL_FAILED, L"the store has no named property ids left");
  SqliteStatement ins(db_, "INSERT INTO named_props(prop_id, guid, name) VALUES(?1, ?2, ?3)", op);
  ins.Bind(1, id).Bind(2, set).Bind(3, name).Step();
  tx.Commit();
  return remember(uint16_t(id));
}

bool StoreFile::NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->NamedPropName(propId, guid, name);
  SqliteStatement st(db_, "SELECT guid, name FROM named_props WHERE prop_id = ?1", L"Message.SaveAs");
  st.Bind(1, int64_t(propId));
  if (!st.Step()) return false;
  guid = st.Text(0);
  name = st.Text(1);
  return true;
}

int64_t StoreFile::TableRowCount(TableKind kind, int64_t folderId) {
  return kind == TableKind::Contents ? ItemCount(folderId) : SubfolderCount(folderId);
}

std::optional<PropValue> StoreFile::FolderColumnOf(const FolderInfo& folder, int64_t subfolders, int64_t items,
                                                   uint32_t tag) const {
  PropValue stored;
  switch (TagId(tag)) {
    case TagId(PR_ENTRYID): case TagId(PR_LONGTERM_ENTRYID_FROM_TABLE):
      stored = PropValue::Binary(PR_ENTRYID, FolderEntryId(folder.id));
      break;
    case TagId(PR_PARENT_ENTRYID):
      stored = PropValue::Binary(PR_PARENT_ENTRYID, FolderEntryId(folder.parentId));
      break;
    case TagId(PR_DISPLAY_NAME): stored = PropValue::Text(PR_DISPLAY_NAME, folder.name); break;
    case TagId(PR_CONTAINER_CLASS):
      if (folder.containerClass.empty()) return std::nullopt;
      stored = PropValue::Text(PR_CONTAINER_CLASS, folder.containerClass);
      break;
    case TagId(PR_ATTR_HIDDEN): stored = PropValue::Bool(PR_ATTR_HIDDEN, folder.hidden); break;
    case TagId(PR_SUBFOLDERS): stored = PropValue::Bool(PR_SUBFOLDERS, subfolders > 0); break;
    case TagId(PR_CONTENT_COUNT): stored = PropValue::Long(PR_CONTENT_COUNT, int32_t(items)); break;
    default:
      return std::nullopt;
  }
  PropValue out;
  if (!ConvertForTag(stored, tag, out)) return std::nullopt;
  return out;
}

std::optional<PropValue> StoreFile::ItemColumn(SqliteStatement& readProp, int64_t folderId, int64_t itemId,
                                               uint32_t tag) {
  std::optional<PropValue> stored;
  switch (TagId(tag)) {
    case TagId(PR_ENTRYID): case TagId(PR_LONGTERM_ENTRYID_FROM_TABLE):
      stored = PropValue::Binary(PR_ENTRYID, MessageEntryId(itemId));
      break;
    case TagId(PR_PARENT_ENTRYID):
      stored = PropValue::Binary(PR_PARENT_ENTRYID, FolderEntryId(folderId));
      break;
    case TagId(PR_MESSAGE_SIZE): {
      SqliteStatement st(db_, "SELECT size FROM items WHERE id = ?1", kOp);
      st.Bind(1, itemId);
      if (st.Step()) stored = PropValue::Long(PR_MESSAGE_SIZE, int32_t(st.Int(0)));
      break;
    }
    default:
      readProp.Reset();
      readProp.Bind(1, itemId).Bind(2, int64_t(TagId(tag)));
      if (readProp.Step()) stored = ReadValue(readProp, TagId(tag), uint16_t(readProp.Int(0)), 1);
  }
  PropValue out;
  if (!stored || !ConvertForTag(*stored, tag, out)) return std::nullopt;
  return out;
}

std::vector<TableRow> StoreFile::TableRows(TableKind kind, int64_t folderId, const std::vector<uint32_t>& columns,
                                           int64_t offset, int64_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->TableRows(*this, kind, folderId, columns, offset, count);
  std::vector<TableRow> rows;
  if (count <= 0 || offset < 0) return rows;
  std::vector<int64_t> ids;
  {
    SqliteStatement st(db_,
                       kind == TableKind::Contents
                           ? "SELECT id FROM items WHERE folder_id = ?1 ORDER BY id LIMIT ?2 OFFSET ?3"
                           : "SELECT id FROM folders WHERE parent_id = ?1 ORDER BY id LIMIT ?2 OFFSET ?3",
                       kOp);
    st.Bind(1, folderId).Bind(2, count).Bind(3, offset);
    while (st.Step()) ids.push_back(st.Int(0));
  }
  SqliteStatement readProp(
      db_, "SELECT type, value FROM props WHERE item_id = ?1 AND part = 0 AND num = 0 AND prop_id = ?2", kOp);
  for (int64_t id : ids) {
    TableRow row;
    if (kind == TableKind::Contents) {
      for (uint32_t tag : columns) row.push_back(ItemColumn(readProp, folderId, id, tag));
    } else {
      FolderInfo folder = ReadFolder(id);
      auto count = [&](const char* sql) {
        SqliteStatement st(db_, sql, kOp);
        st.Bind(1, id).Step();
        return st.Int(0);
      };
      int64_t subfolders = count("SELECT count(*) FROM folders WHERE parent_id = ?1");
      int64_t items = count("SELECT count(*) FROM items WHERE folder_id = ?1");
      for (uint32_t tag : columns) row.push_back(FolderColumnOf(folder, subfolders, items, tag));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t StoreFile::CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                                int64_t limit) {
  // Only the number of conditions shapes the statement; every value is bound.
  std::string sql = "SELECT count(*) FROM (SELECT i.id FROM items i WHERE i.folder_id = ?1";
  size_t k = 0;
  if (!equals.empty() && IsLookupIndexed(equals[0].first)) {
    // The first condition finds its messages through the index (its terms are
    // repeated so that the index applies) instead of reading the whole folder.
    sql = std::string("SELECT count(*) FROM (SELECT i.id FROM props JOIN items i ON i.id = props.item_id WHERE ") +
          kLookupTerms + " AND props.prop_id = ?2 AND props.value = ?3 AND i.folder_id = ?1";
    k = 1;
  }
  for (; k < equals.size(); ++k) {
    std::string a = std::to_string(2 + 2 * k), b = std::to_string(3 + 2 * k);
    sql += " AND EXISTS(SELECT 1 FROM props p WHERE p.item_id = i.id AND p.part = 0 AND p.num = 0"
           " AND p.prop_id = ?" + a + " AND p.type IN (30, 31) AND p.value = ?" + b + ")";
  }
  sql += " LIMIT ?" + std::to_string(2 + 2 * equals.size()) + ")";
  std::lock_guard<std::mutex> guard(lock_);
  if (pst_) return pst_->CountMatches(folderId, equals, limit);
  SqliteStatement st(db_, sql.c_str(), L"MAPITable.ExecSQL");
  st.Bind(1, folderId);
  for (size_t k = 0; k < equals.size(); ++k)
    st.Bind(int(2 + 2 * k), int64_t(equals[k].first)).Bind(int(3 + 2 * k), equals[k].second);
  st.Bind(int(2 + 2 * equals.size()), limit < 0 ? int64_t(-1) : limit);
  st.Step();
  return st.Int(0);
}

}  // namespace mapi
