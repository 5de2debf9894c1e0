#include "engine/PstImportAhead.h"

#include "engine/TargetFolderWriter.h"

CPstImportAhead::~CPstImportAhead() {
  {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return !m_pending; });
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // An item never taken is released here, unsaved.
  m_item = com::DispatchDriver();
  m_folder = com::DispatchDriver();
}

bool CPstImportAhead::Start(const com::DispatchDriver& folder, const std::wstring& path) {
  if (m_started || folder.IsEmpty()) return false;
  try {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
    m_path = path;
    m_folder = folder;
  } catch (...) {
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending = true;
  }
  m_changed.notify_all();
  m_started = true;
  return true;
}

void CPstImportAhead::Wait() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait(guard, [this] { return !m_pending; });
}

com::DispatchDriver CPstImportAhead::Take(std::wstring& callError) {
  com::DispatchDriver item;
  if (!m_started) return item;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return !m_pending; });
    item = std::move(m_item);
    m_item = com::DispatchDriver();
    callError = std::move(m_error);
    m_error.clear();
  }
  m_started = false;
  m_folder = com::DispatchDriver();
  return item;
}

void CPstImportAhead::Loop() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [this] { return m_pending || m_stop; });
    if (m_stop) return;
    // The owner leaves path and folder alone until the import is taken.
    guard.unlock();
    std::wstring error;
    com::DispatchDriver item;
    try {
      item = CTargetFolderWriter::NewImportedItem(m_folder, m_path, error);
    } catch (...) {
      error = L"The item could not be exported: unexpected failure.";
      item = com::DispatchDriver();
    }
    guard.lock();
    m_item = std::move(item);
    m_error = std::move(error);
    m_pending = false;
    m_changed.notify_all();
  }
}
