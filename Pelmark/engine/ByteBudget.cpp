/*
 * Admits work against a byte limit, with m_held and m_charges changed together under one lock.
 * Charge sleeps until Release makes room or its time runs out.
 */
#include "engine/ByteBudget.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>

CByteBudget::CByteBudget(int64_t limit) : m_limit(std::max<int64_t>(limit, 1)) {}

// The count decides, not the bytes: with a limit of 100, a held charge of 0 bytes still keeps out
// one of 250.
bool CByteBudget::Fits(int64_t bytes) const { return m_charges == 0 || m_held + bytes <= m_limit; }

bool CByteBudget::TryCharge(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  std::lock_guard<std::mutex> guard(m_lock);
  if (!Fits(bytes)) return false;
  m_held += bytes;
  ++m_charges;
  return true;
}

bool CByteBudget::Charge(int64_t bytes, uint32_t timeoutMs) {
  bytes = std::max<int64_t>(bytes, 0);
  std::unique_lock<std::mutex> guard(m_lock);
  if (!m_released.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Fits(bytes); })) return false;
  m_held += bytes;
  ++m_charges;
  return true;
}

void CByteBudget::Release(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  if (bytes >= kGiveBackFrom) malloc_trim(0);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_charges == 0) return;
    m_held = std::max<int64_t>(m_held - bytes, 0);
    --m_charges;
  }
  // Waiters differ in size, so all are woken; a single wake could go to one that still does not
  // fit.
  m_released.notify_all();
}

int64_t CByteBudget::Held() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_held;
}
