#pragma once
// The item pool of a mailbox run: up to 30 item threads import EML files into
// the target at once while the scanner goes on with the next file. A slot
// carries what its item needs; its idle event is the only hand-over between
// the session thread, which fills the slot and queues it, and the item thread
// that took it from the queue, which signals it as its very last step. The
// item threads live as long as the pool: they are started as the queue needs
// them (never more than the slots handed out) and wait for the next item.
// A slot names the folder its item goes into and the report its entry goes
// to, so the next folder can begin while the last items of one still run.
// Each item is charged its file's size to the pool's byte budget when its slot
// is taken, and gives it back when it ends: the items in flight are bounded by
// their bytes whatever the number of threads.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/DispatchDriver.h"
#include "engine/ByteBudget.h"
#include "msg/Event.h"
#include "msg/EventLock.h"

class CTargetSession;
class ExportRunControl;
class CItemWorkerPool;
class ST_EXPORT_SUMMARY;
namespace msg {
class WorkerThread;
}

struct ST_ITEM_WORKER_SLOT {
  std::wstring itemPath;
  std::wstring errorText;  // filled by the import when it fails
  msg::Event idleEvent{msg::Event::Mode::AutoReset, true};
  std::wstring identityText;  // stamped on the new item: the item's path
  CTargetSession* targetSession = nullptr;
  // The target folder of the item, held until the slot is reset; none: the
  // session's current folder.
  com::DispatchDriver folder;
  // The summary and the index of the report that the item's entry goes to;
  // none: the current report of the summary at the end.
  ST_EXPORT_SUMMARY* summary = nullptr;
  size_t report = size_t(-1);
  // The run's log lock and control; both outlive every item thread.
  msg::CEventLock* logLock = nullptr;
  const ExportRunControl* control = nullptr;
  CItemWorkerPool* pool = nullptr;  // the slot's owner; kept by Reset
  int64_t charged = -1;  // bytes charged to the pool's budget for the item; -1: none

  // Empty texts, no session, folder nor report, idle.
  void Reset();
};

class CItemWorkerPool {
 public:
  static constexpr int kSlotCount = 50;
  static constexpr int kThreadCount = 30;  // only the first 30 slots are handed out
  static constexpr uint32_t kWaitStepMs = 200;
  // What the files of the items in flight may come to: hundreds of ordinary
  // mails, but one large mail at a time, since an item holds several times
  // its file's size while it is imported and saved.
  static constexpr int64_t kBudgetBytes = 32 << 20;

  // threads: how many of the slots are handed out (1 to kThreadCount);
  // budgetBytes: what the files of the items in flight may come to.
  explicit CItemWorkerPool(int threads = kThreadCount, int64_t budgetBytes = kBudgetBytes);
  // Waits without time-out until every item has ended, then ends the threads.
  ~CItemWorkerPool();
  CItemWorkerPool(const CItemWorkerPool&) = delete;
  CItemWorkerPool& operator=(const CItemWorkerPool&) = delete;

  // An idle slot within the time-out, reset (and still marked idle: the caller
  // marks it busy before it starts the thread), with `bytes` charged to the
  // budget for its item; null on time-out, with nothing charged.
  ST_ITEM_WORKER_SLOT* TakeIdleSlot(uint32_t timeoutMs, int64_t bytes = 0);
  // Gives back the slot's charge, once its item has ended.
  void ReleaseCharge(ST_ITEM_WORKER_SLOT& slot);
  // True when every slot was idle within the time-out; they are reset then.
  bool WaitAllIdle(uint32_t timeoutMs = kWaitStepMs);

  // Queues a slot that the caller has marked busy for the next free item
  // thread, starting one when none is free. False when the pool has no thread
  // and none can be started: the slot is left to the caller then.
  bool Queue(ST_ITEM_WORKER_SLOT* slot);
  // How many item threads the pool has started.
  int ThreadCount() const;
  // Lets the threads end once the queue is empty, without waiting for them;
  // the pool takes no item after this (Queue answers false).
  void EndThreads();

 private:
  void ThreadProc();

  CByteBudget m_budget;
  std::array<ST_ITEM_WORKER_SLOT, kSlotCount> m_slots;
  std::vector<msg::Event*> m_idleEvents;  // of the slots handed out

  mutable std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::deque<ST_ITEM_WORKER_SLOT*> m_queue;  // guarded by m_queueLock, as the two below
  int m_waitingThreads = 0;
  bool m_closing = false;
  std::vector<std::unique_ptr<msg::WorkerThread>> m_threads;  // only the handing-over thread adds
};

// The result entry of one item, made under the run's log lock: exported (and
// counted) when ok, else failed with the error text.
void RecordItemResult(msg::CEventLock& logLock, const std::wstring& path, bool ok, const std::wstring& errorText);
// The same for the item of a slot, in the report the slot names.
void RecordItemResult(const ST_ITEM_WORKER_SLOT& slot, bool ok);

// Maximum import calls of one item: the first and ten retries.
inline constexpr int kItemImportAttempts = 11;

// One item on an item thread: imports the slot's file through its target
// session, makes the item's result entry under the log lock and marks the slot idle.
uint32_t ImportItemThreadProc(ST_ITEM_WORKER_SLOT* slot);

// Hands the slot, which the caller has marked busy, to an item thread of its
// pool. When the pool has no thread and none can be started the item fails
// with that text and the slot is idle again; false then.
bool StartItemThread(ST_ITEM_WORKER_SLOT* slot);
