#include "Connection.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>

namespace dbm {
namespace {

// Writers on other connections to the same file (another name, another process)
// are waited for rather than failed.
constexpr int kBusyTimeoutMs = 60000;

// A write-ahead log lets a commit go without waiting for the disk: the log's rows
// survive a crash of the program; only the last commits before a power loss may
// go, which costs nothing worse than exporting those items again.
const char* const kSchema[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA cache_size = -65536",
    "CREATE TABLE IF NOT EXISTS ItemLog (Subject TEXT, EID TEXT)",
    "CREATE INDEX IF NOT EXISTS ItemLog_Subject ON ItemLog (Subject)",
    "CREATE INDEX IF NOT EXISTS ItemLog_EID ON ItemLog (EID)",
};

bool IsBlank(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f' && *p != '\v')
      return false;
  }
  return true;
}

}  // namespace

Connection::~Connection() { CloseLocked(); }

bool Connection::Open(const std::string& utf8Path) {
  std::lock_guard<std::mutex> guard(m_lock);
  CloseLocked();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(utf8Path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  for (const char* sql : kSchema) {
    if (rc != SQLITE_OK) break;
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
  const char* failure = "cannot be opened";
  // A file that opens but cannot be written would fail every insert without a word:
  // take the write lock once, so that such a file fails here, at the start of a run.
  if (rc == SQLITE_OK) {
    failure = "cannot be written";
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && sqlite3_db_readonly(db, "main") != 0) rc = SQLITE_READONLY;
  }
  if (rc != SQLITE_OK) {
    // The exports answer only true or false; the reason goes to the error stream.
    std::fprintf(stderr, "TovanaDBManagement: the database \"%s\" %s: %s\n", utf8Path.c_str(), failure,
                 db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);  // accepts null
    return false;
  }
  m_db = db;
  m_path = utf8Path;
  return true;
}

void Connection::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  CloseLocked();
}

void Connection::CloseLocked() {
  if (!m_db) return;
  // Every statement is finalized inside Run, so the close is immediate.
  sqlite3_close(m_db);
  m_db = nullptr;
}

bool Connection::Execute(const std::string& utf8Sql) { return Run(utf8Sql, Want::Done); }

bool Connection::HasRow(const std::string& utf8Sql) { return Run(utf8Sql, Want::Row); }

bool Connection::Run(const std::string& utf8Sql, Want want) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_db || utf8Sql.size() > static_cast<size_t>(INT_MAX)) return false;
  const char* text = utf8Sql.c_str();
  const char* end = text + utf8Sql.size();
  const char* tail = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db, text, static_cast<int>(utf8Sql.size()), &stmt, &tail) != SQLITE_OK ||
      !stmt) {
    sqlite3_finalize(stmt);
    return false;
  }
  // One statement per call: whatever follows the first is refused, not run.
  if (tail && !IsBlank(tail, end)) {
    sqlite3_finalize(stmt);
    return false;
  }
  bool ok;
  int rc = sqlite3_step(stmt);
  if (want == Want::Row) {
    ok = rc == SQLITE_ROW;
  } else {
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    ok = rc == SQLITE_DONE;
  }
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace dbm
