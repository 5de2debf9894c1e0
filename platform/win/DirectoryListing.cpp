/*
 * Reads a folder's entries in one pass, gives each a kind and both forms of its name, then sorts
 * them. The three-argument ListDirectory calls the four-argument one and closes the descriptor it
 * gets. A failed read leaves the list empty, the error text filled and the thread's last error
 * set.
 */
#include "DirectoryListing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ErrorText.h"
#include "Text.h"

namespace win {
namespace {

DirEntryKind KindFromMode(mode_t mode) {
  if (S_ISLNK(mode)) return DirEntryKind::SymbolicLink;
  if (S_ISDIR(mode)) return DirEntryKind::Folder;
  if (S_ISREG(mode)) return DirEntryKind::File;
  return DirEntryKind::Other;
}

}  // namespace

// The sort in ListDirectory spells out its order separately over folded keys, so a change of order
// has to be made in both places.
bool DirEntryNameLess(const std::wstring& a, const std::wstring& b) {
  int c = CompareNoCase(a, b);
  return c != 0 ? c < 0 : a < b;
}

bool ListDirectory(const std::wstring& folder, std::vector<DirEntry>& entries,
                   std::wstring& errorText) {
  int folderFd = -1;
  const bool listed = ListDirectory(folder, entries, errorText, folderFd);
  if (folderFd >= 0) close(folderFd);
  return listed;
}

bool ListDirectory(const std::wstring& folder, std::vector<DirEntry>& entries,
                   std::wstring& errorText, int& folderFd) {
  entries.clear();
  folderFd = -1;
  DIR* dir = opendir(ToUtf8(folder).c_str());
  if (!dir) {
    SetLastErrorFromErrno();
    errorText = TrimRightChars(GetSystemErrorText(GetLastError()), L"\r\n");
    return false;
  }
  // dfd belongs to dir and is closed with it, so the caller gets a duplicate.
  int dfd = dirfd(dir);
  // readdir answers null both at the end and on an error; errno tells the two apart.
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntryKind kind;
    switch (e->d_type) {
      case DT_REG: kind = DirEntryKind::File; break;
      case DT_DIR: kind = DirEntryKind::Folder; break;
      case DT_LNK: kind = DirEntryKind::SymbolicLink; break;
      // Some file systems give no type here, so the entry itself is asked, without following a
      // link.
      case DT_UNKNOWN: {
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        kind = KindFromMode(st.st_mode);
        break;
      }
      default: kind = DirEntryKind::Other; break;
    }
    entries.push_back({FromNativeName(name), kind, std::string(name)});
    errno = 0;
  }
  // Saved before fcntl and closedir can overwrite it.
  int readErr = errno;
  // The folder stays open without its listing state.
  if (readErr == 0) folderFd = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  closedir(dir);
  if (readErr != 0) {
    errno = readErr;
    SetLastErrorFromErrno();
    errorText = TrimRightChars(GetSystemErrorText(GetLastError()), L"\r\n");
    entries.clear();
    return false;
  }
  // Each name is folded once, not at every comparison of the sort.
  struct Keyed {
    std::wstring key;
    // Points into entries, which must not grow or shrink until the sorted list is built.
    DirEntry* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (DirEntry& e : entries) keyed.push_back({FoldCase(e.name), &e});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    int c = a.key.compare(b.key);
    // With "b" and "B" the keys tie, and the exact names put "B" first.
    return c != 0 ? c < 0 : a.entry->name < b.entry->name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (Keyed& k : keyed) sorted.push_back(std::move(*k.entry));
  entries = std::move(sorted);
  return true;
}

}  // namespace win
