#include "engine/PstImportAhead.h"

#include <algorithm>

#include "eml/FileSystemUtils.h"
#include "engine/TargetFolderWriter.h"

CPstImportAhead::CPstImportAhead(unsigned threads) : m_threadLimit(std::max(threads, 1u)) {}

CPstImportAhead::~CPstImportAhead() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_work.notify_all();
  for (std::thread& thread : m_threads) thread.join();
  // Items never taken are released here, unsaved.
  m_jobs.clear();
}

unsigned CPstImportAhead::DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 3 ? cores - 2 : 1;
}

bool CPstImportAhead::EnsureThread() {
  if (m_threads.size() < m_threadLimit) {
    try {
      m_threads.emplace_back([this] { Loop(); });
    } catch (...) {
      // The threads that run read on; none at all leaves the reads to the taker.
    }
  }
  return !m_threads.empty();
}

void CPstImportAhead::Queue(const com::DispatchDriver& folder, const std::wstring& path, bool read, int note) {
  auto job = std::make_unique<Job>();
  job->path = path;
  job->folder = folder;
  job->note = note;
  job->read = read && !folder.IsEmpty() && EnsureThread();
  job->done = !job->read;
  const bool wake = job->read;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_jobs.push_back(std::move(job));
  }
  ++m_count;
  ++m_paths[path];
  if (wake) m_work.notify_one();
}

bool CPstImportAhead::OldestReady() {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_jobs.empty() && m_jobs.front()->done;
}

bool CPstImportAhead::Full() const {
  if (m_count >= kWindow) return true;
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bytesRead >= kWindowBytes;
}

bool CPstImportAhead::Holds(const std::wstring& path) const { return m_paths.count(path) != 0; }

std::vector<std::wstring> CPstImportAhead::ReadPaths(size_t most) const {
  std::vector<std::wstring> paths;
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto job = m_jobs.begin(); job != m_jobs.end() && paths.size() < most; ++job)
    if ((*job)->read) paths.push_back((*job)->path);
  return paths;
}

bool CPstImportAhead::Take(Taken& taken) {
  std::unique_ptr<Job> job;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_jobs.empty()) return false;
    Job& oldest = *m_jobs.front();
    m_done.wait(guard, [&] { return oldest.done; });
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_bytesRead -= job->bytes;
    // A job that was never to be read may still lie ahead of the threads.
    if (m_next > 0) --m_next;
  }
  --m_count;
  if (auto it = m_paths.find(job->path); it != m_paths.end() && --it->second == 0) m_paths.erase(it);
  taken.path = std::move(job->path);
  taken.folder = std::move(job->folder);
  taken.read = job->read;
  taken.item = std::move(job->item);
  taken.prepared = job->prepared;
  taken.callError = std::move(job->error);
  taken.note = job->note;
  return true;
}

void CPstImportAhead::Wait() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_done.wait(guard, [this] {
    return std::all_of(m_jobs.begin(), m_jobs.end(), [](const std::unique_ptr<Job>& job) { return job->done; });
  });
}

void CPstImportAhead::Loop() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_work.wait(guard, [this] { return m_stop || m_next < m_jobs.size(); });
    if (m_stop) return;
    // The owner pops only jobs that are done, so this one stays while it is read.
    Job& job = *m_jobs[m_next++];
    if (job.done) continue;
    guard.unlock();
    std::wstring error;
    com::DispatchDriver item;
    bool prepared = false;
    int64_t bytes = 0;
    try {
      item = CTargetFolderWriter::NewImportedItem(job.folder, job.path, error);
      if (!item.IsEmpty()) prepared = CTargetFolderWriter::PrepareImportedItem(item, job.path, error);
      bytes = std::max<int64_t>(GetFileSize64(job.path), 0);
    } catch (...) {
      error = L"The item could not be exported: unexpected failure.";
      item = com::DispatchDriver();
      prepared = false;
    }
    guard.lock();
    job.item = std::move(item);
    job.prepared = prepared;
    job.error = std::move(error);
    job.bytes = bytes;
    m_bytesRead += bytes;
    job.done = true;
    m_done.notify_all();
  }
}
