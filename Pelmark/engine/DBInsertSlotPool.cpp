#include "engine/DBInsertSlotPool.h"

#include <span>

#include "engine/DatabaseDll.h"
#include "msg/WorkerThread.h"

ST_DB_INSERT_SLOT::ST_DB_INSERT_SLOT() : event(msg::Event::Mode::AutoReset, false) { event.Set(); }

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
    msg::WorkerThread::StartDetached([slot] { return InsertRowThreadProc(slot); });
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
