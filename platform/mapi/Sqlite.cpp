/*
 * Runs SQL through prepared statements that are lent out and taken back. A SqliteStatement borrows
 * one from its SqliteDb by SQL text, binds and steps it, and returns it when destroyed;
 * SqliteTransaction issues BEGIN and COMMIT the same way. Failures pass through CodeOf to become
 * MAPI codes, except on opening, where the caller picks the code. The connection is opened without
 * SQLite's own mutex and SqliteDb has no lock, so callers must keep threads from using one at the
 * same time. A SqliteDb must outlive its statements and transactions, which hold references to it.
 */
#include "mapi/Sqlite.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "mapi/MapiError.h"
#include "win/Text.h"

namespace mapi {
namespace {

// The low byte is the primary code; Open turns on extended codes, which add detail above it.
// SQLITE_IOERR_FSYNC, 1034, masks to 10, which is SQLITE_IOERR.
uint32_t CodeOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL: return MAPI_E_DISK_ERROR;
    case SQLITE_IOERR: return MAPI_E_DISK_ERROR;
    case SQLITE_CORRUPT: case SQLITE_NOTADB: return MAPI_E_CORRUPT_STORE;
    case SQLITE_NOMEM: return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_CANTOPEN: return MAPI_E_NO_ACCESS;
    default: return MAPI_E_CALL_FAILED;
  }
}

// SQLite's memory statistics put a process-wide lock around every allocation,
// and a commit of many saves makes thousands; nothing here reads them. Set as
// the library loads, before SQLite starts (later, SQLite refuses it harmlessly).
[[maybe_unused]] const int g_noMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

int WaitWhileBusy(void* timeoutMs, int tries) {
  // A lock is held for one commit or one short copy: polls at a fine step catch
  // its end, where SQLite's own wait would sleep whole milliseconds.
  constexpr int kFineTries = 200;
  constexpr int64_t kFineUs = 50, kCoarseUs = 1000;
  // Adds up the sleeps asked for so far instead of reading a clock. 200 tries make 10 ms and 300
  // make 10 + 100 = 110 ms, so a timeout of 10000 ms ends at try 10190. Real sleeps run longer,
  // and so may the whole wait.
  const int64_t waitedUs =
      tries <= kFineTries ? tries * kFineUs : kFineTries * kFineUs + (tries - kFineTries) * kCoarseUs;
  // Returning 0 makes SQLite give up, and the waiting call fails with SQLITE_BUSY.
  if (waitedUs >= int64_t(reinterpret_cast<intptr_t>(timeoutMs)) * 1000) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(tries < kFineTries ? kFineUs : kCoarseUs));
  return 1;
}

}  // namespace

void SetBusyWait(sqlite3* db, int timeoutMs) {
  // The timeout travels as the pointer's value, so no object has to stay alive for the handler.
  sqlite3_busy_handler(db, &WaitWhileBusy, reinterpret_cast<void*>(intptr_t(timeoutMs)));
}

SqliteDb::~SqliteDb() { Close(); }

void SqliteDb::Open(const std::wstring& path, bool create, const std::wstring& operation, uint32_t failCode) {
  Close();
  retired_.clear();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(win::ToUtf8(path).c_str(), &db_, flags, nullptr);
  // SQLite usually hands back a connection even when opening fails. Its message must be read
  // before Close frees it.
  if (rc != SQLITE_OK) {
    std::wstring detail = db_ ? win::FromUtf8(sqlite3_errmsg(db_)) : L"cannot open the file";
    Close();
    throw MapiError(operation, failCode, detail);
  }
  sqlite3_extended_result_codes(db_, 1);
  SetBusyWait(db_, 10000);
}

