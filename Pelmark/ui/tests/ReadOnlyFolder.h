#pragma once
// Makes a folder read-only for the test's file calls, also when the tests run
// as root: the calling thread then works on files as an unprivileged user
// (its file-system user id), which drops root's right to write anywhere.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path) : m_path(std::move(path)) {
    ::chmod(m_path.c_str(), 0500);
    if (::geteuid() == 0) m_root = true, ::setfsuid(kNobody);
  }
  ~ReadOnlyFolder() {
    if (m_root) ::setfsuid(0);
    ::chmod(m_path.c_str(), 0700);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  std::string m_path;
  bool m_root = false;
};
