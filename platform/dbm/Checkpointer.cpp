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
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [this] { return m_pending || m_stop; });
    if (m_stop) break;
    m_pending = false;
    guard.unlock();
    // Passive: it copies what no reader still needs and never blocks a writer.
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    guard.lock();
  }
  guard.unlock();
  sqlite3_close(db);
}

}  // namespace dbm
