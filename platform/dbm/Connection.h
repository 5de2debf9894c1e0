#pragma once
// One open item-log database: a SQLite connection used by one caller at a time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Checkpointer.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dbm {

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Creates or opens the file and makes sure the item-log table and its indexes
  // exist. False (and nothing open) when the file cannot be opened or is no database.
  bool Open(const std::string& utf8Path);
  // Closes the database; later calls answer false.
  void Close();
  const std::string& Path() const { return m_path; }

  // Runs the one statement of sql to its end. A text holding more than one
  // statement is refused before anything runs.
  bool Execute(const std::string& utf8Sql);
  // Runs the one query of sql; true when it returns a row.
  bool HasRow(const std::string& utf8Sql);

 private:
  enum class Want { Done, Row };
  bool Run(const std::string& utf8Sql, Want want);
  // A shape's prepared statements: the statement itself, and what a lookup runs
  // (the same, or one that selects no columns where that finds the same rows).
  struct Statements {
    sqlite3_stmt* statement = nullptr;
    sqlite3_stmt* lookup = nullptr;
  };
  // The prepared statements of a shape, from the cache or made now; none when the
  // shape is no single statement SQLite accepts.
  const Statements* Prepared(const std::string& shape);
  sqlite3_stmt* PrepareOne(const std::string& text);
  void FinalizeAll();
  // Runs the text as it stands, for the rare text whose shape SQLite refuses.
  bool RunText(const std::string& utf8Sql, Want want);
  // Lookups share one read transaction while nothing was written in this process
  // since it began and it is younger than a tenth of a second (so that another
  // process's rows show at most that late): each read transaction of its own
  // would cost the file's locks every time.
  void KeepReading();
  void EndRead();
  static int OnWalCommit(void* self, sqlite3* db, const char* name, int frames);
  void CloseLocked();

  std::mutex m_lock;  // one statement at a time on this connection
  sqlite3* m_db = nullptr;
  std::string m_path;
  std::unordered_map<std::string, Statements> m_statements;  // by shape
  std::unique_ptr<Checkpointer> m_checkpointer;
  bool m_reading = false;
  uint64_t m_readWrites = 0;  // the process's write count when the read began
  std::chrono::steady_clock::time_point m_readSince;
};

}  // namespace dbm
