#pragma once
// Reads the next EML files of a PST export into new items on a few threads of
// their own while the saving thread saves the items before them: one thread
// parses slower than one saves. The items get their sent flag and identity
// stamp there too (the path is the identity), so that the saving thread only
// saves. The items wait, unsaved, in the order their files came, and the
// saving thread takes them in that order. Items whose file is not to be read
// (the log decides them, or no folder is open) keep their place in the line
// all the same.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "com/DispatchDriver.h"

class CPstImportAhead {
 public:
  // Items queued at most, and bytes of files read and not taken at most: the
  // saving thread takes the oldest before it queues more, so memory stays at
  // what some parsed items hold whatever the folder's size, and an item is
  // saved soon after it was handed over. The window is wide enough that a few
  // slow reads (large attachments) do not hold the saving thread up.
  static constexpr size_t kWindow = 128;
  static constexpr int64_t kWindowBytes = 64 << 20;

  // threads: how many may read at once (at least 1); they start as the first
  // reads are queued.
  explicit CPstImportAhead(unsigned threads = DefaultThreads());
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
  bool Full() const;
  // Whether the oldest item can be taken without waiting.
  bool OldestReady();
  // Whether an item of `path` is queued.
  bool Holds(const std::wstring& path) const;
  // The paths of the (at most `most`) oldest queued items whose files are read.
  std::vector<std::wstring> ReadPaths(size_t most) const;

  // The oldest item, once its read has ended.
  struct Taken {
    std::wstring path;
    com::DispatchDriver folder;  // the folder its read went into
    bool read = false;           // false: its file was not read
    com::DispatchDriver item;    // empty when the read failed, with its error in callError
    bool prepared = false;       // the item's sent flag and identity stamp are set
    std::wstring callError;
    int note = 0;
  };
  // Waits for the oldest item's read and hands the item over; false when
  // nothing is queued.
  bool Take(Taken& taken);
  // Waits for every queued read to end without taking them, so that the
  // session may change under the items (their taker then reads them again).
  void Wait();

 private:
  struct Job {
    std::wstring path;
    com::DispatchDriver folder;
    bool read = false;
    int note = 0;
    bool done = false;  // under m_lock
    int64_t bytes = 0;  // of the file read, once done
    com::DispatchDriver item;
    bool prepared = false;
    std::wstring error;
  };
  void Loop();
  // Starts a thread unless all are running; false when none can be had.
  bool EnsureThread();

  const unsigned m_threadLimit;
  size_t m_count = 0;  // the owner's count of m_jobs, read without the lock
  // The owner's count of queued items per path: the owner alone queues and takes.
  std::unordered_map<std::wstring, size_t> m_paths;
  std::vector<std::thread> m_threads;  // the owner's

  mutable std::mutex m_lock;
  std::condition_variable m_work;  // a job to read, or the stop
  std::condition_variable m_done;  // a read has ended
  std::deque<std::unique_ptr<Job>> m_jobs;  // oldest first; the owner pushes and pops
  size_t m_next = 0;  // index of the first job no thread has taken yet
  int64_t m_bytesRead = 0;  // of the jobs done and not taken
  bool m_stop = false;
};
