#include "engine/PstImportAhead.h"

#include <algorithm>

#include "eml/FileSystemUtils.h"
#include "engine/TargetFolderWriter.h"

namespace {

com::DispatchDriver ReadImportedItem(const com::DispatchDriver& folder, const std::wstring& path, bool& prepared,
                                     std::wstring& error) {
  com::DispatchDriver item = CTargetFolderWriter::NewImportedItem(folder, path, error);
  prepared = !item.IsEmpty() && CTargetFolderWriter::PrepareImportedItem(item, path, error);
  return item;
}

}  // namespace

CPstImportAhead::CPstImportAhead(unsigned threads, int64_t budgetBytes, Reader reader)
    : m_threadLimit(std::max(threads, 1u)),
      m_reader(reader ? std::move(reader) : Reader(ReadImportedItem)),
      m_budget(budgetBytes) {}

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
  // The size is what the read is charged before it begins.
  if (job->read) job->bytes = std::max<int64_t>(GetFileSize64(path), 0);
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
  taken.charged = job->charged ? job->bytes : -1;
  return true;
}

void CPstImportAhead::Release(Taken& taken) {
  if (taken.charged < 0) return;
  m_budget.Release(taken.charged);
  taken.charged = -1;
  // A thread that found no room did so under the lock and waits by now.
  { std::lock_guard<std::mutex> guard(m_lock); }
  m_work.notify_all();
}

void CPstImportAhead::Wait() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_done.wait(guard, [this] { return m_reading == 0; });
  // Nothing more is read into the folder that is about to change.
  for (size_t i = m_next; i < m_jobs.size(); ++i) {
    Job& job = *m_jobs[i];
    if (job.done) continue;
    job.read = false;
    job.done = true;
  }
  m_next = m_jobs.size();
  m_done.notify_all();
}

void CPstImportAhead::Loop() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    // The next job is begun once its file fits in the budget; the jobs after
    // it wait their turn, so room freed always goes to the oldest.
    m_work.wait(guard, [this] {
      if (m_stop) return true;
      if (m_next >= m_jobs.size()) return false;
      Job& next = *m_jobs[m_next];
      if (next.done) return true;
      next.charged = m_budget.TryCharge(next.bytes);
      return next.charged;
    });
    if (m_stop) return;
    // The owner pops only jobs that are done, so this one stays while it is read.
    Job& job = *m_jobs[m_next++];
    if (job.done) continue;
    ++m_reading;
    guard.unlock();
    std::wstring error;
    com::DispatchDriver item;
    bool prepared = false;
    try {
      item = m_reader(job.folder, job.path, prepared, error);
    } catch (...) {
      error = L"The item could not be exported: unexpected failure.";
      item = com::DispatchDriver();
      prepared = false;
    }
    guard.lock();
    job.item = std::move(item);
    job.prepared = prepared;
    job.error = std::move(error);
    job.done = true;
    --m_reading;
    m_done.notify_all();
  }
}
