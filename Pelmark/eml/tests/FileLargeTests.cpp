/*
 * Drives CFileLarge over a scratch folder and checks its return values together with the error
 * text it keeps. The folder is made before and removed after each test, and each test opens its
 * own objects, so no state passes between them. The cases run from absent and empty files through
 * reads beyond the end to calls without an open file, pipes and devices.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "NoBlock.h"
#include "eml/FileLarge.h"
#include "win/ErrorText.h"
#include "win/Text.h"

namespace fs = std::filesystem;

class FileLargeTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("filelarge-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileLargeTest, MissingFileGivesSystemTextWithoutLineEnd) {
  CFileLarge f;
  EXPECT_FALSE(f.Open((dir_ / "nope.eml").wstring()));
  EXPECT_EQ(f.GetErrorText(), L"The system cannot find the file specified.");
  EXPECT_EQ(f.Size(), 0);
}

TEST_F(FileLargeTest, EmptyFileAndReadPastEnd) {
  std::ofstream(dir_ / "empty.eml").close();
  CFileLarge f;
  ASSERT_TRUE(f.Open((dir_ / "empty.eml").wstring()));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_EQ(f.GetSize(), 0);
  char buf[8] = {};
  EXPECT_TRUE(f.Read(buf, sizeof(buf)));  // a read at the end succeeds and leaves the buffer
  EXPECT_EQ(buf[0], 0);

  std::ofstream(dir_ / "abc.eml") << "abc";
  CFileLarge g;
  ASSERT_TRUE(g.Open((dir_ / "abc.eml").wstring()));
  EXPECT_EQ(g.Seek(1), 1);
  char two[4] = {};
  // Only two bytes remain after offset 1, so the read is short yet succeeds; the untouched zeros
  // in the buffer end the string.
  EXPECT_TRUE(g.Read(two, 4));
  EXPECT_STREQ(two, "bc");
  EXPECT_EQ(g.Seek(10), 10);
  EXPECT_TRUE(g.Read(two, 4));
}

TEST_F(FileLargeTest, OperationsWithoutAnOpenFile) {
  CFileLarge f;
  win::SetLastError(win::ERROR_INVALID_HANDLE_CODE);
  EXPECT_EQ(f.Seek(0), -1);
  EXPECT_EQ(f.GetErrorText(), L"The handle is invalid.");
  win::SetLastError(win::ERROR_ACCESS_DENIED_CODE);
  // Closing with nothing open still picks up the last error, so a code other than the one before
  // is set to tell the two apart.
  f.Close();
  EXPECT_EQ(f.GetErrorText(), L"Access is denied.");
  EXPECT_EQ(FormatFileErrorText(0x7FFF1234), L"Unknown Error");
}

// A pipe met in a folder or picked by the user must not hold the thread, and a
// device is no file to read.
TEST_F(FileLargeTest, PipesAndDevicesAreRefusedWithoutBlocking) {
  const std::string fifo = (dir_ / "pipe.eml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    CFileLarge f;
    // Starts true so that an Open that never ran cannot pass as a refusal.
    bool opened = true;
    EXPECT_TRUE(ReturnsWithoutBlocking(fifo, [&] { opened = f.Open(win::FromNativeName(path)); })) << path;
    EXPECT_FALSE(opened) << path;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetErrorText(), L"Access is denied.") << path;
  }
}
