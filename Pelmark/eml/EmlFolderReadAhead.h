#pragma once
// Reads the entries of a folder listing on a few worker threads, ahead of the
// one thread that takes them in listing order (and that reads the next entry
// itself rather than wait). Workers run at most a window of entries ahead of
// it, so memory stays bounded however large the folder.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eml/EmlHeaderReader.h"
#include "eml/EmlItemSummary.h"

class CEmlFolderReadAhead {
 public:
  // Builds the summary of the entry with the worker's own reader; false when
  // the entry gives no item. Runs on a worker; what it throws is kept for
  // the taker.
  using ReadEntry =
      std::function<bool(CEmlHeaderReader& reader, size_t index, ST_EML_ITEM_SUMMARY& summary)>;

  enum class Entry {
    None,     // no item
    Item,     // the summary is ready
    Stopped,  // the workers stopped before reading the entry
  };

  // Starts up to workerCount threads over the entries [0, count). Workers and
  // their reads poll stopState: a pause holds them, a stop ends them. Fewer
  // threads (none at all) start when the system refuses more.
  CEmlFolderReadAhead(size_t count, ReadEntry read, const std::atomic<int>& stopState,
                      unsigned workerCount, size_t window);
  CEmlFolderReadAhead(const CEmlFolderReadAhead&) = delete;
  CEmlFolderReadAhead& operator=(const CEmlFolderReadAhead&) = delete;
  // Ends the workers and waits for them; one that is paused mid-read ends
  // when the pause does.
  ~CEmlFolderReadAhead();

  size_t WorkerCount() const { return m_threads.size(); }

  // Waits for the entry's result. Every entry must be taken, each once and in
  // order; the summary is the taker's to move from until the next call.
  // Rethrows what reading the entry threw.
  Entry Take(size_t index, ST_EML_ITEM_SUMMARY*& summary);

 private:
  enum class SlotState : char { Empty, None, Item, Stopped };
  struct Slot {
    ST_EML_ITEM_SUMMARY summary;
    std::exception_ptr failure;
    // Empty until the worker that claimed the entry publishes it; the taker
    // empties it again once done with the entry.
    std::atomic<SlotState> state{SlotState::Empty};
  };
  static constexpr size_t kNoEntry = static_cast<size_t>(-1);

  void Work();
  // Reads the claimed entry into its slot and publishes it.
  SlotState ReadClaimed(CEmlHeaderReader& reader, size_t index);
  // Waits until the entry's slot is free; false when the taker is done.
  bool WaitForRoom(size_t index);
  void WakeTaker();
  void WakeWorkers();

  const size_t m_count;
  const ReadEntry m_read;
  const std::atomic<int>& m_stopState;
  const size_t m_window;
  // The slot of entry i is i % window. The claiming worker writes it between
  // finding room for i and publishing its state; the taker reads it between
  // seeing the state and its next Take. The state and m_taken order the two.
  std::unique_ptr<Slot[]> m_slots;
  std::unique_ptr<CEmlHeaderReader> m_takerReader;  // for the entries the taker reads itself

  std::atomic<size_t> m_next{0};            // the next entry to claim
  std::atomic<size_t> m_taken{0};           // the slots of entries before it are free
  std::atomic<size_t> m_wanted{kNoEntry};   // the entry whose publishing wakes the taker
  std::atomic<int> m_live{0};               // workers that may still publish entries
  std::atomic<int> m_waitingWorkers{0};
  std::atomic<bool> m_stopped{false};  // a worker saw the stop: no more entries are read
  std::atomic<bool> m_end{false};      // the taker is done
  // Only for sleeping: the hot path takes no lock.
  std::mutex m_mutex;
  std::condition_variable m_room;    // workers wait for free slots
  std::condition_variable m_result;  // the taker waits for entries
  std::vector<std::thread> m_threads;
};
