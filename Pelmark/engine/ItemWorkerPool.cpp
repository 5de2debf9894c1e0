// The item pool and the item thread of mailbox runs.
#include "engine/ItemWorkerPool.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "engine/ExportRunApi.h"
#include "engine/ExportSummary.h"
#include "engine/TargetSession.h"
#include "msg/WorkerThread.h"

void ST_ITEM_WORKER_SLOT::Reset() {
  itemPath.clear();
  errorText.clear();
  identityText.clear();
  targetSession = nullptr;
  try {
    folder.ReleaseDispatch();
  } catch (...) {
    // The driver is empty all the same.
  }
  summary = nullptr;
  report = size_t(-1);
  idleEvent.Set();
}

CItemWorkerPool::CItemWorkerPool(int threads, int64_t budgetBytes) : m_budget(budgetBytes) {
  const int count = std::clamp(threads, 1, int(kThreadCount));
  for (int i = 0; i < count; ++i) m_idleEvents.push_back(&m_slots[i].idleEvent);
  for (ST_ITEM_WORKER_SLOT& slot : m_slots) slot.pool = this;
  // Room for every thread up front: a started thread is never dropped unjoined.
  m_threads.reserve(size_t(count));
}

CItemWorkerPool::~CItemWorkerPool() {
  msg::WaitForAll(m_idleEvents, msg::kInfinite);
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_closing = true;
  }
  m_queueChanged.notify_all();
  m_threads.clear();  // joins them
  for (size_t i = 0; i < m_idleEvents.size(); ++i) m_slots[i].Reset();
}

ST_ITEM_WORKER_SLOT* CItemWorkerPool::TakeIdleSlot(uint32_t timeoutMs, int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  // The bytes first: a slot held while they wait would be idle for nothing.
  if (!m_budget.Charge(bytes, timeoutMs)) return nullptr;
  const int index = msg::WaitForAny(m_idleEvents, timeoutMs);
  if (index < 0 || size_t(index) >= m_idleEvents.size()) {
    m_budget.Release(bytes);
    return nullptr;
  }
  ST_ITEM_WORKER_SLOT* slot = &m_slots[index];
  slot->Reset();
  slot->charged = bytes;
  return slot;
}

void CItemWorkerPool::ReleaseCharge(ST_ITEM_WORKER_SLOT& slot) {
  if (slot.charged < 0) return;
  m_budget.Release(slot.charged);
  slot.charged = -1;
}

bool CItemWorkerPool::WaitAllIdle(uint32_t timeoutMs) {
  if (!msg::WaitForAll(m_idleEvents, timeoutMs)) return false;
  for (size_t i = 0; i < m_idleEvents.size(); ++i) m_slots[i].Reset();
  return true;
}

bool CItemWorkerPool::Queue(ST_ITEM_WORKER_SLOT* slot) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  if (m_closing) return false;
  try {
    m_queue.push_back(slot);
  } catch (...) {
    return false;
  }
  // A thread is started only when the waiting ones cannot take every queued item.
  if (m_queue.size() > size_t(m_waitingThreads) && m_threads.size() < m_idleEvents.size()) {
    try {
      m_threads.push_back(std::make_unique<msg::WorkerThread>([this] {
        ThreadProc();
        return 0u;
      }));
    } catch (...) {
      // With a thread running, the item waits for it; with none, it cannot run.
      if (m_threads.empty()) {
        m_queue.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  m_queueChanged.notify_one();
  return true;
}

void CItemWorkerPool::EndThreads() {
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_closing = true;
  }
  m_queueChanged.notify_all();
}

int CItemWorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> guard(m_queueLock);
  return int(m_threads.size());
}

void CItemWorkerPool::ThreadProc() {
  std::unique_lock<std::mutex> lock(m_queueLock);
  for (;;) {
    ++m_waitingThreads;
    m_queueChanged.wait(lock, [this] { return m_closing || !m_queue.empty(); });
    --m_waitingThreads;
    if (m_queue.empty()) return;  // the pool closes
    ST_ITEM_WORKER_SLOT* slot = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    try {
      ImportItemThreadProc(slot);
    } catch (...) {
      ReleaseCharge(*slot);
      slot->idleEvent.Set();  // the thread stays for the next item
    }
    lock.lock();
  }
}

namespace {

// The import with its retries; true when the item was saved.
bool ImportWithRetries(ST_ITEM_WORKER_SLOT& slot) {
  if (slot.control->IsStopRequested()) return false;
  if (slot.targetSession == nullptr) {
    slot.errorText = L"The target mailbox is not open.";
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      if (slot.folder.IsEmpty() ? slot.targetSession->ImportEmlFile(slot.itemPath, slot.identityText, slot.errorText)
                                : slot.targetSession->GetExportWriter().ImportEmlFile(slot.folder, slot.itemPath,
                                                                                      slot.identityText, slot.errorText))
        return true;
    } catch (...) {
      slot.errorText = L"The item could not be imported: unexpected failure.";
    }
    if (attempt >= kItemImportAttempts || slot.control->IsStopRequested()) return false;
  }
}

}  // namespace

void RecordItemResult(msg::CEventLock& logLock, const std::wstring& path, bool ok, const std::wstring& errorText) {
  std::lock_guard<msg::CEventLock> guard(logLock);
  if (ok) {
    AddExportedItem(path);
    ++g_exportedCount;
  } else {
    AddFailedItem(path, errorText);
  }
}

void RecordItemResult(const ST_ITEM_WORKER_SLOT& slot, bool ok) {
  std::lock_guard<msg::CEventLock> guard(*slot.logLock);
  ST_EXPORT_SUMMARY* summary = g_exportSummary.load();
  // A summary other than the one the slot names has no such report.
  const size_t report = summary == slot.summary ? slot.report : ST_EXPORT_SUMMARY::kNoReport;
  if (ok) {
    if (summary) summary->AddExportedItemTo(report, slot.itemPath);
    ++g_exportedCount;
  } else if (summary) {
    summary->AddFailedItemTo(report, slot.itemPath, slot.errorText);
  }
}

uint32_t ImportItemThreadProc(ST_ITEM_WORKER_SLOT* slot) {
  const bool ok = ImportWithRetries(*slot);
  RecordItemResult(*slot, ok);
  if (slot->pool != nullptr) slot->pool->ReleaseCharge(*slot);
  // Last step: from here on the handing-over thread may reuse the slot.
  slot->idleEvent.Set();
  return 0;
}

bool StartItemThread(ST_ITEM_WORKER_SLOT* slot) {
  if (slot->pool != nullptr && slot->pool->Queue(slot)) return true;
  slot->errorText = L"The item thread could not be started.";
  RecordItemResult(*slot, false);
  if (slot->pool != nullptr) slot->pool->ReleaseCharge(*slot);
  slot->idleEvent.Set();
  return false;
}
