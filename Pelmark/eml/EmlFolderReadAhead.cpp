#include "eml/EmlFolderReadAhead.h"

#include <algorithm>
#include <system_error>

#include "eml/StopState.h"

CEmlFolderReadAhead::CEmlFolderReadAhead(size_t count, ReadEntry read, const std::atomic<int>& stopState,
                                         unsigned workerCount, size_t window)
    : m_count(count),
      m_read(std::move(read)),
      m_stopState(stopState),
      m_window(std::max<size_t>(window, 1)),
      m_slots(new Slot[m_window]),
      m_states(m_window, SlotState::Empty) {
  workerCount = static_cast<unsigned>(std::min<size_t>(workerCount, count));
  m_threads.reserve(workerCount);
  for (unsigned i = 0; i < workerCount; ++i) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_live;
    }
    try {
      m_threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The threads already started do the work.
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_live;
      break;
    }
  }
}

CEmlFolderReadAhead::~CEmlFolderReadAhead() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_end = true;
  }
  m_room.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void CEmlFolderReadAhead::Work() {
  CEmlHeaderReader reader;
  reader.FollowStopState(m_stopState);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    while (!m_end && !m_stopped && m_next < m_count && m_next >= m_taken + m_window) {
      ++m_waitingWorkers;
      m_room.wait(lock);
      --m_waitingWorkers;
    }
    if (m_end || m_stopped || m_next >= m_count) break;
    const size_t index = m_next++;
    lock.unlock();

    SlotState state = SlotState::Stopped;
    Slot& slot = m_slots[index % m_window];
    if (PollStopState(m_stopState)) {  // waits while paused
      try {
        state = m_read(reader, index, slot.summary) ? SlotState::Item : SlotState::None;
      } catch (...) {
        // The taker meets it at this entry, as if it had read the entry itself.
        slot.failure = std::current_exception();
        state = SlotState::None;
      }
    }

    lock.lock();
    m_states[index % m_window] = state;
    if (state == SlotState::Stopped) m_stopped = true;
    if (m_takerWaiting) m_result.notify_one();
  }
  --m_live;
  if (m_takerWaiting) m_result.notify_one();
}

CEmlFolderReadAhead::Entry CEmlFolderReadAhead::Take(size_t index, ST_EML_ITEM_SUMMARY*& summary) {
  summary = nullptr;
  const size_t at = index % m_window;
  SlotState state;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The entries before this one are done with: their slots take new ones.
    if (m_taken < index) {
      for (size_t i = m_taken; i < index; ++i) m_states[i % m_window] = SlotState::Empty;
      m_taken = index;
      if (m_waitingWorkers > 0) m_room.notify_all();
    }
    while (m_states[at] == SlotState::Empty) {
      // Claimed entries are always published; an unclaimed one is read by no one
      // once the workers stopped or are gone.
      if (index >= m_next && (m_stopped || m_live == 0)) return Entry::Stopped;
      m_takerWaiting = true;
      m_result.wait(lock);
      m_takerWaiting = false;
    }
    state = m_states[at];
  }
  Slot& slot = m_slots[at];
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
