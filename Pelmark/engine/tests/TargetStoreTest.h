#pragma once
// Test support for the folder walk, the writer and the PST sessions: the real
// mail-store library over a temporary home, with the program folder pointed
// at the test's temporary folder.
#include <memory>
#include <string>
#include <vector>

#include "DispatchFixture.h"
#include "engine/TargetFolderWalk.h"
#include "win/Text.h"

class TargetStoreTest : public MapiDispatchTest {
 protected:
  void SetUp() override {
    MapiDispatchTest::SetUp();
    programFolder_ = std::make_unique<win::testing::ProgramFolderScope>(Temp().Path());
  }
  void TearDown() override {
    programFolder_.reset();
    MapiDispatchTest::TearDown();
  }

  // Levels joined by the tag, with the closing tag.
  static std::wstring Tagged(std::initializer_list<std::wstring> levels) {
    std::wstring path;
    for (const std::wstring& level : levels) path += level + kFolderPathTag;
    return path;
  }
  static std::wstring Eml(const std::string& file) {
    return win::FromUtf8(std::string(PELMARK_TESTDATA_DIR) + "/eml/" + file);
  }
  // The names of a folder's sub-folders, in creation order.
  static std::vector<std::wstring> SubfolderNames(const com::DispatchDriver& folder) {
    std::vector<std::wstring> names;
    com::DispatchDriver folders = folder.GetObject(0x12);
    for (int32_t i = 1; i <= folders.GetInt(1); ++i)
      names.push_back(folders.CallObject(9, A({i})).GetText(0));
    return names;
  }
  static com::DispatchDriver Subfolder(const com::DispatchDriver& folder, int32_t position) {
    return folder.GetObject(0x12).CallObject(9, A({position}));
  }
  static int32_t ItemCount(const com::DispatchDriver& folder) { return folder.GetObject(0x11).GetInt(1); }

 private:
  std::unique_ptr<win::testing::ProgramFolderScope> programFolder_;
};
