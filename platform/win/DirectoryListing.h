#pragma once
// Folder listings in a fixed order: names sorted case-insensitively, ties by
// exact name. Symbolic links are reported as such and never followed.
#include <string>
#include <vector>

namespace win {

enum class DirEntryKind {
  File,          // a regular file
  Folder,        // a real folder
  SymbolicLink,  // a link, whatever it points at
  Other,         // a device, pipe or socket
};

struct DirEntry {
  std::wstring name;
  DirEntryKind kind = DirEntryKind::File;
  std::string nativeName = {};  // the name's bytes as the system gives them, for opening it
};

// Lists folder without "." and "..". False with the system's error text (and the
// thread's last error set) when the folder cannot be read.
bool ListDirectory(const std::wstring& folder, std::vector<DirEntry>& entries,
                   std::wstring& errorText);
// The same, and the folder left open: folderFd is its descriptor (-1 on
// failure), for opening the entries relative to it; the caller closes it.
bool ListDirectory(const std::wstring& folder, std::vector<DirEntry>& entries,
                   std::wstring& errorText, int& folderFd);

// The listing order: case-insensitive, then exact.
bool DirEntryNameLess(const std::wstring& a, const std::wstring& b);

}  // namespace win
