#include "Connection.h"

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <string_view>
#include <thread>

#include "StatementShape.h"

namespace dbm {
namespace {

// Writers on other connections to the same file (another name, another process)
// are waited for rather than failed.
constexpr int kBusyTimeoutMs = 60000;

// A write-ahead log lets a commit go without waiting for the disk: the log's rows
// survive a crash of the program; only the last commits before a power loss may
// go, which costs nothing worse than exporting those items again.
const char* const kSchema[] = {
    // Pages of 8 KiB halve the page writes of a batch in folder order and cost lookups
    // and scattered rows nothing; a new file takes it, an existing one keeps its own.
    "PRAGMA page_size = 8192",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA cache_size = -65536",
    // The log holds paths and message ids, nothing that must be wiped when a row
    // goes; zeroing freed space would cost every page a row leaves or moves from.
    "PRAGMA secure_delete = OFF",
    "CREATE TABLE IF NOT EXISTS ItemLog (Subject TEXT, EID TEXT)",
    // Lookups select no columns (see Prepared), so an index answers them alone when
    // it holds the columns they test: by Subject only, or by EID and Subject.
    "CREATE INDEX IF NOT EXISTS ItemLog_Subject ON ItemLog (Subject)",
    "CREATE INDEX IF NOT EXISTS ItemLog_EID ON ItemLog (EID, Subject)",
};

// Writes committed through any connection of the process; a lookup's read
// transaction begun before the last one is stale.
std::atomic<uint64_t> g_writes{0};

constexpr auto kMaxReadAge = std::chrono::milliseconds(100);

// The log is copied back once it holds this many pages (SQLite's own default),
// on the checkpointer's thread; past the hard limit the writer copies it itself,
// so that the log stays bounded when the checkpointer cannot keep up.
constexpr int kCheckpointFrames = 1000;
constexpr int kWriterCheckpointFrames = 16000;
constexpr int kWriterCheckpointTries = 2000;  // about 2 s of waiting for the copier thread

// Shapes kept per connection: the program sends a handful (an insert per batch
// size, a lookup per column); anything past this clears the cache.
constexpr size_t kMaxStatements = 32;

// A query succeeds with a row; anything else when it has run to its end.
bool StepToEnd(sqlite3_stmt* stmt, bool wantRow) {
  int rc = sqlite3_step(stmt);
  if (wantRow) return rc == SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  return rc == SQLITE_DONE;
}

bool StartsWithUpper(std::string_view text, std::string_view upper) {
  if (text.size() < upper.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper[i]) return false;
  }
  return true;
}

// "SELECT * " at the start of a statement.
bool IsSelectAll(std::string_view shape) { return StartsWithUpper(shape, "SELECT * "); }

// Whether a second SELECT or a compound's word appears anywhere (also inside a
// name: that only keeps the text as it is).
bool HasCompound(std::string_view shape) {
  for (size_t i = 1; i < shape.size(); ++i) {
    const std::string_view rest = shape.substr(i);
    if (StartsWithUpper(rest, "SELECT") || StartsWithUpper(rest, "UNION") || StartsWithUpper(rest, "INTERSECT") ||
        StartsWithUpper(rest, "EXCEPT"))
      return true;
  }
  return false;
}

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
  m_checkpointer = std::make_unique<Checkpointer>(utf8Path);
  sqlite3_wal_hook(m_db, &Connection::OnWalCommit, this);  // replaces SQLite's own checkpoints
  return true;
}

void Connection::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  CloseLocked();
}

