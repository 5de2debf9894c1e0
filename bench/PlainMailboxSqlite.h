#pragma once
// The baseline of the mailbox-store benchmarks: a plain SQLite program with the
// store's settings (write-ahead log, normal sync, full auto-vacuum) and its
// tables and indexes, one transaction per item, its statements prepared once
// and one connection shared behind a lock.
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct PlainProp {
  int64_t propId = 0;
  int64_t type = 0;
  std::string text;  // UTF-8, for a text property
  int64_t number = 0;
  bool isText = false;
};

class PlainMailboxSqlite {
 public:
  explicit PlainMailboxSqlite(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db_,
                 "PRAGMA auto_vacuum=FULL;"
                 "CREATE TABLE folders(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, name TEXT NOT NULL,"
                 " class TEXT NOT NULL, hidden INTEGER NOT NULL DEFAULT 0, role INTEGER NOT NULL DEFAULT 0);"
                 "CREATE INDEX folders_parent ON folders(parent_id);"
                 "CREATE TABLE items(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL, size INTEGER NOT NULL);"
                 "CREATE INDEX items_folder ON items(folder_id);"
                 "CREATE TABLE props(item_id INTEGER NOT NULL, part INTEGER NOT NULL, num INTEGER NOT NULL,"
                 " prop_id INTEGER NOT NULL, type INTEGER NOT NULL, value,"
                 " PRIMARY KEY(item_id, part, num, prop_id)) WITHOUT ROWID;"
                 // The store's lookup index of message ids and named-property texts.
                 "CREATE INDEX props_lookup ON props(prop_id, value) WHERE part = 0 AND num = 0"
                 " AND type IN (30, 31) AND (prop_id = 4149 OR prop_id >= 32768);"
                 "INSERT INTO folders(parent_id, name, class) VALUES(0, 'Inbox', 'IPF.Note');"
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO items(folder_id, size) VALUES(1, ?1)", -1, &item_, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO props(item_id, part, num, prop_id, type, value) VALUES(?1, 0, 0, ?2, ?3, ?4)",
                       -1, &prop_, nullptr);
  }
  ~PlainMailboxSqlite() {
    sqlite3_finalize(item_);
    sqlite3_finalize(prop_);
    sqlite3_close(db_);
  }
  PlainMailboxSqlite(const PlainMailboxSqlite&) = delete;
  PlainMailboxSqlite& operator=(const PlainMailboxSqlite&) = delete;

  // The props in ascending id order, as the store keeps them.
  void Save(int64_t size, const std::vector<PlainProp>& props) {
    std::lock_guard<std::mutex> guard(lock_);
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(item_, 1, size);
    sqlite3_step(item_);
    sqlite3_reset(item_);
    int64_t id = sqlite3_last_insert_rowid(db_);
    for (const PlainProp& p : props) {
      sqlite3_bind_int64(prop_, 1, id);
      sqlite3_bind_int64(prop_, 2, p.propId);
      sqlite3_bind_int64(prop_, 3, p.type);
      if (p.isText)
        sqlite3_bind_text(prop_, 4, p.text.data(), int(p.text.size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_int64(prop_, 4, p.number);
      sqlite3_step(prop_);
      sqlite3_reset(prop_);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* item_ = nullptr;
  sqlite3_stmt* prop_ = nullptr;
};
