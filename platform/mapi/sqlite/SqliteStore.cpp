#include "mapi/sqlite/SqliteStore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string_view>
#include <thread>

#include "mapi/MapiError.h"
#include "mapi/PasswordHash.h"
#include "mapi/StoreFile.h"
#include "win/Guid.h"
#include "win/Text.h"

namespace mapi::sqlite {
namespace {

constexpr int kPartMessage = 0;
constexpr int kPartRecipient = 1;
constexpr int kPartAttachment = 2;
constexpr uint8_t kPackedVersion = 1;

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

// One row per message holds, packed into one value, every property that no
// query looks for by its value: a row of props costs the commit a b-tree
// insert and a message has a few dozen properties, and a large value in a
// props row is read in whole by every insert that compares its key with it.
// Files made before have no such table (it is added when they are opened) and
// hold every property as a row; both kinds are read.
const char kPackedTable[] = "CREATE TABLE IF NOT EXISTS packed_props(item_id INTEGER PRIMARY KEY, value BLOB NOT NULL)";

void PutLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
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

// A packed value: the version byte, then per property its part (1 byte), row
// number (4), id (2) and type (2), all little-endian, and its value: 8 bytes
// for a number or a double, else a 4-byte length and the bytes (texts in UTF-8).
void PackProp(std::string& out, int part, int64_t num, uint16_t id, const PropValue& p, const std::string* utf8) {
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  put(uint64_t(part), 1);
  put(uint64_t(num), 4);
  put(id, 2);
  put(p.Type(), 2);
  switch (p.Type()) {
    case PT_STRING8: case PT_UNICODE:
      put(utf8->size(), 4);
      out += *utf8;
      break;
    case PT_BINARY:
      put(p.bytes.size(), 4);
      out += p.bytes;
      break;
    case PT_DOUBLE: {
      uint64_t bits = 0;
      static_assert(sizeof(bits) == sizeof(p.real));
      std::memcpy(&bits, &p.real, sizeof(bits));
      put(bits, 8);
      break;
    }
    default: put(uint64_t(p.number), 8); break;
  }
}

struct PackedProp {
  int part = 0;
  int64_t num = 0;
  uint16_t id = 0;
  uint16_t type = 0;
  uint64_t word = 0;       // a number's or a double's bits
  std::string_view bytes;  // a text's UTF-8 or a binary's bytes
};

// Calls visit(prop) for every property of a packed value, until it answers
// false. False for a value that is not a well-formed packed value.
template <typename Visit>
bool ForEachPacked(std::string_view packed, Visit visit) {
  if (packed.empty() || uint8_t(packed[0]) != kPackedVersion) return false;
  size_t at = 1;
  auto get = [&](int bytes, uint64_t& v) {
    if (packed.size() - at < size_t(bytes)) return false;
    v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(packed[at + size_t(i)]);
    at += size_t(bytes);
    return true;
  };
  while (at < packed.size()) {
    PackedProp p;
    uint64_t part = 0, num = 0, id = 0, type = 0;
    if (!get(1, part) || !get(4, num) || !get(2, id) || !get(2, type)) return false;
    p.part = int(part);
    p.num = int64_t(num);
    p.id = uint16_t(id);
    p.type = uint16_t(type);
    if (IsStringType(p.type) || p.type == PT_BINARY) {
      uint64_t size = 0;
      if (!get(4, size) || packed.size() - at < size) return false;
      p.bytes = packed.substr(at, size_t(size));
      at += size_t(size);
    } else if (!get(8, p.word)) {
      return false;
    }
    if (!visit(p)) return true;
  }
  return true;
}

PropValue ValueOf(const PackedProp& packed) {
  PropValue p;
  p.tag = MakeTag(packed.id, packed.type);
  switch (packed.type) {
    case PT_STRING8: case PT_UNICODE: p.text = win::FromUtf8(std::string(packed.bytes)); break;
    case PT_BINARY: p.bytes = std::string(packed.bytes); break;
    case PT_DOUBLE: std::memcpy(&p.real, &packed.word, sizeof(p.real)); break;
    default: p.number = int64_t(packed.word); break;
  }
  return p;
}

[[noreturn]] void ThrowMalformedPacked(const std::wstring& op) {
  throw MapiError(op, MAPI_E_CORRUPT_STORE, L"a message's stored properties are damaged");
}

// A message property (part 0) of a packed value.
std::optional<PropValue> FindPacked(std::string_view packed, uint16_t id, const std::wstring& op) {
  std::optional<PropValue> found;
  if (!ForEachPacked(packed, [&](const PackedProp& p) {
        if (p.part != kPartMessage || p.num != 0 || p.id != id) return true;
        found = ValueOf(p);
        return false;
      }))
    ThrowMalformedPacked(op);
  return found;
}

// packed_text(value, prop_id): the text of a message property in a packed
// value, for the queries that compare texts; null when it has none.
void PackedTextFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) return sqlite3_result_null(context);
  const auto* data = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const std::string_view packed(data ? data : "", size_t(sqlite3_value_bytes(argv[0])));
  const int64_t id = sqlite3_value_int64(argv[1]);
  bool found = false;
  ForEachPacked(packed, [&](const PackedProp& p) {
    if (p.part != kPartMessage || p.num != 0 || p.id != id || !IsStringType(p.type)) return true;
    sqlite3_result_text(context, p.bytes.data(), int(p.bytes.size()), SQLITE_TRANSIENT);
    found = true;
    return false;
  });
  if (!found) sqlite3_result_null(context);
}

