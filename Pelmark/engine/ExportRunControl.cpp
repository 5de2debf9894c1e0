// The run-control object and the progress texts shared by the wizard and a run.
#include "engine/ExportRunApi.h"

// Carries a run's stop state between threads. The user's state and the folder abort are separate
// atomics, readable without a lock, but sinks are called under one mutex, so stop, abort and
// re-arm reach them one after another. MarkStarted and MarkFinished bracket the run for
// WaitFinished.
bool ExportRunOptions::IsIncremental() const {
  switch (exportType) {
    case EXPORT_TYPE_PST: return pst.incremental;
    case EXPORT_TYPE_EXCHANGE: return exchange.incremental;
    case EXPORT_TYPE_OFFICE365: return office365.incremental;
    case EXPORT_TYPE_PROFILE: return profile.incremental;
    default: return false;
  }
}

ExportRunControl::ExportRunControl() = default;

void ExportRunControl::SetStopState(STOP_STATE state) {
  std::lock_guard<std::mutex> guard(m_sinkLock);
  m_userState.store(state, std::memory_order_release);
  // An aborted folder stays stopped for the sinks until the next folder starts.
  const STOP_STATE forwarded = IsFolderAborted() ? STOP_STATE_STOP : state;
  // Sinks run with the lock held, so a sink must not call back into a method that takes it.
  for (auto& [key, sink] : m_sinks) sink(forwarded);
}

bool ExportRunControl::WaitFinished(uint32_t timeoutMs) { return m_finished.Wait(timeoutMs); }

int ExportRunControl::AttachSink(StopSink sink) {
  std::lock_guard<std::mutex> guard(m_sinkLock);
  const int key = m_nextKey++;
  // Called before the lock is released, so no state change can slip between this first value and
  // the registration.
  sink(IsFolderAborted() ? STOP_STATE_STOP : GetStopState());
  m_sinks.emplace(key, std::move(sink));
  return key;
}

void ExportRunControl::DetachSink(int key) {
  std::lock_guard<std::mutex> guard(m_sinkLock);
  m_sinks.erase(key);
}

void ExportRunControl::Rearm() {
  std::lock_guard<std::mutex> guard(m_sinkLock);
  m_folderAborted.store(false, std::memory_order_release);
  // Read under the lock: a concurrent SetStopState is either seen here or overwrites this value
  // afterwards.
  const STOP_STATE state = GetStopState();
  for (auto& [key, sink] : m_sinks) sink(state);
}

void ExportRunControl::AbortFolderAndSinks() {
  std::lock_guard<std::mutex> guard(m_sinkLock);
  m_folderAborted.store(true, std::memory_order_release);
  for (auto& [key, sink] : m_sinks) sink(STOP_STATE_STOP);
}

void ExportRunControl::MarkStarted() {
  m_finished.Reset();
  m_running.store(true, std::memory_order_release);
}

void ExportRunControl::MarkFinished() {
  m_running.store(false, std::memory_order_release);
  // Set last, so a waiter that this wakes already finds IsRunning false.
  m_finished.Set();
}

std::wstring MakeFolderLine(const std::wstring& folder) { return L"EML Files Folder Name:\t" + folder; }

std::wstring MakeHierarchyLine(const std::wstring& hierarchy) { return L"Folder Hierarchy:\t" + hierarchy; }

std::wstring MakeCounterLine(int32_t exported, int32_t processed) {
  return L"Process " + std::to_wstring(exported) + L" of " + std::to_wstring(processed) + L" Item";
}
