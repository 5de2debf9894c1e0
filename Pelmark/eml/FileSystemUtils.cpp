#include "FileSystemUtils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "win/ErrorText.h"
#include "win/Folders.h"
#include "win/Guid.h"
#include "win/Text.h"

namespace {

// Longest path that a created folder or an output file is kept to, in UTF-16 units.
constexpr long kMaxPathLength = 240;

bool PathExists(const std::wstring& path) {
  return !path.empty() && ::access(win::ToUtf8(path).c_str(), F_OK) == 0;
}

std::wstring WithoutTrailingSlash(const std::wstring& path) {
  return win::TrimRightChars(path, L"/");
}

// Returned folders keep the root as "/" rather than the empty first level.
std::wstring AsReturnedFolder(const std::wstring& path) {
  std::wstring folder = WithoutTrailingSlash(path);
  return folder.empty() && !path.empty() ? L"/" : folder;
}

long Length(const std::wstring& s) { return static_cast<long>(win::Utf16Length(s)); }

// Creates one level. firstError, when given, keeps the first creation failure
// of a walk: the levels below a failed one fail only because it is missing.
std::wstring CreateLevel(const std::wstring& parentIn, const std::wstring& nameIn,
                         uint32_t* firstError) {
  std::wstring name = SanitizeFolderName(nameIn);
  std::wstring parent = WithoutTrailingSlash(parentIn);
  if (name.empty()) return parent.empty() ? L"/" : parent;
  std::wstring path;
  if (Length(parent + L"/" + name) > kMaxPathLength) {
    long keep = std::max(kMaxPathLength - 1 - Length(parent), 1L);
    name = win::LeftUtf16(name, static_cast<size_t>(keep));
  }
  // Whatever the characters allow, a name takes at most 255 bytes here.
  name = win::LeftUtf8Bytes(name, win::kMaxNameBytes);
  path = parent + L"/" + name;
  if (!PathExists(path) && ::mkdir(win::ToUtf8(path).c_str(), 0777) != 0 && errno != EEXIST) {
    uint32_t code = win::SetLastErrorFromErrno();
    if (firstError && *firstError == 0) *firstError = code;
  }
  return path;
}

std::wstring CreateTree(const std::wstring& path, uint32_t* firstError) {
  // Only a full path can be split: its first level is the empty text before the leading "/".
  if (path.empty() || path[0] != L'/') return std::wstring();
  std::wstring rest = path.substr(1);
  std::wstring built;
  size_t slash;
  while ((slash = rest.find(L'/')) != std::wstring::npos && slash > 0) {
    built = CreateLevel(built, rest.substr(0, slash), firstError);
    rest = rest.substr(slash + 1);
  }
  // The last level, or a remainder that starts with "/" after two in a row;
  // cleaning the level removes that "/".
  if (!rest.empty()) built = CreateLevel(built, rest, firstError);
  return built.empty() ? L"/" : built;
}

// Deletes name inside the open folder parentFd. A folder is emptied through a
// descriptor opened without following links, so a link met anywhere in the tree
// (or swapped in meanwhile) is only ever unlinked. Failures are skipped.
void DeleteTreeAt(int parentFd, const std::string& name) {
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parentFd, name.c_str(), 0);
    return;
  }
  int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    std::vector<std::string> children;
    int listFd = ::dup(fd);
    if (listFd >= 0) {
      if (DIR* dir = ::fdopendir(listFd)) {
        while (struct dirent* e = ::readdir(dir)) {
          std::string child = e->d_name;
          if (child != "." && child != "..") children.push_back(child);
        }
        ::closedir(dir);
      } else {
        ::close(listFd);
      }
    }
    for (const std::string& child : children) DeleteTreeAt(fd, child);
    ::close(fd);
  }
  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

bool IsDotLevel(const std::wstring& level) { return level == L"." || level == L".."; }

bool FileExistsIn(const std::wstring& folder, const std::wstring& name, const std::wstring& ext) {
  std::wstring f = win::Trim(folder), n = win::Trim(name), e = win::Trim(ext);
  if (f.empty() || n.empty()) return false;
  return PathExists(f + L"/" + n + (e.empty() ? L"" : L"." + e));
}

std::wstring JoinFile(const std::wstring& folder, const std::wstring& name, const std::wstring& ext) {
  return folder + L"/" + name + (ext.empty() ? L"" : L"." + ext);
}

}  // namespace

std::wstring NewGuidText() { return win::NewGuidText(); }

std::wstring GetTempFolder() { return win::GetTempFolder(); }

std::wstring GetTempFolder(std::wstring& errorText) { return win::GetTempFolder(errorText); }

std::wstring GetProgramFolder() { return win::GetProgramFolder(); }

