#pragma once
// The insert threads of the duplicate store: each multi-row INSERT goes to the
// database library on the thread of its slot, at most 50 at a time. A slot's
// thread starts with its first batch and lives as long as the slot, so that a
// batch costs no thread start and no fresh heap.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "msg/Event.h"

class CDatabaseDll;

// One insert thread's place. Free: event signalled, no owner. Busy: event reset,
// owner set, a thread running on the slot; nobody else touches a busy slot.
struct ST_DB_INSERT_SLOT {
  ST_DB_INSERT_SLOT();
  // Ends the slot's thread after the batch it may be sending.
  ~ST_DB_INSERT_SLOT();
  ST_DB_INSERT_SLOT(const ST_DB_INSERT_SLOT&) = delete;
  ST_DB_INSERT_SLOT& operator=(const ST_DB_INSERT_SLOT&) = delete;
  // Text empty, event set (free), owner none.
  void Reset();
  // Hands the slot's batch to its thread, starting the thread the first time.
  void Run();

  std::wstring sqlText;
  msg::Event event;  // auto-reset; signalled = free
  // The library binding the thread calls through; it stays bound while threads run.
  const CDatabaseDll* owner = nullptr;
  // The owner's database name, copied when the thread starts.
  std::wstring databaseName;

 private:
  void ThreadLoop();

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_hasBatch = false;
  bool m_stop = false;
  std::thread m_thread;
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

// Marks the slot busy and has its thread run InsertRowThreadProc with the INSERT
// text and the owner's binding and database name; nobody waits for it. False
// (and the slot free again) when no thread could be started.
bool StartInsertThread(ST_DB_INSERT_SLOT* slot, const std::wstring& sql, const CDatabaseDll* owner,
                       const std::wstring& databaseName);

// Sends the slot's INSERT text when the owner's library is bound, then frees the
// slot in every case. Answers 0.
uint32_t InsertRowThreadProc(ST_DB_INSERT_SLOT* slot);
