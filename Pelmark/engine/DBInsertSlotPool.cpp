/*
 * Runs INSERT texts on a fixed set of worker threads, where the auto-reset event of a slot tells
 * whether it is free. A caller takes a slot from GetFreeSlot and passes it to StartInsertThread,
 * which clears the event, fills the fields and wakes the thread; InsertRowThreadProc sends the
 * text and signals again. m_lock guards only the flags and the thread start, so the batch fields
 * must not be touched between Run and that signal.
 */
#include "engine/DBInsertSlotPool.h"

#include <span>

#include "engine/DatabaseDll.h"

ST_DB_INSERT_SLOT::ST_DB_INSERT_SLOT() : event(msg::Event::Mode::AutoReset, false) { event.Set(); }

ST_DB_INSERT_SLOT::~ST_DB_INSERT_SLOT() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void ST_DB_INSERT_SLOT::Run() {
  std::lock_guard<std::mutex> guard(m_lock);
  // A thread that cannot start throws here, before m_hasBatch is set, so no batch stays behind in
  // the slot that StartInsertThread frees.
  if (!m_thread.joinable()) m_thread = std::thread([this] { ThreadLoop(); });
  m_hasBatch = true;
  m_changed.notify_one();
}

void ST_DB_INSERT_SLOT::ThreadLoop() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [this] { return m_hasBatch || m_stop; });
    if (!m_hasBatch) return;
    // Cleared before the batch runs: once its event is set, a caller may post the next batch
    // before the lock is retaken, and clearing later would lose that one.
    m_hasBatch = false;
    guard.unlock();
    try {
      InsertRowThreadProc(this);
    } catch (...) {
      event.Set();  // nothing leaves the thread, and the slot must not stay busy
    }
    guard.lock();
  }
}

void ST_DB_INSERT_SLOT::Reset() {
  sqlText.clear();
  databaseName.clear();
  owner = nullptr;
  event.Set();
}

CDBInsertSlotPool::CDBInsertSlotPool() {
  for (int i = 0; i < m_slotCount; ++i) {
    m_slots.push_back(std::make_unique<ST_DB_INSERT_SLOT>());
    m_events.push_back(&m_slots.back()->event);
  }
}

CDBInsertSlotPool::~CDBInsertSlotPool() { WaitAllIdleInfinite(); }

ST_DB_INSERT_SLOT* CDBInsertSlotPool::TryGetFreeSlot() {
  int index = msg::WaitForAny(std::span<msg::Event* const>(m_events), kWaitStepMs);
  if (index < 0 || index >= m_slotCount) return nullptr;
  ST_DB_INSERT_SLOT* slot = m_slots[static_cast<size_t>(index)].get();
  slot->Reset();  // the wait took the signal; the slot stays free until a thread starts
  return slot;
}

ST_DB_INSERT_SLOT* CDBInsertSlotPool::GetFreeSlot() {
  ST_DB_INSERT_SLOT* slot = TryGetFreeSlot();
  while (!slot) slot = TryGetFreeSlot();
  return slot;
}

bool CDBInsertSlotPool::WaitAllIdle() {
  if (!msg::WaitForAll(std::span<msg::Event* const>(m_events), kWaitStepMs)) return false;
  // The wait took the signals of all slots, so they are raised again here; otherwise the next wait
  // would find none free.
  ResetAll();
  return true;
}

void CDBInsertSlotPool::WaitAllIdleInfinite() {
  msg::WaitForAll(std::span<msg::Event* const>(m_events), msg::kInfinite);
  ResetAll();
}

void CDBInsertSlotPool::ResetAll() {
  for (auto& slot : m_slots) slot->Reset();
}

bool StartInsertThread(ST_DB_INSERT_SLOT* slot, const std::wstring& sql, const CDatabaseDll* owner,
                       const std::wstring& databaseName) {
  if (!slot) return false;
  slot->event.Reset();
  try {
    slot->sqlText = sql;
    slot->owner = owner;
    slot->databaseName = databaseName;
    slot->Run();
    return true;
  } catch (...) {
    // No thread: the slot must not stay busy, or every later wait would hang.
    slot->Reset();
    return false;
  }
}

uint32_t InsertRowThreadProc(ST_DB_INSERT_SLOT* slot) {
  if (!slot) return 0;
  if (slot->owner && slot->owner->IsLoaded()) {
    slot->owner->InsertRow(slot->sqlText, slot->databaseName);
  }
  slot->event.Set();
  return 0;
}