// Log pages after which the checkpoint thread copies the log back (a short copy
// at a time, so that the store's close finds little left to copy), and after
// which the writer does it itself.
constexpr int kCheckpointFrames = 256;
constexpr int kWriterCheckpointFrames = 16000;
constexpr int kWriterCheckpointTries = 2000;  // about 2 s of waiting for the thread's copy

// Queries look messages up by their Internet message id or a named property (the
// export's identity stamp) once per file exported, so those texts are indexed;
// other properties, bodies and headers among them, are not worth their copy.
constexpr const char* kLookupTerms =
    "part = 0 AND num = 0 AND type IN (30, 31) AND (prop_id = 4149 OR prop_id >= 32768)";
const std::string kLookupIndex =
    std::string("CREATE INDEX IF NOT EXISTS props_lookup ON props(prop_id, value) WHERE ") + kLookupTerms;

bool IsLookupIndexed(uint16_t propId) { return propId == 0x1035 || propId >= 0x8000; }

// The properties that the lookup index holds keep rows of their own.
bool KeepsOwnRow(int part, int64_t num, uint16_t id, uint16_t type) {
  return part == kPartMessage && num == 0 && IsStringType(type) && IsLookupIndexed(id);
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::wstring& path, const StoreCreateInfo* create,
                                               bool exists) {
  std::unique_ptr<SqliteStore> store(new SqliteStore(path));
  store->OpenFile(create, exists);
  return store;
}

SqliteStore::~SqliteStore() {
  // The copy under way finishes first: the close then copies only what came after it.
  if (checkpointer_) checkpointer_->Finish();
}

bool SqliteStore::InPlace() const {
  uint64_t device = 0, inode = 0;
  return FileIdentity(path_, device, inode) && device == device_ && inode == inode_;
}

void SqliteStore::Retire(const std::wstring& why) {
  std::lock_guard<std::mutex> guard(lock_);
  RetireLocked(why);
}

void SqliteStore::RetireLocked(const std::wstring& why) {
  // These connections go first: the store's own, closing last, folds the log into the file.
  if (checkpointer_) checkpointer_->Stop();
  {
    std::lock_guard<std::mutex> guard(readLock_);
    if (readDb_.IsOpen()) {
      readDb_.Retire(why);
      readRetired_ = true;
    }
  }
  db_.Retire(why);
}

