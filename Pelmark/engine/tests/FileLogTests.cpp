/*
 * Checks the small record that tells a later run which PST file was written last: its bytes,
 * saving and loading it, the path it is kept under, and the decision drawn from it. The last test
 * joins these steps: a record is saved for a base name, and the choice then depends on that
 * record, on whether its file exists and on the file's size. Each test works in temporary folders
 * of its own, one standing in for the program folder.
 */
#include "engine/FileLog.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kGB = 1024ll * 1024 * 1024;
// An empty text as the record stores it: three tag bytes and a length of 0. The size is passed
// because the closing zero byte would otherwise end the string early.
const std::string kEmptyText("\xFF\xFE\xFF\x00", 4);

std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(win::ToUtf8(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream(win::ToUtf8(path), std::ios::binary) << bytes;
}

// A file of that size without its blocks.
void MakeSparseFile(const std::wstring& path, int64_t size) {
  // The file is created first, as truncate works on an existing one.
  WriteBytes(path, "");
  ASSERT_EQ(::truncate(win::ToUtf8(path).c_str(), size), 0);
}

class FileLogTest : public ::testing::Test {
 protected:
  // Must stay above m_scope, which takes its path when it is built; members are destroyed in
  // reverse, so the scope ends before the folder goes.
  win::testing::TestFolder m_program;
  win::testing::ProgramFolderScope m_scope{m_program.Path()};
  win::testing::TestFolder m_pst;

  // The temporary copies of a read are all gone again.
  void ExpectNoTempCopies() {
    // The iterator throws when the folder does not exist, so call this only once it has been made.
    for (const auto& entry : fs::directory_iterator(m_program.NativePath() + "/TVNATemp"))
      ADD_FAILURE() << "left behind: " << entry.path();
  }
};

TEST_F(FileLogTest, RecordBytes) {
  ST_FILE_LOG_RECORD empty;
  const std::string zero8(8, '\0'), zero4(4, '\0');
  EXPECT_EQ(FileLogRecordBytes(empty),
            kEmptyText + kEmptyText + kEmptyText + zero8 + kEmptyText + kEmptyText + zero8 + zero4 + zero4);
  // Five empty texts of 4 bytes make 20, and the numbers of 8 + 8 + 4 + 4 bytes make 24.
  EXPECT_EQ(FileLogRecordBytes(empty).size(), 44u);

  ST_FILE_LOG_RECORD record;
  record.pstFolder = L"/p";
  record.pstPath = L"/" + std::wstring(299, L'\u00e9');  // 300 characters: the long length form
  // 2 GB + 5 is 0x80000005, too large for a signed 32-bit number, so the test notices if the upper
  // half gets lost.
  record.splitSize = 2 * kGB + 5;
  // 300 is 0x012C, written low byte first as 2C 01 after a length byte of FF. The two characters
  // of /p need only the single length byte 02.
  std::string path("\xFF\xFE\xFF\xFF\x2C\x01", 6);
  path += std::string("/\0", 2);
  for (int i = 0; i < 299; ++i) path += std::string("\xE9\x00", 2);
  const std::string expected = std::string("\xFF\xFE\xFF\x02/\0p\0", 8) + path + kEmptyText +
                               std::string("\x05\x00\x00\x80\x00\x00\x00\x00", 8) + kEmptyText +
                               kEmptyText + zero8 + zero4 + zero4;
  EXPECT_EQ(FileLogRecordBytes(record), expected);

  ST_FILE_LOG_RECORD read;
  ASSERT_TRUE(ReadFileLogRecord(expected, read));
  EXPECT_EQ(read.pstFolder, L"/p");
  EXPECT_EQ(read.pstPath, record.pstPath);
  EXPECT_EQ(read.splitSize, record.splitSize);
}

TEST_F(FileLogTest, ReadsUntaggedAnsiTextsAndRefusesTruncatedRecords) {
  // Texts without the Unicode tag are single bytes of the ANSI code page.
  const std::string untagged = std::string("\x02/p", 3) + std::string("\x06/m/\xE9.x", 7) + kEmptyText +
                               std::string(8, '\0') + kEmptyText + kEmptyText + std::string(16, '\0');
  ST_FILE_LOG_RECORD read;
  ASSERT_TRUE(ReadFileLogRecord(untagged, read));
  EXPECT_EQ(read.pstFolder, L"/p");
  EXPECT_EQ(read.pstPath, L"/m/\u00e9.x");

  const std::wstring file = m_pst.Path() + L"/r.last";
  ST_FILE_LOG_RECORD record;
  record.pstFolder = m_pst.Path();
  record.pstPath = m_pst.Path() + L"/Archive.pst";
  record.splitSize = kGB;
  ASSERT_TRUE(SaveFileLogRecord(record, file));
  ST_FILE_LOG_RECORD loaded;
  ASSERT_TRUE(LoadFileLogRecord(file, loaded));
  EXPECT_EQ(loaded.pstPath, record.pstPath);
  EXPECT_EQ(loaded.splitSize, kGB);

  // One byte short: false, with the fields read before the end kept.
  std::string bytes = ReadBytes(file);
  WriteBytes(file, bytes.substr(0, bytes.size() - 1));
  ST_FILE_LOG_RECORD partial;
  EXPECT_FALSE(LoadFileLogRecord(file, partial));
  EXPECT_EQ(partial.pstPath, record.pstPath);
  EXPECT_FALSE(LoadFileLogRecord(m_pst.Path() + L"/missing.last", partial));
  EXPECT_FALSE(LoadFileLogRecord(L"", partial));
  ExpectNoTempCopies();

  // Saving does not make a missing folder; GetFileLogPath is the one that creates FileLog.
  EXPECT_FALSE(SaveFileLogRecord(record, m_pst.Path() + L"/no such folder/r.last"));
}

TEST_F(FileLogTest, FileLogPathStaysInsideItsFolder) {
  const std::wstring folder = m_pst.Path() + L"/FileLog/";
  EXPECT_EQ(GetFileLogPath(m_pst.Path(), L"Archive"), folder + L"Archive.last");
  EXPECT_TRUE(fs::is_directory(m_pst.NativePath() + "/FileLog"));
  // Slashes in the name turn into underscores, so it cannot lead out of the folder. Names that
  // leave nothing usable, such as two dots, give an empty path.
  EXPECT_EQ(GetFileLogPath(m_pst.Path(), L"../../etc/x"), folder + L".._.._etc_x.last");
  EXPECT_EQ(GetFileLogPath(m_pst.Path(), L".."), L"");
  EXPECT_EQ(GetFileLogPath(m_pst.Path(), L""), L"");
}

// A split size passed in goes before the one in the record, which applies only when the first is
// 0; with both 0 there is no limit. The size must be strictly below the limit: 99 of 100
// continues, 100 does not.
TEST_F(FileLogTest, ContinuesAPstFileBelowTheSplitSize) {
  struct Case {
    int64_t size, split, recordSplit;
    bool continues;
  } cases[] = {
      {kGB, 0, 0, true},               // no splitting
      {3 * kGB, 0, 2 * kGB, false},    // the record's split size applies
      {3 * kGB, 4 * kGB, 2 * kGB, true},
      {-1, 2 * kGB, 0, true},          // a size that cannot be read
      {0, 2 * kGB, 0, true},
      {100, 100, 0, false},            // equal to the split size
      {99, 100, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContinuesPstFile(c.size, c.split, c.recordSplit), c.continues) << c.size << " " << c.split;
}

TEST_F(FileLogTest, ChoosesTheLastPartOrANewFile) {
  const std::wstring folder = m_pst.Path();
  std::wstring ext = L"pst";
  // No record: a new file under the base name.
  EXPECT_EQ(ChooseIncrementalPstPath(L"Archive", folder, ext, 0), folder + L"/Archive.pst");

  // Saves under the same base name the choice is asked for, since that name leads to the record.
  auto saveRecord = [&](const std::wstring& pst, int64_t split) {
    ST_FILE_LOG_RECORD record;
    record.pstFolder = folder;
    record.pstPath = pst;
    record.splitSize = split;
    ASSERT_TRUE(SaveFileLogRecord(record, GetFileLogPath(folder, L"Archive")));
  };
  // A record naming a deleted file.
  saveRecord(folder + L"/Gone.pst", 0);
  EXPECT_EQ(ChooseIncrementalPstPath(L"Archive", folder, ext, 0), folder + L"/Archive.pst");

  // The last part is continued while below the split size...
  const std::wstring part1 = folder + L"/Archive1.pst";
  // This file only occupies the base name. Its 3 GB do not matter, because the record names
  // Archive1.pst and that file's size is the one compared.
  MakeSparseFile(folder + L"/Archive.pst", 3 * kGB);
  MakeSparseFile(part1, kGB);
  saveRecord(part1, 2 * kGB);
  EXPECT_EQ(ChooseIncrementalPstPath(L"Archive", folder, ext, 0), part1);
  // ...and not once it reached it (the record's size, with splitting off on the panel).
  MakeSparseFile(part1, 2 * kGB);
  ext = L"pst";
  EXPECT_EQ(ChooseIncrementalPstPath(L"Archive", folder, ext, 0), folder + L"/Archive2.pst");
  EXPECT_EQ(ext, L"pst");
  ExpectNoTempCopies();
}

}  // namespace
