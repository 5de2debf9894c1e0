#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "win/Folders.h"
#include "win/Text.h"

namespace {

std::wstring RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return win::FromUtf8(runtime);
  return win::GetTempFolder();
}

}  // namespace

SingleInstanceMutex::SingleInstanceMutex(const std::wstring& name) {
  const std::wstring folder = RuntimeFolder();
  if (folder.empty()) {
    m_error = ENOENT;
    return;
  }
  const std::string path = win::ToUtf8(folder + L"/" + name + L".lock");
  m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) {
    m_error = static_cast<std::uint32_t>(errno);
    return;
  }
  // A flock belongs to this open file: a second open, in this process or
  // another, cannot take it while we hold it.
  if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    m_error = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : static_cast<std::uint32_t>(errno);
    ::close(m_fd);
    m_fd = -1;
  }
}

SingleInstanceMutex::~SingleInstanceMutex() {
  if (m_fd >= 0) ::close(m_fd);
}
