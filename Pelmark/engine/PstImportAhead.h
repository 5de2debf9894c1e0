#pragma once
// Reads the next EML files of a PST export into new items on a few threads of
// their own while the saving thread saves the items before them: one thread
// parses slower than one saves. The items get their sent flag and identity
// stamp there too (the path is the identity), so that the saving thread only
// saves. The items wait, unsaved, in the order their files came, and the
// saving thread takes them in that order. Items whose file is not to be read
// (the log decides them, or no folder is open) keep their place in the line
// all the same. A file is charged to the byte budget before its read begins
// and released once its item is saved: reads start in the line's order, so
// the oldest item always finds room once those before it are saved.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "com/DispatchDriver.h"
#include "engine/ByteBudget.h"

class CPstImportAhead {
 public:
  // Items queued at most: the saving thread takes the oldest before it queues
  // more, so an item is saved soon after it was handed over. The window is
  // wide enough that a few slow reads (large attachments) do not hold the
  // saving thread up; what the items hold is bounded by the byte budget.
  static constexpr size_t kWindow = 128;
  // What the files read and not yet saved may come to: hundreds of ordinary
  // mails, and a large one read while the one before it is saved.
  static constexpr int64_t kBudgetBytes = 64 << 20;

  // Reads the file at `path` into a new item of `folder`, with its sent flag
  // and stamp set when `prepared`; an empty item with `error` when it fails.
  using Reader = std::function<com::DispatchDriver(const com::DispatchDriver& folder, const std::wstring& path,
                                                   bool& prepared, std::wstring& error)>;

  // threads: how many may read at once (at least 1); they start as the first
  // reads are queued. budgetBytes: what the files read and not yet saved may
  // come to. reader: the import's own read when empty.
  explicit CPstImportAhead(unsigned threads = DefaultThreads(), int64_t budgetBytes = kBudgetBytes,
                           Reader reader = {});
  // Waits for the reads under way and ends the threads; items never taken are
  // released unsaved.
  ~CPstImportAhead();
  CPstImportAhead(const CPstImportAhead&) = delete;
  CPstImportAhead& operator=(const CPstImportAhead&) = delete;

  // The machine's cores but the saving thread's and one for the rest of the
  // program, at least 1.
  static unsigned DefaultThreads();

  // Queues the item of `path`: its file is read into a new item of `folder`
  // when `read` is set and a thread can be had. `note` is the caller's, handed
  // back with the item. Never waits; the caller keeps to the window with Full
  // and Take.
  void Queue(const com::DispatchDriver& folder, const std::wstring& path, bool read, int note);
  // Items queued and not yet taken.
  size_t Count() const { return m_count; }
  // Whether the window is full: the caller takes the oldest before it queues more.
  bool Full() const { return m_count >= kWindow; }
  // Whether the oldest item can be taken without waiting.
  bool OldestReady();
  // Whether an item of `path` is queued.
  bool Holds(const std::wstring& path) const;
  // The paths of the (at most `most`) oldest queued items whose files are read.
  std::vector<std::wstring> ReadPaths(size_t most) const;

  // The oldest item, once its read has ended. Its file stays charged to the
  // budget until the taker hands it back with Release, once the item is saved
  // and let go.
  struct Taken {
    std::wstring path;
    com::DispatchDriver folder;  // the folder its read went into
    bool read = false;           // false: its file was not read
    com::DispatchDriver item;    // empty when the read failed, with its error in callError
    bool prepared = false;       // the item's sent flag and identity stamp are set
    std::wstring callError;
    int note = 0;
    int64_t charged = -1;  // bytes charged to the budget for it; -1: none
  };
  // Waits for the oldest item's read and hands the item over; false when
  // nothing is queued.
  bool Take(Taken& taken);
  // Gives the budget back what the taken item was charged.
  void Release(Taken& taken);
  // Waits for the reads under way to end, and leaves the items not yet begun
  // unread, so that the session may change under the items (their taker then
  // reads them again).
  void Wait();

 private:
  struct Job {
    std::wstring path;
    com::DispatchDriver folder;
    bool read = false;  // under m_lock once queued
    int note = 0;
    bool done = false;  // under m_lock
    int64_t bytes = 0;  // the file's size when it was queued
    bool charged = false;  // under m_lock
    com::DispatchDriver item;
    bool prepared = false;
    std::wstring error;
  };
  void Loop();
  // Starts a thread unless all are running; false when none can be had.
  bool EnsureThread();

  const unsigned m_threadLimit;
  const Reader m_reader;
  size_t m_count = 0;  // the owner's count of m_jobs, read without the lock
  // The owner's count of queued items per path: the owner alone queues and takes.
  std::unordered_map<std::wstring, size_t> m_paths;
  std::vector<std::thread> m_threads;  // the owner's

  mutable std::mutex m_lock;
  std::condition_variable m_work;  // a job to read, room in the budget, or the stop
  std::condition_variable m_done;  // a read has ended
  std::deque<std::unique_ptr<Job>> m_jobs;  // oldest first; the owner pushes and pops
  size_t m_next = 0;  // index of the first job no thread has taken yet
  size_t m_reading = 0;  // jobs taken by a thread and not yet done
  // The files being read and read, until their items are saved; charged
  // under m_lock, in the order of the jobs.
  CByteBudget m_budget;
  bool m_stop = false;
};
