#include "mapi/sqlite/WalCheckpointer.h"

#include <sqlite3.h>

namespace mapi::sqlite {

void WalCheckpointer::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    // A copy under way ends at its next page: the store's close copies the rest.
    if (db_) sqlite3_interrupt(db_);
    thread.swap(thread_);
  }
  changed_.notify_one();
  if (thread.joinable()) thread.join();
}

void WalCheckpointer::Request() {
  std::lock_guard<std::mutex> guard(lock_);
  if (stop_) return;
  pending_ = true;
  try {
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  } catch (...) {
    // No thread: the writer's own checkpoint, once the log is long, keeps it bounded.
  }
  changed_.notify_one();
}

void WalCheckpointer::Loop() {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE: a store file gone meanwhile is not made anew.
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);  // accepts null
    return;
  }
  // A connection finds the log when it first reads; until then a checkpoint
  // takes the file for one without a log and copies nothing.
  sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  std::unique_lock<std::mutex> guard(lock_);
  db_ = db;
  for (;;) {
    changed_.wait(guard, [this] { return pending_ || stop_; });
    if (stop_) break;
    pending_ = false;
    guard.unlock();
    // Passive: it copies what no reader still needs and never blocks the writer.
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    guard.lock();
  }
  db_ = nullptr;
  guard.unlock();
  sqlite3_close(db);
}

}  // namespace mapi::sqlite
