#pragma once
// A thin owner of an SQLite connection and its statements. Failures throw
// MapiError with the operation given at construction and SQLite's message.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mapi {

// A connection that meets a lock waits up to timeoutMs for it, polling finely at first.
void SetBusyWait(sqlite3* db, int timeoutMs);

class SqliteDb {
 public:
  SqliteDb() = default;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  // Opens (or, with create, creates) the file; throws MapiError(operation, failCode).
  void Open(const std::wstring& path, bool create, const std::wstring& operation, uint32_t failCode);
  void Close();
  // Closes for good: every later statement fails with MAPI_E_INVALID_OBJECT and this text.
  void Retire(const std::wstring& why);
  bool IsOpen() const { return db_ != nullptr; }
  // Throws the retirement's error when the connection is closed.
  void RequireOpen(const std::wstring& operation) const;
  sqlite3* Handle() const { return db_; }
  // Runs statements without results.
  void Exec(const char* sql, const std::wstring& operation);
  int64_t LastInsertId() const;
  int Changes() const;
  std::wstring ErrorText() const;

 private:
  friend class SqliteStatement;
  // Statements are prepared once per text and kept between uses: a save runs the
  // same few statements many times, and preparing them would cost more than running them.
  sqlite3_stmt* Acquire(const char* sql, const std::wstring& operation);
  void Release(const char* sql, sqlite3_stmt* stmt);
  void FinalizeIdle();

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  sqlite3* db_ = nullptr;
  std::wstring retired_;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle_;
  size_t idleCount_ = 0;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, const char* sql, const std::wstring& operation);
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  SqliteStatement& Bind(int index, int64_t value);
  SqliteStatement& Bind(int index, double value);
  SqliteStatement& Bind(int index, const std::wstring& text);
  SqliteStatement& BindBlob(int index, const std::string& bytes);
  SqliteStatement& BindNull(int index);
  // Bind without a copy: the bytes must stay until the statement has stepped.
  SqliteStatement& BindTextView(int index, std::string_view utf8);
  SqliteStatement& BindBlobView(int index, std::string_view bytes);
  // True while a row is there; throws on failure.
  bool Step();
  void Reset();

  int ColumnType(int i) const { return sqlite3_column_type(stmt_, i); }
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double Double(int i) const { return sqlite3_column_double(stmt_, i); }
  std::wstring Text(int i) const;
  std::string Blob(int i) const;

 private:
  SqliteDb& db_;
  const char* sql_;
  sqlite3_stmt* stmt_ = nullptr;
  std::wstring operation_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without Commit.
class SqliteTransaction {
 public:
  SqliteTransaction(SqliteDb& db, const std::wstring& operation);
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();
  void Commit();

 private:
  SqliteDb& db_;
  std::wstring operation_;
  bool done_ = false;
};

}  // namespace mapi