int64_t GetFileSize64(const std::wstring& path) {
  struct stat st;
  if (::stat(win::ToUtf8(path).c_str(), &st) != 0) {
    win::SetLastErrorFromErrno();
    return -1;
  }
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

std::wstring SanitizeFolderName(const std::wstring& nameIn) {
  std::wstring name;
  for (wchar_t c : nameIn) {
    if (std::wstring_view(L"\n\t\r*/?<>\"|:\\").find(c) == std::wstring_view::npos) name += c;
  }
  name = win::Trim(name);
  std::erase_if(name, [](wchar_t c) { return static_cast<uint32_t>(c) <= 31; });
  name = win::Trim(name);
  name = win::TrimRightChars(name, L".");
  return win::Trim(name);
}

std::wstring SanitizeFileName(const std::wstring& nameIn) {
  std::wstring name = nameIn;
  for (wchar_t& c : name) {
    if (std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) c = L'_';
  }
  name = win::Trim(name);
  name = win::TrimRightChars(name, L".");
  return win::Trim(name);
}

std::wstring CreateFolderLevel(const std::wstring& parent, const std::wstring& name) {
  return CreateLevel(parent, name, nullptr);
}

std::wstring CreateFolderTree(const std::wstring& path) { return CreateTree(path, nullptr); }

std::wstring CreateFolderPath(const std::wstring& base, const std::wstring& name) {
  std::wstring cleaned = SanitizeFolderName(name);
  std::wstring path = WithoutTrailingSlash(base) + L"/" + cleaned;
  if (!PathExists(path)) path = CreateFolderTree(path);
  return AsReturnedFolder(path);
}

std::wstring EnsureFolderExists(const std::wstring& path) {
  return PathExists(path) ? path : CreateFolderTree(path);
}

bool DeleteFileInFolder(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = WithoutTrailingSlash(folder) + L"/" + name;
  if (::unlink(win::ToUtf8(path).c_str()) != 0) {
    win::SetLastErrorFromErrno();
    return false;
  }
  return true;
}

void DeleteFolderTree(const std::wstring& parentIn, const std::wstring& nameIn) {
  // The name is taken exactly as given: trimming it would delete another folder.
  if (parentIn.empty() || nameIn.empty()) return;
  const std::wstring parent = WithoutTrailingSlash(parentIn);
  // Nothing directly under the root, nothing relative to the working folder,
  // and never "." or ".." of any level.
  if (parent.empty() || parent[0] != L'/') return;
  std::vector<std::string> levels;
  for (const std::wstring& level : win::Split(nameIn, L"/")) {
    if (IsDotLevel(level)) return;
    if (!level.empty()) levels.push_back(win::ToUtf8(level));
  }
  if (levels.empty()) return;
  // Every level of the name is entered without following a link, so a link in
  // the middle of it never leads the deletion outside the parent.
  int fd = ::open(win::ToUtf8(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i + 1 < levels.size(); ++i) {
    int next = ::openat(fd, levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  DeleteTreeAt(fd, levels.back());
  ::close(fd);
}

void DeletePathTree(const std::wstring& path) {
  if (path.empty() || !PathExists(path)) return;
  size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return;
  DeleteFolderTree(path.substr(0, slash), path.substr(slash + 1));
}

std::wstring GetSystemErrorText(uint32_t code) { return win::GetSystemErrorText(code); }

std::wstring MakeUniqueFilePath(const std::wstring& folderIn, std::wstring& name,
                                std::wstring& extension, std::wstring& errorText) {
  std::wstring folder = WithoutTrailingSlash(folderIn);
  name = SanitizeFolderName(name);
  extension = win::TrimChars(SanitizeFolderName(extension), L".");
  if (name.empty()) name = L"Unknown";

  if (!PathExists(folder)) {
    // A folder that cannot be made gives no path: falling back to the root or
    // the working folder would put the output where nobody asked for it.
    uint32_t firstError = 0;
    std::wstring created = CreateTree(folder, &firstError);
    if (created.empty() || created == L"/" || !PathExists(created)) {
      errorText = L"The folder \"" + folderIn + L"\" cannot be created.";
      if (firstError != 0)
        errorText += L" " + win::TrimRightChars(win::GetSystemErrorText(firstError), L"\r\n");
      return std::wstring();
    }
    folder = created;
  }

  std::wstring candidate = JoinFile(folder, name, extension);
  long keep = kMaxPathLength - 1 - Length(folder) - Length(extension);
  if (Length(candidate) > kMaxPathLength && keep > 0)
    name = win::LeftUtf16(name, static_cast<size_t>(keep));

  // The file's name, counter and extension included, takes at most 255 bytes;
  // the name gives way first, the extension only when it leaves no room at all.
  constexpr size_t kMinNameBytes = 4;  // one character of any width
  extension = win::LeftUtf8Bytes(extension, win::kMaxNameBytes - 1 - kMinNameBytes);
  const size_t nameBytes =
      win::kMaxNameBytes - (extension.empty() ? 0 : 1 + win::Utf8Length(extension));
  name = win::LeftUtf8Bytes(name, nameBytes);

  std::wstring trial = name;
  for (unsigned counter = 1; FileExistsIn(folder, trial, extension); ++counter) {
    const std::wstring digits = std::to_wstring(counter);
    trial = win::LeftUtf8Bytes(name, nameBytes - std::min(digits.size(), nameBytes - 1)) + digits;
  }
  name = trial;
  return JoinFile(folder, trial, extension);
}

std::wstring MakeUniqueFilePath(const std::wstring& folder, std::wstring& name,
                                std::wstring& extension) {
  std::wstring ignored;
  return MakeUniqueFilePath(folder, name, extension, ignored);
}

bool WriteRegularFile(const std::wstring& path, const std::string& bytes) {
  int fd = ::open(win::ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;  // as Windows answers for a device opened as a file
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      errno = err;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}
