/*
 * Keeps the directory of a mail-store home in one SQLite file: servers, mailboxes, delegate
 * access, profiles and settings, with the mail itself in store files under stores/. Open must come
 * first, since the other calls use its database. Adding a mailbox, archive or public folder takes
 * a file name from a counter, makes the store and then records it in one transaction. If the
 * server is a mail server, no local store is made and opening goes to the server instead. Lookups
 * return plain records, which the Open...Store methods turn into stores.
 */
#include "mapi/Home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "mapi/MapiError.h"
#include "mapi/PasswordHash.h"
#include "win/Folders.h"
#include "win/Text.h"

namespace mapi {
namespace {

// NOCASE applies to the unique constraints and to every comparison with these columns, so "Mail"
// and "MAIL" are the same server. SQLite folds only ASCII letters this way.
const char kHomeSchema[] =
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE IF NOT EXISTS servers(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " public_file TEXT);"
    "CREATE TABLE IF NOT EXISTS mailboxes(id INTEGER PRIMARY KEY, server_id INTEGER NOT NULL,"
    " smtp TEXT NOT NULL UNIQUE COLLATE NOCASE, user TEXT NOT NULL, display_name TEXT NOT NULL,"
    " password_hash TEXT NOT NULL, quota INTEGER NOT NULL DEFAULT 0, store_file TEXT NOT NULL,"
    " archive_name TEXT, archive_file TEXT);"
    "CREATE TABLE IF NOT EXISTS access(mailbox_id INTEGER NOT NULL, delegate_id INTEGER NOT NULL,"
    " PRIMARY KEY(mailbox_id, delegate_id));"
    "CREATE TABLE IF NOT EXISTS profiles(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " is_default INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS profile_stores(profile_id INTEGER NOT NULL, position INTEGER NOT NULL,"
    " kind TEXT NOT NULL, ref TEXT NOT NULL);";

// ReadMailbox picks these columns by position, so a change in their order must be made there too.
// The trailing space lets a WHERE clause follow.
const char kMailboxColumns[] =
    "SELECT m.id, s.name, m.smtp, m.user, m.display_name, m.password_hash, m.quota, m.store_file,"
    " m.archive_name, m.archive_file FROM mailboxes m JOIN servers s ON s.id = m.server_id ";

const std::wstring kOp = L"Home";

// Paths are wide text in this code; they become UTF-8 here, the same form that the lstat calls
// get.
std::filesystem::path NativePath(const std::wstring& p) { return std::filesystem::path(win::ToUtf8(p)); }

// A file of the home is used only as a plain file: a link there, even a dangling
// one, would make the store or the directory somewhere else.
void RefuseLink(const std::wstring& file, const std::wstring& operation) {
  // lstat describes the link itself, not its target. A path that does not exist passes, so a new
  // file can still be created there.
  struct stat st {};
  if (::lstat(win::ToUtf8(file).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw MapiError(operation, MAPI_E_NO_ACCESS, L"\"" + file + L"\" is a link or not a file; it is not used");
}

}  // namespace

// Tries three variables in order. The first is taken as it stands if it is not empty, while
// XDG_DATA_HOME and HOME count only as absolute paths.
std::wstring Home::DefaultPath() {
  if (const char* home = std::getenv("PELMARK_MAPI_HOME"); home && *home) return win::FromUtf8(home);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return win::FromUtf8(data) + L"/pelmark-mapi";
  // Without a home folder there is no private place: no shared fallback.
  const char* user = std::getenv("HOME");
  // The empty path is turned into a readable error by Open.
  if (!user || *user != '/') return {};
  return win::FromUtf8(user) + L"/.local/share/pelmark-mapi";
}

namespace {

// "home/" and "home/." name the folder a link points to, and the checks of a
// path would follow it: they look at "home" itself.
std::wstring WithoutTrailingLevels(std::wstring path) {
  // Each round strips one ending: "/a/home/./" becomes "/a/home/.", then "/a/home". The size
  // checks keep "/" from becoming empty.
  for (;;) {
    if (path.size() > 1 && path.back() == L'/') path.pop_back();
    else if (path.size() > 2 && path.compare(path.size() - 2, 2, L"/.") == 0) path.resize(path.size() - 2);
    else return path;
  }
}

}  // namespace

Home::Home(std::wstring path) : path_(WithoutTrailingLevels(std::move(path))) {}

// With create, missing folders and tables are made; without it, a missing home is an error. An
// existing home may be opened with create as well, since the schema skips tables that are there.
void Home::Open(bool create) {
  const std::wstring op = L"Home.Open";
  if (path_.empty())
    throw MapiError(op, MAPI_E_NOT_FOUND,
                    L"there is no mail-store home: neither PELMARK_MAPI_HOME nor HOME is set");
  std::wstring file = path_ + L"/home.sqlite";
  struct stat st {};
  // A dangling link counts as existing here, so it reaches RefuseLink below instead of being
  // reported as a missing home.
  bool exists = ::lstat(win::ToUtf8(file).c_str(), &st) == 0;
  if (!exists && !create)
    throw MapiError(op, MAPI_E_NOT_FOUND, L"no mail-store home at \"" + path_ + L"\"");
  if (create) {
    std::error_code ec;
    // Only the parents are made here, and an error is not reported at this point: the folder check
    // that follows decides.
    std::filesystem::create_directories(NativePath(path_).parent_path(), ec);
  }
  // The home holds password hashes and mail: it must be this user's own folder,
  // closed to others, and no link that someone could point elsewhere.
  std::wstring why;
  if (!win::EnsurePrivateFolder(path_, why) || !win::EnsurePrivateFolder(path_ + L"/stores", why))
    throw MapiError(op, MAPI_E_NO_ACCESS, why);
  RefuseLink(file, op);
  db_.Open(file, create, op, MAPI_E_NO_ACCESS);
  // Uses a rollback journal that is deleted after each transaction, so no write-ahead log stays
  // beside the database.
  db_.Exec("PRAGMA journal_mode=DELETE;", op);
  if (create) db_.Exec(kHomeSchema, op);
}

// Every store path is built here, so the link check runs each time a store is opened, created or
// compared.
std::wstring Home::StorePath(const std::wstring& file) const {
  std::wstring path = path_ + L"/stores/" + file;
  RefuseLink(path, L"Home");
  return path;
}

int64_t Home::ServerId(const std::wstring& server) {
  SqliteStatement st(db_, "SELECT id FROM servers WHERE name = ?1", kOp);
  st.Bind(1, server);
  if (!st.Step()) throw MapiError(L"Home", MAPI_E_NOT_FOUND, L"no server \"" + server + L"\"");
  return st.Int(0);
}

// The counter is shared by all kinds: after mailbox-1.store the next archive is archive-2.store.
// Callers hold a transaction, so the number and the row using it are committed together.
std::wstring Home::NewStoreFileName(const std::wstring& kind) {
  // Names come from a counter, never from user text, so no name can reach outside stores/.
  SqliteStatement st(db_, "SELECT coalesce(max(CAST(value AS INTEGER)), 0) + 1 FROM settings WHERE key = 'next_store'",
                     kOp);
  // An aggregate query returns a row even from an empty table, so the result needs no check; the
  // first number is then 1.
  st.Step();
  int64_t n = st.Int(0);
  SqliteStatement put(db_, "INSERT OR REPLACE INTO settings(key, value) VALUES('next_store', ?1)", kOp);
  put.Bind(1, n).Step();
  return kind + L"-" + std::to_wstring(n) + L".store";
}

void Home::AddServer(const std::wstring& name) {
  if (win::Trim(name).empty()) throw MapiError(L"Home.AddServer", MAPI_E_INVALID_PARAMETER, L"a server needs a name");
  SqliteStatement check(db_, "SELECT 1 FROM servers WHERE name = ?1", kOp);
  check.Bind(1, name);
  // Asking first gives a clear collision error instead of a failed unique constraint.
  if (check.Step()) throw MapiError(L"Home.AddServer", MAPI_E_COLLISION, L"server \"" + name + L"\" exists");
  SqliteStatement st(db_, "INSERT INTO servers(name) VALUES(?1)", kOp);
  st.Bind(1, name).Step();
}

// The server must exist and the SMTP address must be new. An empty display name falls back to the
// address.
void Home::AddMailbox(const std::wstring& server, const std::wstring& smtp, const std::wstring& user,
                      const std::wstring& displayName, const std::wstring& password, uint64_t quota) {
  const std::wstring op = L"Home.AddMailbox";
  if (win::Trim(smtp).empty() || win::Trim(user).empty())
    throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a mailbox needs an SMTP address and a user");
  SqliteTransaction tx(db_, op);
  int64_t serverId = ServerId(server);
  if (FindMailboxBySmtp(smtp)) throw MapiError(op, MAPI_E_COLLISION, L"mailbox \"" + smtp + L"\" exists");
  std::wstring name = displayName.empty() ? smtp : displayName;
  // A mailbox on a mail server is the server's account: no store of the home, and its quota is the server's.
  const bool onServer = ServerImap(server).has_value();
  if (onServer && quota)
    throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a mailbox on a mail server has the server's quota, not one of the home");
  // A name is taken even for a mailbox on a mail server, because the store_file column may not be
  // null; the file is just not created.
  std::wstring file = NewStoreFileName(L"mailbox");
  StoreCreateInfo info;
  info.name = name;
  info.kind = kStoreKindMailbox;
  info.ipmRootName = L"Top of Information Store";
  info.withInbox = true;
  // The store is made before the row, so a failure here leaves no mailbox that points to a missing
  // file.
  if (!onServer) StoreFile::Open(StorePath(file), &info);
  SqliteStatement st(db_,
                     "INSERT INTO mailboxes(server_id, smtp, user, display_name, password_hash, quota, store_file)"
                     " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     kOp);
  // An empty password is kept as empty text, not as a hash. SQLite integers are signed, so the
  // quota is cast here and cast back when read.
  st.Bind(1, serverId).Bind(2, smtp).Bind(3, user).Bind(4, name)
      .Bind(5, password.empty() ? std::wstring() : HashPassword(password)).Bind(6, int64_t(quota)).Bind(7, file)
      .Step();
  tx.Commit();
}

void Home::SetQuota(const std::wstring& smtp, uint64_t quota) {
  // An unknown address passes this check and is caught below, where the update changes no row.
  if (auto mailbox = FindMailboxBySmtp(smtp); mailbox && ServerImap(mailbox->server))
    throw MapiError(L"Home.SetQuota", MAPI_E_INVALID_PARAMETER,
                    L"a mailbox on a mail server has the server's quota, not one of the home");
  SqliteStatement st(db_, "UPDATE mailboxes SET quota = ?2 WHERE smtp = ?1", kOp);
  st.Bind(1, smtp).Bind(2, int64_t(quota)).Step();
  if (db_.Changes() == 0) throw MapiError(L"Home.SetQuota", MAPI_E_NOT_FOUND, L"no mailbox \"" + smtp + L"\"");
}

// A mailbox can have one archive, and a non-empty archive_file is what marks it as having one. For
// that reason the name is stored even when the server holds the archive and no file is made.
void Home::AddArchive(const std::wstring& smtp, const std::wstring& archiveName) {
  const std::wstring op = L"Home.AddArchive";
  SqliteTransaction tx(db_, op);
  auto mailbox = FindMailboxBySmtp(smtp);
  if (!mailbox) throw MapiError(op, MAPI_E_NOT_FOUND, L"no mailbox \"" + smtp + L"\"");
  if (!mailbox->archiveFile.empty()) throw MapiError(op, MAPI_E_COLLISION, L"the mailbox has an archive");
  // A mailbox shown as "Ann" gets the archive "Online Archive - Ann" when no name is given.
  std::wstring name = archiveName.empty() ? L"Online Archive - " + mailbox->displayName : archiveName;
  std::wstring file = NewStoreFileName(L"archive");
  StoreCreateInfo info;
  info.name = name;
  info.kind = kStoreKindOtherMailbox;
  info.ipmRootName = L"Top of Information Store";
  info.withInbox = true;
  if (!ServerImap(mailbox->server)) StoreFile::Open(StorePath(file), &info);
  SqliteStatement st(db_, "UPDATE mailboxes SET archive_name = ?2, archive_file = ?3 WHERE id = ?1", kOp);
  st.Bind(1, mailbox->id).Bind(2, name).Bind(3, file).Step();
  tx.Commit();
}

// Turns on public folders for a server and, if a folder name is given, adds that folder. The store
// is made on the first call only; later calls add to the same one.
void Home::AddPublicFolder(const std::wstring& server, const std::wstring& folderName) {
  const std::wstring op = L"Home.AddPublicFolder";
  SqliteTransaction tx(db_, op);
  int64_t serverId = ServerId(server);
  std::wstring file;
  {
    SqliteStatement st(db_, "SELECT coalesce(public_file, '') FROM servers WHERE id = ?1", kOp);
    // ServerId has already proved that the row exists, so the step needs no check.
    st.Bind(1, serverId).Step();
    file = st.Text(0);
  }
  const bool onServer = ServerImap(server).has_value();
  // An empty folder name is still accepted for a mail server: it records that the server has
  // public folders.
  if (onServer && !folderName.empty())
    throw MapiError(op, MAPI_E_NO_SUPPORT, L"the public folders of a mail server are made on the server");
  if (file.empty()) {
    file = NewStoreFileName(L"public");
    StoreCreateInfo info;
    info.name = L"Public Folders - " + server;
    info.kind = kStoreKindPublicFolders;
    info.ipmRootName = L"All Public Folders";
    if (!onServer) StoreFile::Open(StorePath(file), &info);
    SqliteStatement st(db_, "UPDATE servers SET public_file = ?2 WHERE id = ?1", kOp);
    st.Bind(1, serverId).Bind(2, file).Step();
  }
  if (!folderName.empty()) {
    // No creation info is passed, because the store exists by now, from this call or an earlier
    // one.
    auto store = StoreFile::Open(StorePath(file), nullptr);
    store->CreateFolder(store->IpmRootFolder().id, folderName, L"IPF.Note");
  }
  tx.Commit();
}

// Access runs one way: the delegate may use the mailbox, not the reverse. Granting it again
// changes nothing, since the pair is the primary key.
void Home::GrantAccess(const std::wstring& smtp, const std::wstring& delegateSmtp) {
  auto mailbox = FindMailboxBySmtp(smtp);
  auto delegate = FindMailboxBySmtp(delegateSmtp);
  if (!mailbox || !delegate) throw MapiError(L"Home.GrantAccess", MAPI_E_NOT_FOUND, L"no such mailbox");
  SqliteStatement st(db_, "INSERT OR IGNORE INTO access(mailbox_id, delegate_id) VALUES(?1, ?2)", kOp);
  st.Bind(1, mailbox->id).Bind(2, delegate->id).Step();
}

void Home::AddProfile(const std::wstring& name, bool isDefault) {
  const std::wstring op = L"Home.AddProfile";
  if (win::Trim(name).empty()) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a profile needs a name");
  SqliteTransaction tx(db_, op);
  if (FindProfile(name)) throw MapiError(op, MAPI_E_COLLISION, L"profile \"" + name + L"\" exists");
  SqliteStatement count(db_, "SELECT count(*) FROM profiles", kOp);
  count.Step();
  // The first profile becomes the default even if the caller did not ask for it, so a home with
  // profiles starts out with one.
  bool first = count.Int(0) == 0;
  // The old default is cleared in the same transaction, which keeps two profiles from being marked
  // at once.
  if (isDefault) db_.Exec("UPDATE profiles SET is_default = 0", op);
  SqliteStatement st(db_, "INSERT INTO profiles(name, is_default) VALUES(?1, ?2)", kOp);
  st.Bind(1, name).Bind(2, int64_t(isDefault || first)).Step();
  tx.Commit();
}

// The meaning of ref depends on the kind: an SMTP address for mailbox and archive, a server name
// for public, a full path for pst. The first three must already exist in the home; a pst path is
// checked only for its leading slash.
void Home::AddProfileStore(const std::wstring& profile, const ProfileStore& store) {
  const std::wstring op = L"Home.AddProfileStore";
  if (store.kind == L"mailbox" || store.kind == L"archive") {
    auto mailbox = FindMailboxBySmtp(store.ref);
    if (!mailbox) throw MapiError(op, MAPI_E_NOT_FOUND, L"no mailbox \"" + store.ref + L"\"");
    if (store.kind == L"archive" && mailbox->archiveFile.empty())
      throw MapiError(op, MAPI_E_NOT_FOUND, L"the mailbox has no archive");
  } else if (store.kind == L"public") {
    if (!HasPublicFolders(store.ref)) throw MapiError(op, MAPI_E_NOT_FOUND, L"the server has no public folders");
  } else if (store.kind != L"pst" || store.ref.empty() || store.ref[0] != L'/') {
    throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a store is mailbox, archive, public or pst (a full path)");
  }
  SqliteTransaction tx(db_, op);
  SqliteStatement id(db_, "SELECT id FROM profiles WHERE name = ?1", kOp);
  id.Bind(1, profile);
  if (!id.Step()) throw MapiError(op, MAPI_E_NOT_FOUND, L"no profile \"" + profile + L"\"");
  // The position is the number of stores the profile already has, so they count 0, 1, 2 in the
  // order added, and Profiles returns them that way.
  SqliteStatement st(db_,
                     "INSERT INTO profile_stores(profile_id, position, kind, ref) VALUES(?1,"
                     " (SELECT count(*) FROM profile_stores WHERE profile_id = ?1), ?2, ?3)",
                     kOp);
  st.Bind(1, id.Int(0)).Bind(2, store.kind).Bind(3, store.ref).Step();
  tx.Commit();
}

void Home::SetPstCap(uint64_t bytes) {
  SqliteStatement st(db_, "INSERT OR REPLACE INTO settings(key, value) VALUES('pst_cap', ?1)", kOp);
  st.Bind(1, int64_t(bytes)).Step();
}

uint64_t Home::PstCap() {
  SqliteStatement st(db_, "SELECT value FROM settings WHERE key = 'pst_cap'", kOp);
  // A home where no cap was ever set uses the built-in default.
  return st.Step() ? uint64_t(st.Int(0)) : kDefaultPstCapBytes;
}

std::vector<std::wstring> Home::ServerNames() {
  std::vector<std::wstring> names;
  SqliteStatement st(db_, "SELECT name FROM servers ORDER BY id", kOp);
  while (st.Step()) names.push_back(st.Text(0));
  return names;
}

// Returns the first row that fits. The value a is bound in the query, while b, if given, is
// compared in code with the user, address and display name, ignoring case.
std::optional<MailboxRecord> Home::ReadMailbox(const char* where, const std::wstring& a, const std::wstring& b) {
  // The clause becomes part of the SQL text, so callers pass only fixed strings and put their
  // values in a and b.
  std::string sql = std::string(kMailboxColumns) + where;
  SqliteStatement st(db_, sql.c_str(), kOp);
  st.Bind(1, a);
  if (!b.empty()) st.Bind(2, b);
  while (st.Step()) {
    MailboxRecord m;
    m.id = st.Int(0);
    m.server = st.Text(1);
    m.smtp = st.Text(2);
    m.user = st.Text(3);
    m.displayName = st.Text(4);
    m.passwordHash = st.Text(5);
    m.quota = uint64_t(st.Int(6));
    m.storeFile = st.Text(7);
    m.archiveName = st.Text(8);
    m.archiveFile = st.Text(9);
    // An empty b accepts the first row, which is what the lookup by address relies on.
    if (b.empty() || win::EqualsNoCase(m.user, b) || win::EqualsNoCase(m.smtp, b) ||
        win::EqualsNoCase(m.displayName, b))
      return m;
  }
  return std::nullopt;
}

// Reads each mailbox with a query of its own, so a caller that loops over this list pays one
// lookup per mailbox.
std::vector<MailboxRecord> Home::Mailboxes() {
  std::vector<MailboxRecord> all;
  SqliteStatement st(db_, "SELECT smtp FROM mailboxes ORDER BY id", kOp);
  while (st.Step())
    if (auto m = FindMailboxBySmtp(st.Text(0))) all.push_back(*m);
  return all;
}

std::optional<MailboxRecord> Home::FindMailbox(const std::wstring& server, const std::wstring& name) {
  // An empty name would otherwise match the first mailbox of the server.
  if (win::Trim(name).empty()) return std::nullopt;
  return ReadMailbox("WHERE s.name = ?1 ORDER BY m.id", server, win::Trim(name));
}

std::optional<MailboxRecord> Home::FindMailboxBySmtp(const std::wstring& smtp) {
  return ReadMailbox("WHERE m.smtp = ?1", win::Trim(smtp), {});
}

std::optional<MailboxRecord> Home::FindStoreOwner(const std::wstring& storePath) {
  // A store may be known by its server key or by its file path, for the mailbox or its archive, so
  // all four are tried. The test for an empty archive name matters: StorePath would then name the
  // stores folder itself and throw, because that is not a plain file.
  for (auto& m : Mailboxes())
    if (storePath == ServerStoreKey(m, false) || storePath == ServerStoreKey(m, true) ||
        StorePath(m.storeFile) == storePath || (!m.archiveFile.empty() && StorePath(m.archiveFile) == storePath))
      return m;
  return std::nullopt;
}

bool Home::HasAccess(int64_t mailboxId, int64_t delegateId) {
  // Owners need no row in the access table for their own mailbox.
  if (mailboxId == delegateId) return true;
  SqliteStatement st(db_, "SELECT 1 FROM access WHERE mailbox_id = ?1 AND delegate_id = ?2", kOp);
  st.Bind(1, mailboxId).Bind(2, delegateId);
  return st.Step();
}

bool Home::HasPublicFolders(const std::wstring& server) {
  SqliteStatement st(db_, "SELECT coalesce(public_file, '') FROM servers WHERE name = ?1", kOp);
  st.Bind(1, server);
  // An unknown server gives false, just like one without public folders.
  return st.Step() && !st.Text(0).empty();
}

std::vector<ProfileRecord> Home::Profiles() {
  std::vector<ProfileRecord> profiles;
  // The ids run parallel to the profiles, since the record itself does not carry one.
  std::vector<int64_t> ids;
  {
    SqliteStatement st(db_, "SELECT id, name, is_default FROM profiles ORDER BY id", kOp);
    while (st.Step()) {
      ids.push_back(st.Int(0));
      profiles.push_back(ProfileRecord{st.Text(1), st.Int(2) != 0, {}});
    }
  }
  SqliteStatement stores(db_, "SELECT kind, ref FROM profile_stores WHERE profile_id = ?1 ORDER BY position", kOp);
  for (size_t i = 0; i < ids.size(); ++i) {
    stores.Bind(1, ids[i]);
    while (stores.Step()) profiles[i].stores.push_back(ProfileStore{stores.Text(0), stores.Text(1)});
    // The one statement serves every profile, and SQLite refuses new bindings until a stepped
    // statement is reset.
    stores.Reset();
  }
  return profiles;
}

std::optional<ProfileRecord> Home::FindProfile(const std::wstring& name) {
  for (auto& p : Profiles())
    if (win::EqualsNoCase(p.name, name)) return p;
  return std::nullopt;
}

// The password is used only when the mailbox is on a mail server. A local store gets its size cap
// from the record at each open, so a changed quota takes effect with a freshly read record.
std::shared_ptr<StoreFile> Home::OpenMailboxStore(const MailboxRecord& mailbox, const std::wstring* password) {
  if (ServerImap(mailbox.server))
    return OpenServerStore(mailbox, kAreaMailbox, password, ServerStoreKey(mailbox, false));
  auto store = StoreFile::Open(StorePath(mailbox.storeFile), nullptr);
  store->SetCapBytes(mailbox.quota);
  return store;
}

std::shared_ptr<StoreFile> Home::OpenArchiveStore(const MailboxRecord& mailbox, const std::wstring* password) {
  if (mailbox.archiveFile.empty())
    throw MapiError(L"Session.GetArchiveMailbox", MAPI_E_NOT_FOUND, L"the mailbox has no archive");
  if (ServerImap(mailbox.server))
    return OpenServerStore(mailbox, kAreaArchive, password, ServerStoreKey(mailbox, true));
  auto store = StoreFile::Open(StorePath(mailbox.archiveFile), nullptr);
  // The archive gets the mailbox's quota as a cap of its own; the two sizes are not added
  // together.
  store->SetCapBytes(mailbox.quota);
  return store;
}

// A mail server needs a login for its public folders, so a mailbox is picked to open them. A local
// server needs none and ignores the given user and password.
std::shared_ptr<StoreFile> Home::OpenPublicStore(const std::wstring& server, const MailboxRecord* as,
                                                 const std::wstring* password) {
  if (ServerImap(server)) {
    std::optional<MailboxRecord> user;
    // The caller's own mailbox is preferred, but only if it is on this server.
    if (as && win::EqualsNoCase(as->server, server)) user = *as;
    // Otherwise the first mailbox of the server, by id, that has a login is taken.
    for (const auto& m : Mailboxes())
      if (!user && win::EqualsNoCase(m.server, server) && MailboxImap(m)) user = m;
    if (!user)
      throw MapiError(L"Session.GetPublicFoldersStore", MAPI_E_NOT_FOUND,
                      L"no mailbox of the server \"" + server + L"\" has a login for its public folders");
    // The password belongs to the caller's mailbox, so it is passed on only if that mailbox was
    // chosen; -1 stands for no caller. The key holds the user's id, as in "imap:public-mail-as-3",
    // which keeps the stores of different logins apart.
    return OpenServerStore(*user, kAreaPublic, user->id == (as ? as->id : -1) ? password : nullptr,
                           L"imap:public-" + win::ToLower(server) + L"-as-" + std::to_wstring(user->id));
  }
  SqliteStatement st(db_, "SELECT coalesce(public_file, '') FROM servers WHERE name = ?1", kOp);
  st.Bind(1, server);
  if (!st.Step() || st.Text(0).empty())
    throw MapiError(L"Session.GetPublicFoldersStore", MAPI_E_NOT_FOUND, L"the server has no public folders");
  return StoreFile::Open(StorePath(st.Text(0)), nullptr);
}

}  // namespace mapi
