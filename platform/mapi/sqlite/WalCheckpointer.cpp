#include "mapi/sqlite/WalCheckpointer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>

#include "mapi/Sqlite.h"

namespace mapi::sqlite {

namespace {

// A passive copy, then the store file's pages that it wrote flushed here, where
// no writer waits: a copy leaves that flush to the start-over or the close,
// which hold the writer up meanwhile.
bool CopyAndFlush(sqlite3* db, int file, int* logged, int* copied) {
  if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, logged, copied) != SQLITE_OK) return false;
  if (file >= 0) ::fdatasync(file);
  return true;
}

}  // namespace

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
  // The store file, flushed through a descriptor of its own.
  const int file = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  std::unique_lock<std::mutex> guard(lock_);
  db_ = db;
  int busy = 0;
  for (;;) {
    changed_.wait(guard, [this] { return pending_ || stop_; });
    if (stop_) break;
    pending_ = false;
    guard.unlock();
    // Passive: it copies what no reader still needs and never blocks the writer.
    int logged = 0, copied = 0;
    bool retry = false;
    bool startOver = CopyAndFlush(db, file, &logged, &copied) && logged >= kStartOverFrom;
    // A start-over holds the writer up while it copies what came in since the
    // last copy and flushes it, tens of milliseconds after a long copy. Rounds
    // of copying what came in meanwhile, each shorter than the one before,
    // leave it little to do.
    const auto stopping = [this] {
      std::lock_guard<std::mutex> stopGuard(lock_);
      return stop_;
    };
    for (int round = 0; startOver && round < kCatchUpRounds && !stopping(); ++round) {
      const auto start = std::chrono::steady_clock::now();
      const int copiedBefore = copied;
      if (!CopyAndFlush(db, file, &logged, &copied)) break;
      if (logged < copiedBefore) startOver = false;  // the writer started the log over itself
      if (std::chrono::steady_clock::now() - start < kShortRound) break;
    }
    if (startOver) {
      // The writer starts the log over only when it begins while all of it has
      // been copied; item threads commit one right after the other, and the log
      // would grow for as long as they do. So the log is started over here,
      // between two commits: the next one waits while the pages written during
      // the last round are copied too. When a writer or reader holds it up, it
      // tries again a few times to catch the writer's next pause.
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
  if (file >= 0) ::close(file);
  sqlite3_close(db);
}

}  // namespace mapi::sqlite
