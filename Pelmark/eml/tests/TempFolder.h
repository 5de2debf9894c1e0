#pragma once
// The shared test folder with helpers to lay out files and folders in it.
#include <filesystem>
#include <fstream>
#include <string>

#include "win/tests/TestFolder.h"

class TempFolder {
 public:
  TempFolder() : path_(folder_.NativePath()) {}

  const std::filesystem::path& Path() const { return path_; }
  std::wstring WPath() const { return folder_.Path(); }
  std::wstring WPath(const std::string& rel) const { return (path_ / rel).wstring(); }

  // Creates the file (and its folders) with the bytes.
  void Write(const std::string& rel, const std::string& bytes = "") const {
    std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void MakeFolder(const std::string& rel) const { std::filesystem::create_directories(path_ / rel); }

 private:
  win::testing::TestFolder folder_;
  std::filesystem::path path_;
};
