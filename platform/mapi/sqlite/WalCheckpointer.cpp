#include "mapi/sqlite/WalCheckpointer.h"

#include <sqlite3.h>

#include "mapi/Sqlite.h"

namespace mapi::sqlite {

void WalCheckpointer::Stop() { End(true); }

void WalCheckpointer::Finish() { End(false); }

void WalCheckpointer::End(bool interrupt) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    // A copy under way ends at its next page: the store's close copies the rest.
    if (interrupt && db_) sqlite3_interrupt(db_);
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
  SetBusyWait(db, kRestartWaitMs);  // how long a start-over waits for the writer; a passive copy never waits
  std::unique_lock<std::mutex> guard(lock_);
  db_ = db;
  int busy = 0;
  for (;;) {
    changed_.wait(guard, [this] { return pending_ || stop_; });
    if (stop_) break;
    pending_ = false;
    guard.unlock();
    // Passive: it copies what no reader still needs and never blocks the writer.
    int logged = 0;
    bool retry = false;
    if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, nullptr) == SQLITE_OK &&
        logged >= kStartOverFrom) {
      // The writer starts the log over only when it begins while all of it has
      // been copied; item threads commit one right after the other, and the log
      // would grow for as long as they do. So the log is started over here,
      // between two commits: the next one waits while the pages written during
      // the copy are copied too. When a writer or reader holds it up, it tries
      // again a few times to catch the writer's next pause.
      if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_BUSY &&
          ++busy <= kRestartTries)
        retry = true;
    }
    if (!retry) busy = 0;
    guard.lock();
    if (retry) pending_ = true;
  }
  db_ = nullptr;
  guard.unlock();
  sqlite3_close(db);
}

}  // namespace mapi::sqlite
