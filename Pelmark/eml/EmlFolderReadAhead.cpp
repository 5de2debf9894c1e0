#include "eml/EmlFolderReadAhead.h"

#include <algorithm>
#include <system_error>

#include "eml/StopState.h"

namespace {

// The taker sleeps until a run of this many entries is read, rather than
// waking for each one; workers waiting for room are woken as often.
constexpr size_t kBatch = 16;

}  // namespace

CEmlFolderReadAhead::CEmlFolderReadAhead(size_t count, ReadEntry read, const std::atomic<int>& stopState,
                                         unsigned workerCount, size_t window)
    : m_count(count),
      m_read(std::move(read)),
      m_stopState(stopState),
      m_window(std::max<size_t>(window, 1)),
      m_slots(new Slot[m_window]),
      m_takerReader(std::make_unique<CEmlHeaderReader>()) {
  m_takerReader->FollowStopState(m_stopState);
  workerCount = static_cast<unsigned>(std::min<size_t>(workerCount, count));
  m_threads.reserve(workerCount);
  for (unsigned i = 0; i < workerCount; ++i) {
    m_live.fetch_add(1);
    try {
      m_threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The threads already started do the work.
      m_live.fetch_sub(1);
      break;
    }
  }
}

CEmlFolderReadAhead::~CEmlFolderReadAhead() {
  m_end.store(true);
  WakeWorkers();
  for (std::thread& t : m_threads) t.join();
}

// A sleeper checks its condition under the lock before it sleeps, and every
// state it waits for is stored before its waker takes the lock, so no wake is lost.
void CEmlFolderReadAhead::WakeTaker() {
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_result.notify_one();
}

void CEmlFolderReadAhead::WakeWorkers() {
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_room.notify_all();
}

bool CEmlFolderReadAhead::WaitForRoom(size_t index) {
  if (index < m_taken.load() + m_window) return true;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_waitingWorkers.fetch_add(1);
  m_room.wait(lock, [&] { return m_end.load() || index < m_taken.load() + m_window; });
  m_waitingWorkers.fetch_sub(1);
  return !m_end.load();
}

CEmlFolderReadAhead::SlotState CEmlFolderReadAhead::ReadClaimed(CEmlHeaderReader& reader, size_t index) {
  Slot& slot = m_slots[index % m_window];
  SlotState state = SlotState::Stopped;
  // A claimed entry is always published, if only as stopped.
  if (!m_stopped.load() && PollStopState(m_stopState)) {  // waits while paused
    try {
      state = m_read(reader, index, slot.summary) ? SlotState::Item : SlotState::None;
    } catch (...) {
      // The taker meets it at this entry, as if it had read the entry itself.
      slot.failure = std::current_exception();
      state = SlotState::None;
    }
  }
  if (state == SlotState::Stopped) m_stopped.store(true);
  slot.state.store(state);
  return state;
}

void CEmlFolderReadAhead::Work() {
  CEmlHeaderReader reader;
  reader.FollowStopState(m_stopState);
  while (!m_end.load() && !m_stopped.load()) {
    const size_t index = m_next.fetch_add(1);
    if (index >= m_count || !WaitForRoom(index)) break;
    const SlotState state = ReadClaimed(reader, index);
    if (state == SlotState::Stopped || m_wanted.load() == index) WakeTaker();
  }
  m_live.fetch_sub(1);
  WakeTaker();
}

CEmlFolderReadAhead::Entry CEmlFolderReadAhead::Take(size_t index, ST_EML_ITEM_SUMMARY*& summary) {
  summary = nullptr;
  // The entries before this one are done with: their slots take new ones.
  const size_t taken = m_taken.load(std::memory_order_relaxed);  // written by the taker alone
  if (taken < index) {
    for (size_t i = taken; i < index; ++i) m_slots[i % m_window].state.store(SlotState::Empty, std::memory_order_relaxed);
    m_taken.store(index);
    if (index % kBatch == 0 && m_waitingWorkers.load() > 0) WakeWorkers();
  }
  Slot& slot = m_slots[index % m_window];
  SlotState state = slot.state.load();
  // Rather than wait, the taker reads the next entry nobody has claimed, if
  // its slot is free: it is the taker's to free, so the taker cannot wait for it.
  while (state == SlotState::Empty && !m_stopped.load()) {
    size_t next = m_next.load();
    if (next >= m_count || next >= index + m_window) break;
    if (m_next.compare_exchange_weak(next, next + 1)) ReadClaimed(*m_takerReader, next);
    state = slot.state.load();
  }
  if (state == SlotState::Empty) {
    // Every worker that may read this entry must be awake before the taker sleeps.
    if (m_waitingWorkers.load() > 0) WakeWorkers();
    const size_t last = std::min({index + kBatch, index + m_window, m_count}) - 1;
    const std::atomic<SlotState>& lastState = m_slots[last % m_window].state;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      state = slot.state.load();
      if (state != SlotState::Empty) break;
      // Claimed entries are always published; an unclaimed one is read by no
      // one once the workers stopped or are gone.
      if ((m_stopped.load() || m_live.load() == 0) && index >= m_next.load()) break;
      // Woken by the end of the run while it is still being read, else by this
      // entry; a state published before the wish was stored is seen below.
      const bool waitForRun = lastState.load() == SlotState::Empty;
      m_wanted.store(waitForRun ? last : index);
      if (slot.state.load() != SlotState::Empty || (waitForRun && lastState.load() != SlotState::Empty)) continue;
      m_result.wait(lock);
    }
    m_wanted.store(kNoEntry);
    if (state == SlotState::Empty) return Entry::Stopped;
  }
  if (slot.failure) {
    std::exception_ptr failure = std::move(slot.failure);
    slot.failure = nullptr;
    std::rethrow_exception(failure);
  }
  switch (state) {
    case SlotState::Item:
      summary = &slot.summary;
      return Entry::Item;
    case SlotState::Stopped:
      return Entry::Stopped;
    default:
      return Entry::None;
  }
}
