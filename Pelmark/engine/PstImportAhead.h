#pragma once
// Reads the next EML file of a PST export into a new item on a thread of its
// own while the saving thread saves the item before it: the file's parse and
// the save of its predecessor take the same time. One import at a time; the
// items stay unsaved until the saving thread saves them in the order the
// files came.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "com/DispatchDriver.h"

class CPstImportAhead {
 public:
  CPstImportAhead() = default;
  // Waits for an import under way and ends the thread.
  ~CPstImportAhead();
  CPstImportAhead(const CPstImportAhead&) = delete;
  CPstImportAhead& operator=(const CPstImportAhead&) = delete;

  // Starts importing `path` into a new item of `folder` (the thread starts
  // with the first import); false, with nothing started, when the thread
  // cannot be had, or while an import has not been taken.
  bool Start(const com::DispatchDriver& folder, const std::wstring& path);
  // Whether an import was started and not yet taken.
  bool Started() const { return m_started; }
  const std::wstring& Path() const { return m_path; }
  // The folder the item was made in.
  const com::DispatchDriver& Folder() const { return m_folder; }
  // Waits for the import and hands over its item (empty when the import
  // failed, with its error in callError).
  com::DispatchDriver Take(std::wstring& callError);
  // Waits for the import to end without taking it, so that the session may
  // change under the item (it is then made again by its taker).
  void Wait();

 private:
  void Loop();

  bool m_started = false;  // touched by the owner's thread only
  std::wstring m_path;
  com::DispatchDriver m_folder;

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_pending = false;  // an import waits for the thread or runs
  bool m_stop = false;
  com::DispatchDriver m_item;
  std::wstring m_error;
  std::thread m_thread;
};