// Statements still lent out do not block this: sqlite3_close_v2 keeps the connection's resources
// until the last of them is finalized, which Release does once db_ has changed.
void SqliteDb::Close() {
  FinalizeIdle();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteDb::FinalizeIdle() {
  for (auto& [sql, stmts] : idle_)
    for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
  idle_.clear();
  idleCount_ = 0;
}

sqlite3_stmt* SqliteDb::Acquire(const char* sql, const std::wstring& operation) {
  RequireOpen(operation);
  // A statement leaves the idle list while in use, so two live SqliteStatements with the same text
  // get separate ones. The list for a text may be empty but present.
  if (auto it = idle_.find(std::string_view(sql)); it != idle_.end() && !it->second.empty()) {
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    --idleCount_;
    return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) throw MapiError(operation, CodeOf(rc), ErrorText());
  return stmt;
}

void SqliteDb::Release(const char* sql, sqlite3_stmt* stmt) {
  if (!stmt) return;
  constexpr size_t kMaxIdle = 64;
  // A statement of a connection since closed or replaced must not enter the pool of the current
  // one. Beyond 64 idle statements, further ones are finalized.
  if (!db_ || sqlite3_db_handle(stmt) != db_ || idleCount_ >= kMaxIdle) {
    sqlite3_finalize(stmt);
    return;
  }
  // The reset ends an unfinished read, which would otherwise keep its lock. Clearing the bindings
  // drops pointers from the view binds, whose bytes may be gone before the next use.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto it = idle_.find(std::string_view(sql));
  if (it == idle_.end()) it = idle_.emplace(sql, std::vector<sqlite3_stmt*>()).first;
  it->second.push_back(stmt);
  ++idleCount_;
}

void SqliteDb::Retire(const std::wstring& why) {
  Close();
  retired_ = why;
}

void SqliteDb::RequireOpen(const std::wstring& operation) const {
  if (!db_) throw MapiError(operation, MAPI_E_INVALID_OBJECT, retired_.empty() ? L"the store is closed" : retired_);
}

void SqliteDb::Exec(const char* sql, const std::wstring& operation) {
  RequireOpen(operation);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is copied and freed before the throw, which would otherwise leak it.
    std::wstring detail = win::FromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    throw MapiError(operation, CodeOf(rc), detail);
  }
}

int64_t SqliteDb::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int SqliteDb::Changes() const { return sqlite3_changes(db_); }
std::wstring SqliteDb::ErrorText() const { return win::FromUtf8(sqlite3_errmsg(db_)); }

// Keeps the pointer to the SQL text, not a copy. The text must live as long as this object, since
// the destructor uses it as the pool's key; a literal does.
SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql, const std::wstring& operation)
    : db_(db), sql_(sql), operation_(operation) {
  stmt_ = db.Acquire(sql, operation_);
}

SqliteStatement::~SqliteStatement() { db_.Release(sql_, stmt_); }

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, const std::wstring& text) {
  std::string utf8 = win::ToUtf8(text);
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, because utf8 is gone when this returns.
  sqlite3_bind_text(stmt_, index, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, const std::string& bytes) {
  sqlite3_bind_blob(stmt_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::BindTextView(int index, std::string_view utf8) {
  sqlite3_bind_text(stmt_, index, utf8.data(), int(utf8.size()), SQLITE_STATIC);
  return *this;
}

SqliteStatement& SqliteStatement::BindBlobView(int index, std::string_view bytes) {
  sqlite3_bind_blob(stmt_, index, bytes.data(), int(bytes.size()), SQLITE_STATIC);
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

bool SqliteStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw MapiError(operation_, CodeOf(rc), db_.ErrorText());
}

void SqliteStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::wstring SqliteStatement::Text(int i) const {
  // The text is fetched before its length: the fetch may convert the value, and the length must be
  // that of the UTF-8 form. NULL and empty text both come back empty; ColumnType tells them apart.
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? win::FromUtf8(std::string(reinterpret_cast<const char*>(p), size_t(n))) : std::wstring();
}

std::string SqliteStatement::Blob(int i) const {
  const void* p = sqlite3_column_blob(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
}

// IMMEDIATE takes the write lock here, so waiting for another writer happens before any work is
// done. If it fails, the constructor throws and the destructor, with its ROLLBACK, does not run.
SqliteTransaction::SqliteTransaction(SqliteDb& db, const std::wstring& operation)
    : db_(db), operation_(operation) {
  // Prepared once and kept, as every statement of a save.
  SqliteStatement(db_, "BEGIN IMMEDIATE", operation_).Step();
}

SqliteTransaction::~SqliteTransaction() {
  // The result is ignored because a destructor must not throw, and SQLite may already have rolled
  // back by itself after some errors.
  if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::Commit() {
  SqliteStatement(db_, "COMMIT", operation_).Step();
  // Set only once COMMIT has succeeded, so a failed one is still rolled back by the destructor.
  done_ = true;
}

}  // namespace mapi
