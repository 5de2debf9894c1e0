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
  idleEvent.Set();
}

CItemWorkerPool::CItemWorkerPool(int threads) {
  const int count = std::clamp(threads, 1, int(kThreadCount));
  for (int i = 0; i < count; ++i) m_idleEvents.push_back(&m_slots[i].idleEvent);
}

CItemWorkerPool::~CItemWorkerPool() {
  msg::WaitForAll(m_idleEvents, msg::kInfinite);
  for (size_t i = 0; i < m_idleEvents.size(); ++i) m_slots[i].Reset();
}

ST_ITEM_WORKER_SLOT* CItemWorkerPool::TakeIdleSlot(uint32_t timeoutMs) {
  const int index = msg::WaitForAny(m_idleEvents, timeoutMs);
  if (index < 0 || size_t(index) >= m_idleEvents.size()) return nullptr;
  ST_ITEM_WORKER_SLOT* slot = &m_slots[index];
  slot->Reset();
  return slot;
}

bool CItemWorkerPool::WaitAllIdle(uint32_t timeoutMs) {
  if (!msg::WaitForAll(m_idleEvents, timeoutMs)) return false;
  for (size_t i = 0; i < m_idleEvents.size(); ++i) m_slots[i].Reset();
  return true;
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
      if (slot.targetSession->ImportEmlFile(slot.itemPath, slot.identityText, slot.errorText)) return true;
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

uint32_t ImportItemThreadProc(ST_ITEM_WORKER_SLOT* slot) {
  const bool ok = ImportWithRetries(*slot);
  RecordItemResult(*slot->logLock, slot->itemPath, ok, slot->errorText);
  // Last step: from here on the export thread may reuse the slot.
  slot->idleEvent.Set();
  return 0;
}

bool StartItemThread(ST_ITEM_WORKER_SLOT* slot) {
  try {
    msg::WorkerThread::StartDetached([slot] { return ImportItemThreadProc(slot); });
    return true;
  } catch (...) {
    RecordItemResult(*slot->logLock, slot->itemPath, false, L"The item thread could not be started.");
    slot->idleEvent.Set();
    return false;
  }
}
