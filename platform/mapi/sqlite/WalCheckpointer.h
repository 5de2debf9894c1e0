#pragma once
// Copies a store's write-ahead log back into its file on a thread of its own,
// through a connection of its own: SQLite lets such a checkpoint run beside the
// writer, so the saves never wait for the copy and its flushes.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace mapi::sqlite {

class WalCheckpointer {
 public:
  explicit WalCheckpointer(std::string utf8Path) : path_(std::move(utf8Path)) {}
  // Ends the thread after the checkpoint it may be running, and closes its connection.
  ~WalCheckpointer() { Stop(); }
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Asks for a checkpoint soon; the thread starts with the first request.
  void Request();
  // As the destructor; later requests are ignored.
  void Stop();
  // Ends the thread once the copy under way is done, so that the store's close
  // has only the rest to copy; later requests are ignored.
  void Finish();

 private:
  void Loop();
  void End(bool interrupt);

  static constexpr int kRestartWaitMs = 200;
  // Pages of the log from which a copy is followed by starting it over: each
  // start-over holds the writer up for a flush, so not too often. A shorter
  // log is removed by the store's close.
  static constexpr int kStartOverFrom = 8000;
  static constexpr int kRestartTries = 10;
  // Rounds of flushing and copying at most before a start-over, and the length
  // of a round after which it has little left to do.
  static constexpr int kCatchUpRounds = 6;
  static constexpr std::chrono::milliseconds kShortRound{4};

  std::string path_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
  sqlite3* db_ = nullptr;  // the thread's connection while it is open
};

}  // namespace mapi::sqlite
