#pragma once
// Test support: a fresh program folder holding a copy of a database library under
// the name the program loads, as an installed program would have it.
#include <filesystem>
#include <string>

#include "engine/DatabaseDll.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

class DatabaseLibraryFolder {
 public:
  // library: the file to install, or empty for a program folder without it.
  explicit DatabaseLibraryFolder(const std::string& library) : m_scope(m_folder.Path()) {
    if (!library.empty()) {
      std::filesystem::copy_file(library, win::ToUtf8(CDatabaseDll::LibraryPath()));
    }
  }

  std::wstring Path() const { return m_folder.Path(); }
  std::string NativePath() const { return m_folder.NativePath(); }

 private:
  win::testing::TestFolder m_folder;
  win::testing::ProgramFolderScope m_scope;
};

// Asks the item log of a database for its row count.
inline bool HasRowCount(const CDatabaseDll& dll, const std::wstring& databaseName, long count) {
  return dll.IsRowFound(
      L"SELECT 1 WHERE (SELECT COUNT(*) FROM ItemLog) = " + std::to_wstring(count), databaseName);
}
