#pragma once
// The insert threads of the duplicate store: each multi-row INSERT goes to the
// database library on a thread of its own, at most 50 at a time, one per slot.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msg/Event.h"

class CDatabaseDll;

// One insert thread's place. Free: event signalled, no owner. Busy: event reset,
// owner set, a thread running on the slot; nobody else touches a busy slot.
struct ST_DB_INSERT_SLOT {
  ST_DB_INSERT_SLOT();
  // Text empty, event set (free), owner none.
  void Reset();

  std::wstring sqlText;
  msg::Event event;  // auto-reset; signalled = free
  // The library binding the thread calls through; it stays bound while threads run.
  const CDatabaseDll* owner = nullptr;
  // The owner's database name, copied when the thread starts.
  std::wstring databaseName;
};

class CDBInsertSlotPool {
 public:
  static constexpr int kSlotCount = 50;
  // One wait step, in milliseconds.
  static constexpr uint32_t kWaitStepMs = 200;

  CDBInsertSlotPool();
  // Waits for every thread to end first.
  ~CDBInsertSlotPool();
  CDBInsertSlotPool(const CDBInsertSlotPool&) = delete;
  CDBInsertSlotPool& operator=(const CDBInsertSlotPool&) = delete;

  // Waits one step for any slot to come free; the slot (reset, free) or none.
  ST_DB_INSERT_SLOT* TryGetFreeSlot();
  // Waits step by step, without limit and without handling messages, for a free slot.
  ST_DB_INSERT_SLOT* GetFreeSlot();
  // Waits one step for all slots to be free together: then resets them all and
  // answers true; otherwise false and nothing changed.
  bool WaitAllIdle();
  // Waits without limit for all slots, then resets them all.
  void WaitAllIdleInfinite();

 private:
  void ResetAll();

  int m_slotCount = kSlotCount;
  std::vector<std::unique_ptr<ST_DB_INSERT_SLOT>> m_slots;
  std::vector<msg::Event*> m_events;  // the slots' events, in slot order
};

// Marks the slot busy and starts InsertRowThreadProc on it with the INSERT text
// and the owner's binding and database name; nobody waits for the thread. False
// (and the slot free again) when no thread could be started.
bool StartInsertThread(ST_DB_INSERT_SLOT* slot, const std::wstring& sql, const CDatabaseDll* owner,
                       const std::wstring& databaseName);

// Sends the slot's INSERT text when the owner's library is bound, then frees the
// slot in every case. Answers 0.
uint32_t InsertRowThreadProc(ST_DB_INSERT_SLOT* slot);
