#pragma once
// The bytes of the items a run holds at once: read (or being read) and not yet
// saved. Items are charged their file's size before their read begins and
// released once saved, so memory follows the budget whatever the number of
// threads that read. An item larger than the whole budget still goes, alone:
// it is admitted only when nothing else is held, and nothing else is admitted
// beside it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CByteBudget {
 public:
  explicit CByteBudget(int64_t limit);
  CByteBudget(const CByteBudget&) = delete;
  CByteBudget& operator=(const CByteBudget&) = delete;

  // Charges `bytes` (negative counts as 0) when they fit beside what is held,
  // or when nothing is held; false, with nothing charged, otherwise.
  bool TryCharge(int64_t bytes);
  // TryCharge, waiting up to `timeoutMs` for a release that makes room.
  bool Charge(int64_t bytes, uint32_t timeoutMs);
  // Gives back a charge made by TryCharge or Charge, with the same `bytes`.
  // After a large item the memory freed goes back to the system first: the
  // allocator would keep it in the pool of the thread that freed it, where
  // the item admitted next, on another thread, cannot use it.
  void Release(int64_t bytes);

  // The charges from which a release gives freed memory back.
  static constexpr int64_t kGiveBackFrom = 4 << 20;

  int64_t Limit() const { return m_limit; }
  int64_t Held() const;

 private:
  bool Fits(int64_t bytes) const;  // under m_lock

  const int64_t m_limit;
  mutable std::mutex m_lock;
  std::condition_variable m_released;
  int64_t m_held = 0;
  int64_t m_charges = 0;  // how many charges are held: an empty budget admits anything
};
