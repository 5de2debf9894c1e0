#include "FileLarge.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win/ErrorText.h"
#include "win/Text.h"

CFileLarge::CFileLarge() = default;

CFileLarge::~CFileLarge() {
  m_errorText.clear();
  if (IsOpen()) ::close(m_fd);
}

bool CFileLarge::Open(const std::wstring& path) {
  // Without blocking: opening a pipe waits for a writer, and a device may never
  // answer. Only regular files are read; the flag does nothing to their reads.
  m_fd = ::open(win::ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int openErr = errno;
  m_errorText.clear();
  struct stat st;
  if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(m_fd);
    m_fd = -1;
    openErr = EACCES;  // a folder or device opened as a file is access denied on Windows
  }
  if (m_fd < 0) {
    errno = openErr;
    win::SetLastErrorFromErrno();
    SetLastErrorText();
    return false;
  }
  m_size = static_cast<int64_t>(st.st_size);
  return true;
}

int64_t CFileLarge::GetSize() {
  struct stat st;
  if (!IsOpen() || ::fstat(m_fd, &st) != 0) {
    if (!IsOpen()) win::SetLastError(win::ERROR_INVALID_HANDLE_CODE);
    else win::SetLastErrorFromErrno();
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

int64_t CFileLarge::Seek(int64_t offset) {
  m_errorText.clear();
  if (!IsOpen()) {
    SetLastErrorText();
    return -1;
  }
  off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET);
  if (pos < 0) {
    win::SetLastErrorFromErrno();
    return -1;
  }
  return static_cast<int64_t>(pos);
}

bool CFileLarge::Read(void* buffer, int64_t count) {
  if (!IsOpen()) {
    win::SetLastError(win::ERROR_INVALID_HANDLE_CODE);
    return false;
  }
  // One read of the low 32 bits of the count, as the system call takes it.
  size_t want = static_cast<uint32_t>(count);
  ssize_t got;
  do {
    got = ::read(m_fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    win::SetLastErrorFromErrno();
    return false;
  }
  return true;
}

void CFileLarge::Close() {
  m_errorText.clear();
  if (IsOpen()) {
    ::close(m_fd);
    m_fd = -1;
  } else {
    SetLastErrorText();
  }
}

uint32_t CFileLarge::SetLastErrorText() {
  uint32_t code = win::GetLastError();
  m_errorText = FormatFileErrorText(code);
  return code;
}

std::wstring FormatFileErrorText(uint32_t code) {
  std::wstring text = win::GetSystemErrorText(code);
  if (text.empty()) return L"Unknown Error";
  size_t cr = text.find(L'\r');
  if (cr != std::wstring::npos) text.resize(cr);
  return text;
}
