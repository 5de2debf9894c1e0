#pragma once
// Copies a database's write-ahead log back into the database on a thread of its
// own, through a connection of its own, so that writers never wait for the copy
// and its flushes. SQLite lets such a checkpoint run beside a writer.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dbm {

class Checkpointer {
 public:
  explicit Checkpointer(std::string utf8Path) : m_path(std::move(utf8Path)) {}
  // Ends the thread after the checkpoint it may be running.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Asks for a checkpoint soon; the thread starts with the first request.
  void Request();

 private:
  void Loop();

  static constexpr int kRestartWaitMs = 200;
  static constexpr int kRestartAbove = 8000;  // pages of the log
  static constexpr int kRestartTries = 10;

  std::string m_path;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_pending = false;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace dbm
