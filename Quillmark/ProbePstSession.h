#pragma once
// The probe library's one PST session: a Redemption session logged on to a
// new PST file, and the store it opened.
#include <sys/types.h>

#include <string>

#include "com/DispatchDriver.h"

class CProbePstSession {
 public:
  CProbePstSession() = default;
  ~CProbePstSession();  // closes, so a session left open is logged off on unload
  CProbePstSession(const CProbePstSession&) = delete;
  CProbePstSession& operator=(const CProbePstSession&) = delete;

  // True at once when a store is held for this path and its file is still
  // the one there. Otherwise whatever is
  // held is closed, the session object is created, an existing file at the
  // path is deleted and a new PST named "Temp PST" is logged on to. Every
  // false answer leaves a text in errorText and nothing held; a true one may
  // leave the text of a ProgID failure that the class ID made good. An empty
  // path is refused and closes what is held.
  bool OpenTempPst(const std::wstring& path, std::wstring& errorText);

  // Releases the store, logs the session off when it is logged on, releases
  // it. Never throws; errors are dropped.
  void Close() noexcept;

  const std::wstring& GetPath() const { return m_path; }

 private:
  bool IsHeldFileInPlace() const;

  com::DispatchDriver m_session;
  com::DispatchDriver m_store;
  std::wstring m_path;  // of the store held
  dev_t m_device = 0;   // the held file's identity, to notice a file deleted or replaced
  ino_t m_inode = 0;
};
