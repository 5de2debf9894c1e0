#pragma once
// Test support: a fresh folder under the private temporary folder, removed with
// everything in it (links are removed, never followed) when the test ends.
// ProgramFolderScope points the program folder at it for the test's duration.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "win/Folders.h"
#include "win/Text.h"

namespace win::testing {

class TestFolder {
 public:
  TestFolder() {
    std::wstring error;
    std::wstring temp = GetTempFolder(error);
    if (temp.empty()) throw std::runtime_error("no temporary folder: " + ToUtf8(error));
    std::string pattern = ToUtf8(temp) + "/test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~TestFolder() {
    nftw(
        m_path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { ::remove(p); return 0; },
        16, FTW_DEPTH | FTW_PHYS);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  std::wstring Path() const { return FromUtf8(m_path); }
  std::string NativePath() const { return m_path; }

 private:
  std::string m_path;
};

class ProgramFolderScope {
 public:
  explicit ProgramFolderScope(const std::wstring& folder) { SetProgramFolderForTesting(folder); }
  ~ProgramFolderScope() { SetProgramFolderForTesting(std::wstring()); }
  ProgramFolderScope(const ProgramFolderScope&) = delete;
  ProgramFolderScope& operator=(const ProgramFolderScope&) = delete;
};

}  // namespace win::testing
