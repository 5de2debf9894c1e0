#include "Checkpointer.h"

#include <sqlite3.h>

namespace dbm {

Checkpointer::~Checkpointer() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void Checkpointer::Request() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_stop) return;
  m_pending = true;
  try {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
  } catch (...) {
    // No thread: the log then waits for the next request or the close.
  }
  m_changed.notify_one();
}

void Checkpointer::Loop() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  // A connection that has read nothing yet does not know the file keeps a log,
  // and its checkpoints copy nothing: one read first.
  sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, kRestartWaitMs);  // passive copies never wait
  std::unique_lock<std::mutex> guard(m_lock);
  int busy = 0;
  for (;;) {
    m_changed.wait(guard, [this] { return m_pending || m_stop; });
    if (m_stop) break;
    m_pending = false;
    guard.unlock();
    // Passive: it copies what no reader still needs and never blocks a writer.
    int logged = 0, copied = 0;
    bool retry = false;
    if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) == SQLITE_OK &&
        logged > 0 && (copied == logged || logged >= kRestartAbove)) {
      // Left to the writers, the log starts over only when one begins while no
      // copy is under way; a busy writer keeps this thread copying and the log
      // would grow without end. So it is started over here, between two commits
      // (the next one waits while the rest is copied). When a writer or reader
      // holds it up, it tries again a few times to catch the writer's next pause.
      if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_BUSY &&
          ++busy <= kRestartTries) {
        retry = true;
      }
    }
    if (!retry) busy = 0;
    guard.lock();
    if (retry) m_pending = true;
  }
  guard.unlock();
  sqlite3_close(db);
}

}  // namespace dbm
