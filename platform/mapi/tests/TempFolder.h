/*
 * Creates the folder with mkdtemp in the constructor, deletes it in the destructor, and hands out
 * its paths as wide strings.
 */
#pragma once
// A private scratch folder for one test, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "win/Text.h"

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mapi-test-XXXXXX").string();
    // path_ stays empty when mkdtemp fails, and the destructor then deletes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::wstring Path() const { return win::FromUtf8(path_); }
  std::wstring File(const std::wstring& name) const { return Path() + L"/" + name; }

 private:
  std::string path_;
};