int SqliteStore::OnWalCommit(void* self, sqlite3* db, const char* /*name*/, int frames) {
  auto& store = *static_cast<SqliteStore*>(self);
  if (frames < store.checkpointAskedAt_) store.checkpointAskedAt_ = 0;  // the log started over
  if (frames >= kWriterCheckpointFrames) {
    // The thread could not start the log over in time. A copy of the writer's
    // own is refused while the thread's runs, and the thread runs most of the
    // time under busy item threads: the writer waits for it, then copies the
    // rest and starts the log over itself, so that the log stays bounded.
    for (int tries = 0; tries < kWriterCheckpointTries; ++tries) {
      if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) != SQLITE_BUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (frames >= store.checkpointAskedAt_ + kCheckpointFrames) {
    // Once per so many new pages, not after every commit: each checkpoint
    // flushes the log, and a commit that writes into a page being flushed waits.
    store.checkpointAskedAt_ = frames;
    store.checkpointer_->Request();
  }
  return SQLITE_OK;
}

void SqliteStore::OpenFile(const StoreCreateInfo* create, bool exists) {
  const std::wstring op = L"Store.Open";
  db_.Open(path_, !exists, op, exists ? MAPI_E_NO_ACCESS : MAPI_E_DISK_ERROR);
  try {
    if (sqlite3_create_function_v2(db_.Handle(), "packed_text", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   &PackedTextFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw MapiError(op, MAPI_E_CALL_FAILED, db_.ErrorText());
    // Temporary pages stay in memory: each save of a shared commit has a
  // savepoint, whose journal would otherwise be a file made for every commit.
  db_.Exec("PRAGMA foreign_keys=OFF; PRAGMA temp_store=MEMORY;", op);
    if (!exists) {
      db_.Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", op);
      CreateSchema(*create);
    }
    LoadInfo();
    if (kind_ == kStoreKindMailbox || kind_ == kStoreKindOtherMailbox || kind_ == kStoreKindPublicFolders) {
      // The home's stores write ahead: a commit costs no flush, and a killed process
      // loses nothing that was committed (only a power loss may take the last commits).
      db_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", op);
      writesAhead_ = true;
      // Copying the log back into the file costs flushes: a thread of the store
      // does it, not the commit that a save waits for (this replaces SQLite's own).
      checkpointer_ = std::make_unique<WalCheckpointer>(win::ToUtf8(path_));
      sqlite3_wal_hook(db_.Handle(), &SqliteStore::OnWalCommit, this);
      // Readers of a write-ahead log see the last commit and never wait for the writer.
      readDb_.Open(path_, false, op, MAPI_E_NO_ACCESS);
      readDb_.Exec("PRAGMA query_only=ON;", op);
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
    try {
      db_.Exec(kPackedTable, op);
    } catch (const MapiError&) {
      // A store that cannot take it keeps every property as a row.
    }
    {
      SqliteStatement st(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'packed_props'", op);
      packs_ = st.Step();
    }
    FileIdentity(path_, device_, inode_);
  } catch (const MapiError& e) {
    checkpointer_.reset();
    readDb_.Close();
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

void SqliteStore::CreateSchema(const StoreCreateInfo& info) {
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

void SqliteStore::LoadInfo() {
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

std::wstring SqliteStore::Name() const {
  std::lock_guard<std::mutex> guard(lock_);
  return name_;
}

int32_t SqliteStore::Kind() const {
  std::lock_guard<std::mutex> guard(lock_);
  return kind_;
}

std::wstring SqliteStore::PasswordHash() const {
  std::lock_guard<std::mutex> guard(lock_);
  return passwordHash_;
}

bool SqliteStore::CheckPassword(const std::wstring& password) const {
  std::lock_guard<std::mutex> guard(lock_);
  return passwordHash_.empty() || VerifyPassword(password, passwordHash_);
}

uint64_t SqliteStore::SizeBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return SizeBytesLocked();
}

uint64_t SqliteStore::SizeBytesLocked() {
  SqliteStatement pages(db_, "PRAGMA page_count", kOp);
  pages.Step();
  SqliteStatement size(db_, "PRAGMA page_size", kOp);
  size.Step();
  return uint64_t(pages.Int(0)) * uint64_t(size.Int(0));
}

FolderInfo SqliteStore::ReadFolder(int64_t id) { return ReadFolderOn(db_, id); }

FolderInfo SqliteStore::ReadFolderOn(SqliteDb& db, int64_t id) {
  SqliteStatement st(db, "SELECT id, parent_id, name, class, hidden, role FROM folders WHERE id = ?1", kOp);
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

FolderInfo SqliteStore::FolderByRole(int32_t role) {
  SqliteStatement st(db_, "SELECT id FROM folders WHERE role = ?1 ORDER BY id LIMIT 1", kOp);
  st.Bind(1, int64_t(role));
  if (!st.Step()) throw MapiError(L"Store.OpenFolder", MAPI_E_NOT_FOUND, L"the store has no such folder");
  return ReadFolder(st.Int(0));
}

FolderInfo SqliteStore::RootFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  return FolderByRole(kFolderRoleRoot);
}

FolderInfo SqliteStore::IpmRootFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  return FolderByRole(kFolderRoleIpmRoot);
}

FolderInfo SqliteStore::Inbox() {
  std::lock_guard<std::mutex> guard(lock_);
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

template <typename Read>
auto SqliteStore::ReadFolders(Read read) {
  {
    // Item threads and the folder walk ask for folders while the item threads
    // commit: through the reading connection they need not wait for the commit
    // under way, and still see every commit before it.
    std::lock_guard<std::mutex> guard(readLock_);
    if (readDb_.IsOpen() || readRetired_) return read(readDb_);
  }
  std::lock_guard<std::mutex> guard(lock_);
  return read(db_);
}

FolderInfo SqliteStore::GetFolder(int64_t folderId) {
  return ReadFolders([&](SqliteDb& db) { return ReadFolderOn(db, folderId); });
}

int64_t SqliteStore::SubfolderCount(int64_t parentId) {
  return ReadFolders([&](SqliteDb& db) {
    SqliteStatement st(db, "SELECT count(*) FROM folders WHERE parent_id = ?1", kOp);
    st.Bind(1, parentId).Step();
    return st.Int(0);
  });
}

FolderInfo SqliteStore::SubfolderAt(int64_t parentId, int64_t position) {
  return ReadFolders([&](SqliteDb& db) {
    if (position >= 1) {
      int64_t id = 0;
      {
        SqliteStatement st(db, "SELECT id FROM folders WHERE parent_id = ?1 ORDER BY id LIMIT 1 OFFSET ?2", kOp);
        st.Bind(1, parentId).Bind(2, position - 1);
        if (st.Step()) id = st.Int(0);
      }
      if (id) return ReadFolderOn(db, id);
    }
    throw MapiError(L"Folders.Item", MAPI_E_NOT_FOUND, L"no folder at position " + std::to_wstring(position));
  });
}

int64_t SqliteStore::InsertFolder(int64_t parentId, const std::wstring& name, const std::wstring& cls, int32_t role) {
  SqliteStatement st(db_, "INSERT INTO folders(parent_id, name, class, role) VALUES(?1, ?2, ?3, ?4)", kOp);
  st.Bind(1, parentId).Bind(2, name).Bind(3, cls).Bind(4, int64_t(role)).Step();
  return db_.LastInsertId();
}

FolderInfo SqliteStore::CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) {
  const std::wstring op = L"Folders.Add";
  if (name.empty()) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a folder needs a name");
  std::lock_guard<std::mutex> guard(lock_);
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

int64_t SqliteStore::ItemCount(int64_t folderId) {
  std::lock_guard<std::mutex> guard(lock_);
  SqliteStatement st(db_, "SELECT count(*) FROM items WHERE folder_id = ?1", kOp);
  st.Bind(1, folderId).Step();
  return st.Int(0);
}

namespace {

// One row of the props table, its text already in the file's encoding.
struct PropRow {
  int part = 0;
  int64_t num = 0;
  uint16_t id = 0;
  const PropValue* value = nullptr;
  std::string utf8;
};

// A message's rows are inserted a chunk per statement, in key order. Within a
// statement SQLite keeps its cursor at the end of the table, where each next row
// goes; a statement per row would search from the root every time, reading every
// large value that it compares against in whole from its overflow pages.
constexpr size_t kRowsPerChunk[] = {64, 16, 4, 1};

const char* InsertRowsSql(size_t rows) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (size_t n : kRowsPerChunk) {
      std::string sql = "INSERT INTO props(item_id, part, num, prop_id, type, value) VALUES";
      for (size_t i = 0; i < n; ++i) sql += i ? ",(?,?,?,?,?,?)" : "(?,?,?,?,?,?)";
      out.push_back(std::move(sql));
    }
    return out;
  }();
  for (size_t i = 0; i < std::size(kRowsPerChunk); ++i)
    if (kRowsPerChunk[i] == rows) return texts[i].c_str();
  return nullptr;
}

// A message's rows in key order, their texts in UTF-8: those of its own, and
// the packed value of the others.
struct MessageRows {
  std::vector<PropRow> rows;
  std::string packed;
};

void AddRows(MessageRows& out, int part, int64_t num, const PropMap& props, bool pack) {
  for (const auto& [id, p] : props) {
    if (!IsStorableType(p.Type()))
      throw MapiError(L"Message.Save", MAPI_E_INVALID_PARAMETER, L"a property type the store does not keep");
    std::string utf8;
    if (IsStringType(p.Type())) utf8 = win::ToUtf8(p.text);
    if (pack && !KeepsOwnRow(part, num, id, p.Type())) {
      if (out.packed.empty()) out.packed += char(kPackedVersion);
      PackProp(out.packed, part, num, id, p, &utf8);
      continue;
    }
    PropRow& row = out.rows.emplace_back();
    row.part = part;
    row.num = num;
    row.id = id;
    row.value = &p;
    row.utf8 = std::move(utf8);
  }
}

// Throws for a type the store does not keep. Without `pack`, every property is a row.
MessageRows RowsOf(const MessageContent& content, bool pack) {
  MessageRows out;
  AddRows(out, kPartMessage, 0, content.props, pack);
  for (size_t i = 0; i < content.recipients.size(); ++i)
    AddRows(out, kPartRecipient, int64_t(i), content.recipients[i], pack);
  for (size_t i = 0; i < content.attachments.size(); ++i)
    AddRows(out, kPartAttachment, int64_t(i), content.attachments[i], pack);
  return out;
}

// A save's rows and size, made on the saving thread; a fault is raised by the commit.
struct StagedRows : StagedSave {
  MessageRows rows;
  uint64_t storedSize = 0;
  std::exception_ptr error;
};

const StagedRows* StagedOf(const SaveRequest& save) { return dynamic_cast<const StagedRows*>(save.staged.get()); }

uint64_t StoredSizeOf(const SaveRequest& save) {
  const StagedRows* staged = StagedOf(save);
  return staged ? staged->storedSize : save.content->StoredSize();
}

}  // namespace

void SqliteStore::StageSave(SaveRequest& save) const {
  auto staged = std::make_unique<StagedRows>();
  staged->storedSize = save.content->StoredSize();
  try {
    staged->rows = RowsOf(*save.content, packs_);
  } catch (...) {
    staged->error = std::current_exception();
  }
  save.staged = std::move(staged);
}

void SqliteStore::InsertProps(int64_t itemId, const SaveRequest& save) {
  MessageRows own;
  const StagedRows* staged = StagedOf(save);
  if (staged && staged->error) std::rethrow_exception(staged->error);
  if (!staged) own = RowsOf(*save.content, packs_);
  const std::vector<PropRow>& rows = staged ? staged->rows.rows : own.rows;
  const std::string& packed = staged ? staged->rows.packed : own.packed;
  size_t next = 0;
  for (size_t chunk : kRowsPerChunk) {
    while (rows.size() - next >= chunk) {
      SqliteStatement st(db_, InsertRowsSql(chunk), L"Message.Save");
      int index = 1;
      for (size_t i = next; i < next + chunk; ++i) {
        const PropRow& row = rows[i];
        const PropValue& p = *row.value;
        st.Bind(index, itemId).Bind(index + 1, int64_t(row.part)).Bind(index + 2, row.num);
        st.Bind(index + 3, int64_t(row.id)).Bind(index + 4, int64_t(p.Type()));
        switch (p.Type()) {
          case PT_STRING8: case PT_UNICODE: st.BindTextView(index + 5, row.utf8); break;
          case PT_BINARY: st.BindBlobView(index + 5, p.bytes); break;
          case PT_DOUBLE: st.Bind(index + 5, p.real); break;
          default: st.Bind(index + 5, p.number); break;
        }
        index += 6;
      }
      st.Step();
      next += chunk;
    }
  }
  if (!packed.empty()) {
    SqliteStatement st(db_, "INSERT INTO packed_props(item_id, value) VALUES(?1, ?2)", L"Message.Save");
    st.Bind(1, itemId).BindBlobView(2, packed);
    st.Step();
  }
}

void SqliteStore::CommitSaves(const std::vector<SaveRequest*>& batch, uint64_t cap) {
  const std::wstring op = L"Message.Save";
  std::lock_guard<std::mutex> guard(lock_);
  try {
    // Saves into a file that is no longer at its path would be lost when the store closes.
    if (db_.IsOpen() && !InPlace())
      RetireLocked(L"the store file \"" + path_ + L"\" was deleted or replaced while it was open");
    // A batch is first tried whole, with no savepoint per save: a savepoint copies
    // every page that its save touches first, and the commit runs for all the item
    // threads at once. Only when a save fails is the batch done again save by save.
    if (batch.size() > 1 && CommitTogether(batch, cap)) return;
    SqliteTransaction tx(db_, op);
    // A save of its own needs no savepoint: when it fails, the transaction goes.
    const bool alone = batch.size() == 1;
    for (SaveRequest* save : batch) {
      bool inSavepoint = false;
      try {
        CheckSave(*save, cap);
        if (!alone) SqliteStatement(db_, "SAVEPOINT one_save", op).Step();
        inSavepoint = !alone;
        save->result = SaveOne(*save);
        if (!alone) SqliteStatement(db_, "RELEASE one_save", op).Step();
      } catch (...) {
        save->error = std::current_exception();
        if (inSavepoint) sqlite3_exec(db_.Handle(), "ROLLBACK TO one_save; RELEASE one_save", nullptr, nullptr, nullptr);
      }
    }
    if (alone && batch.front()->error) return;  // the transaction rolls back as it goes
    tx.Commit();
  } catch (...) {
    // Nothing of the batch reached the file.
    for (SaveRequest* save : batch)
      if (!save->error) save->error = std::current_exception();
  }
}

bool SqliteStore::CommitTogether(const std::vector<SaveRequest*>& batch, uint64_t cap) {
  const std::wstring op = L"Message.Save";
  {
    SqliteTransaction tx(db_, op);
    try {
      int64_t checkedFolder = 0;  // the saves of a batch mostly go into one folder
      for (SaveRequest* save : batch) {
        if (save->folderId != checkedFolder || cap) CheckSave(*save, cap);
        checkedFolder = save->folderId;
        save->result = SaveOne(*save);
      }
      tx.Commit();
      return true;
    } catch (...) {
      // The transaction rolls back with nothing of the batch.
    }
  }
  for (SaveRequest* save : batch) save->result = 0;
  return false;
}

void SqliteStore::CheckSave(const SaveRequest& save, uint64_t cap) {
  ReadFolder(save.folderId);
  if (cap && SizeBytesLocked() + StoredSizeOf(save) > cap)
    throw MapiError(L"Message.Save", MAPI_E_STORE_FULL, L"the store has reached its size limit");
}

int64_t SqliteStore::SaveOne(const SaveRequest& save) {
  const std::wstring op = L"Message.Save";
  int64_t itemId = save.itemId;
  int64_t size = int64_t(StoredSizeOf(save));
  if (itemId) {
    SqliteStatement del(db_, "DELETE FROM props WHERE item_id = ?1", op);
    del.Bind(1, itemId).Step();
    if (packs_) SqliteStatement(db_, "DELETE FROM packed_props WHERE item_id = ?1", op).Bind(1, itemId).Step();
    SqliteStatement up(db_, "UPDATE items SET size = ?2 WHERE id = ?1", op);
    up.Bind(1, itemId).Bind(2, size).Step();
    if (db_.Changes() == 0) throw MapiError(op, MAPI_E_NOT_FOUND, L"the message was deleted");
  } else {
    SqliteStatement ins(db_, "INSERT INTO items(folder_id, size) VALUES(?1, ?2)", op);
    ins.Bind(1, save.folderId).Bind(2, size).Step();
    itemId = db_.LastInsertId();
  }
  InsertProps(itemId, save);
  return itemId;
}

void SqliteStore::DeleteMessage(int64_t itemId) {
  const std::wstring op = L"Message.Delete";
  std::lock_guard<std::mutex> guard(lock_);
  SqliteTransaction tx(db_, op);
  SqliteStatement props(db_, "DELETE FROM props WHERE item_id = ?1", op);
  props.Bind(1, itemId).Step();
  if (packs_) SqliteStatement(db_, "DELETE FROM packed_props WHERE item_id = ?1", op).Bind(1, itemId).Step();
  SqliteStatement item(db_, "DELETE FROM items WHERE id = ?1", op);
  item.Bind(1, itemId).Step();
  tx.Commit();
}

MessageContent SqliteStore::LoadMessage(int64_t itemId) {
  std::lock_guard<std::mutex> guard(lock_);
  {
    SqliteStatement st(db_, "SELECT 1 FROM items WHERE id = ?1", kOp);
    st.Bind(1, itemId);
    if (!st.Step()) throw MapiError(L"Store.OpenMessage", MAPI_E_NOT_FOUND, L"the message does not exist");
  }
  MessageContent content;
  SqliteStatement st(db_, "SELECT part, num, prop_id, type, value FROM props WHERE item_id = ?1", kOp);
  st.Bind(1, itemId);
  auto place = [&](int part, int64_t num, PropValue p) {
    if (part == kPartMessage) {
      content.props[p.Id()] = std::move(p);
    } else if (part == kPartRecipient || part == kPartAttachment) {
      // A row number is at most the count of rows that a save had.
      auto& rows = part == kPartRecipient ? content.recipients : content.attachments;
      if (num < 0 || uint64_t(num) > rows.size() + 0xFFFF)
        throw MapiError(L"Store.OpenMessage", MAPI_E_CORRUPT_STORE, L"a message's stored properties are damaged");
      if (rows.size() <= size_t(num)) rows.resize(size_t(num) + 1);
      rows[size_t(num)][p.Id()] = std::move(p);
    }
  };
  while (st.Step()) place(int(st.Int(0)), st.Int(1), ReadValue(st, uint16_t(st.Int(2)), uint16_t(st.Int(3)), 4));
  if (packs_) {
    SqliteStatement packed(db_, "SELECT value FROM packed_props WHERE item_id = ?1", kOp);
    packed.Bind(1, itemId);
    if (packed.Step() && !ForEachPacked(packed.Blob(0), [&](const PackedProp& p) {
          place(p.part, p.num, ValueOf(p));
          return true;
        }))
      ThrowMalformedPacked(L"Store.OpenMessage");
  }
  return content;
}

uint16_t SqliteStore::NamedPropId(const std::wstring& set, const std::wstring& name, bool create) {
  const std::wstring op = L"Message.GetIDsFromNames";
  std::lock_guard<std::mutex> guard(lock_);
  {
    SqliteStatement st(db_, "SELECT prop_id FROM named_props WHERE guid = ?1 AND name = ?2", op);
    st.Bind(1, set).Bind(2, name);
    if (st.Step()) return uint16_t(st.Int(0));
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
  return uint16_t(id);
}

bool SqliteStore::NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) {
  std::lock_guard<std::mutex> guard(lock_);
  SqliteStatement st(db_, "SELECT guid, name FROM named_props WHERE prop_id = ?1", L"Message.SaveAs");
  st.Bind(1, int64_t(propId));
  if (!st.Step()) return false;
  guid = st.Text(0);
  name = st.Text(1);
  return true;
}

std::optional<PropValue> SqliteStore::ItemColumn(const StoreFile& owner, SqliteStatement& readProp,
                                                int64_t folderId, int64_t itemId, uint32_t tag,
                                                std::optional<std::string>& packed) {
  std::optional<PropValue> stored;
  switch (TagId(tag)) {
    case TagId(PR_ENTRYID): case TagId(PR_LONGTERM_ENTRYID_FROM_TABLE):
      stored = PropValue::Binary(PR_ENTRYID, owner.MessageEntryId(itemId));
      break;
    case TagId(PR_PARENT_ENTRYID):
      stored = PropValue::Binary(PR_PARENT_ENTRYID, owner.FolderEntryId(folderId));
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
      if (readProp.Step()) {
        stored = ReadValue(readProp, TagId(tag), uint16_t(readProp.Int(0)), 1);
        break;
      }
      if (!packs_) break;
      if (!packed) {
        SqliteStatement st(db_, "SELECT value FROM packed_props WHERE item_id = ?1", kOp);
        st.Bind(1, itemId);
        packed = st.Step() ? st.Blob(0) : std::string();
      }
      if (!packed->empty()) stored = FindPacked(*packed, TagId(tag), kOp);
  }
  PropValue out;
  if (!stored || !ConvertForTag(*stored, tag, out)) return std::nullopt;
  return out;
}

std::vector<TableRow> SqliteStore::TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                             const std::vector<uint32_t>& columns, int64_t offset, int64_t count) {
  std::lock_guard<std::mutex> guard(lock_);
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
      std::optional<std::string> packed;  // read once the first column needs it
      for (uint32_t tag : columns) row.push_back(ItemColumn(owner, readProp, folderId, id, tag, packed));
    } else {
      FolderInfo folder = ReadFolder(id);
      auto count = [&](const char* sql) {
        SqliteStatement st(db_, sql, kOp);
        st.Bind(1, id).Step();
        return st.Int(0);
      };
      int64_t subfolders = count("SELECT count(*) FROM folders WHERE parent_id = ?1");
      int64_t items = count("SELECT count(*) FROM items WHERE folder_id = ?1");
      for (uint32_t tag : columns) row.push_back(owner.FolderColumnOf(folder, subfolders, items, tag));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t SqliteStore::CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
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
    // The text is in a row of its own or in the message's packed value.
    sql += " AND (EXISTS(SELECT 1 FROM props p WHERE p.item_id = i.id AND p.part = 0 AND p.num = 0"
           " AND p.prop_id = ?" + a + " AND p.type IN (30, 31) AND p.value = ?" + b + ")";
    if (packs_)
      sql += " OR EXISTS(SELECT 1 FROM packed_props q WHERE q.item_id = i.id AND packed_text(q.value, ?" + a +
             ") = ?" + b + ")";
    sql += ")";
  }
  sql += " LIMIT ?" + std::to_string(2 + 2 * equals.size()) + ")";
  std::lock_guard<std::mutex> guard(lock_);
  SqliteStatement st(db_, sql.c_str(), L"MAPITable.ExecSQL");
  st.Bind(1, folderId);
  for (size_t k = 0; k < equals.size(); ++k)
    st.Bind(int(2 + 2 * k), int64_t(equals[k].first)).Bind(int(3 + 2 * k), equals[k].second);
  st.Bind(int(2 + 2 * equals.size()), limit < 0 ? int64_t(-1) : limit);
  st.Step();
  return st.Int(0);
}

}  // namespace mapi::sqlite