int Connection::OnWalCommit(void* self, sqlite3* db, const char* /*name*/, int frames) {
  if (frames >= kWriterCheckpointFrames) {
    // The writer copies the log and starts it over itself, once the copier
    // thread lets go of it: the log then stays bounded however busy this
    // writer keeps that thread.
    for (int tries = 0; tries < kWriterCheckpointTries; ++tries) {
      if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_BUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (frames >= kCheckpointFrames) {
    static_cast<Connection*>(self)->m_checkpointer->Request();
  }
  return SQLITE_OK;
}

void Connection::KeepReading() {
  auto now = std::chrono::steady_clock::now();
  if (m_reading && (g_writes != m_readWrites || now - m_readSince > kMaxReadAge)) EndRead();
  if (m_reading) return;
  m_readWrites = g_writes;
  if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
    m_reading = true;
    m_readSince = now;
  }
}

void Connection::EndRead() {
  if (!m_reading) return;
  m_reading = false;
  sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
}

void Connection::CloseLocked() {
  if (!m_db) return;
  EndRead();
  m_checkpointer.reset();  // its connection goes first, so that the close removes the log
  FinalizeAll();
  sqlite3_close(m_db);
  m_db = nullptr;
}

bool Connection::Execute(const std::string& utf8Sql) { return Run(utf8Sql, Want::Done); }

bool Connection::HasRow(const std::string& utf8Sql) { return Run(utf8Sql, Want::Row); }

sqlite3_stmt* Connection::PrepareOne(const std::string& text) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(m_db, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         &tail) != SQLITE_OK ||
      !stmt || (tail && !IsBlank(tail, text.c_str() + text.size()))) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

void Connection::FinalizeAll() {
  for (auto& entry : m_statements) {
    if (entry.second.lookup != entry.second.statement) sqlite3_finalize(entry.second.lookup);
    sqlite3_finalize(entry.second.statement);
  }
  m_statements.clear();
}

const Connection::Statements* Connection::Prepared(const std::string& shape) {
  if (auto it = m_statements.find(shape); it != m_statements.end()) return &it->second;
  Statements made;
  made.statement = PrepareOne(shape);
  if (!made.statement) return nullptr;
  made.lookup = made.statement;
  // A lookup only asks whether a row comes back. "SELECT * FROM" of one plain
  // query finds the same rows as "SELECT 1 FROM", which is answered from an index
  // without copying the row's values; compounds (whose parts must agree in their
  // columns) keep their text.
  if (IsSelectAll(shape) && !HasCompound(shape)) {
    if (sqlite3_stmt* probe = PrepareOne("SELECT 1" + shape.substr(8))) made.lookup = probe;
  }
  if (m_statements.size() >= kMaxStatements) FinalizeAll();
  return &m_statements.emplace(shape, made).first->second;
}

bool Connection::Run(const std::string& utf8Sql, Want want) {
  if (utf8Sql.size() > static_cast<size_t>(INT_MAX)) return false;
  // The text is taken apart before the lock, so that threads sending large
  // inserts split them while another one writes.
  StatementShape shape;
  shape.Split(utf8Sql);
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_db) return false;
  const Statements* prepared = nullptr;
  if (shape.values.size() <= static_cast<size_t>(sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1)))
    prepared = Prepared(shape.text);
  if (!prepared) {
    EndRead();
    bool ok = RunText(utf8Sql, want);
    ++g_writes;  // it may have written
    return ok;
  }
  sqlite3_stmt* stmt = want == Want::Row ? prepared->lookup : prepared->statement;
  bool lookup = want == Want::Row && sqlite3_stmt_readonly(stmt);
  if (lookup) {
    KeepReading();
  } else {
    EndRead();
  }
  for (size_t i = 0; i < shape.values.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), shape.values[i].data(),
                      static_cast<int>(shape.values[i].size()), SQLITE_STATIC);
  }
  bool ok = StepToEnd(stmt, want == Want::Row);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);  // the values belong to this call
  if (!lookup) {
    ++g_writes;
  } else if (int rc = sqlite3_errcode(m_db); rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    EndRead();  // a failed read leaves no transaction behind
  }
  return ok;
}

bool Connection::RunText(const std::string& utf8Sql, Want want) {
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
  bool ok = StepToEnd(stmt, want == Want::Row);
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace dbm
