/*
 * Tests a cache of store names kept in one file per key. The key is woven with a fixed word into a
 * file name below the program folder, which the fixture points at a temporary folder. Names are
 * then written, read back and deleted at that path. Damaged files, places that cannot be written
 * and a pipe at the path are covered too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eml/tests/NoBlock.h"
#include "ui/StoreListCache.h"
#include "win/Archive.h"
#include "win/tests/TestFolder.h"
#include "win/Text.h"

namespace {

using Names = std::vector<std::wstring>;

// The longer name gives the first character, then both alternate while the shorter starts over:
// abcde with xy becomes a x b y c x d y e x. Swapping arguments of unequal length changes nothing.
// The emoji counts as one character, as wchar_t has 32 bits here.
TEST(InterleaveNames, WeavesTheLongerWithTheShorterRepeated) {
  const struct {
    std::wstring a, b, expected;
  } cases[] = {
      {L"Outlook", L"ProfileAL", L"POruotflioloekAOLu"},
      {L"ProfileAL", L"Outlook", L"POruotflioloekAOLu"},
      {L"ab", L"cd", L"acbd"},  // equal lengths keep the order
      {L"abcde", L"xy", L"axbycxdyex"},
      {L"Z\u00FCrich \U0001F4E7", L"ProfileAL", L"PZr\u00FCorfiiclhe A\U0001F4E7LZ"},
      {L"", L"ProfileAL", L"ProfileAL"},
  };
  for (const auto& c : cases) EXPECT_EQ(InterleaveNames(c.a, c.b), c.expected) << win::ToUtf8(c.a);
}

class StoreListCache : public ::testing::Test {
 protected:
  // Declared before program_, whose initializer needs its path; members are built in declaration
  // order.
  win::testing::TestFolder folder_;
  win::testing::ProgramFolderScope program_{folder_.Path()};

  void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream(win::ToUtf8(path), std::ios::binary) << bytes;
  }
};

TEST_F(StoreListCache, PathIsTheInterleavedKeyInTheStoreListFolder) {
  EXPECT_EQ(GetStoreListCachePath(L"Outlook"), folder_.Path() + L"/StoreList/POruotflioloekAOLu.dat");
  EXPECT_TRUE(std::filesystem::is_directory(folder_.NativePath() + "/StoreList"));
  EXPECT_EQ(GetStoreListCachePath(L""), L"");
  // A key whose file name would be cut gets no cache rather than a shared one.
  EXPECT_EQ(GetStoreListCachePath(std::wstring(200, L'k')), L"");
  // The key starts over three times against the nine letters of ProfileAL, so its slash turns up
  // three times, each time replaced by an underscore to keep the name a single path component.
  EXPECT_EQ(GetStoreListCachePath(L"a/b"), folder_.Path() + L"/StoreList/Par_obfai_lbeaA_Lb.dat");
}

TEST_F(StoreListCache, RoundTripKeepsNamesOnlyFromTwoOn) {
  const std::wstring path = GetStoreListCachePath(L"Outlook");
  const Names cases[] = {
      {},
      {L"Only Mailbox"},
      {L"J\u00F6rg M\u00FCller", L""},
      {L"\u65E5\u672C\u8A9E", L"Mailbox \U0001F4E7", std::wstring(300, L'x')},
  };
  for (const Names& names : cases) {
    // Writing fewer than two names succeeds, but reading them back gives an empty list. The
    // 300-character name is too long for a one-byte length.
    ASSERT_TRUE(WriteStoreListCache(path, names));
    EXPECT_EQ(ReadStoreListCache(path), names.size() >= 2 ? names : Names{}) << names.size();
  }
  std::wstring error;
  EXPECT_TRUE(DeleteStoreListCache(path, error));
  EXPECT_FALSE(std::filesystem::exists(win::ToUtf8(path)));
  EXPECT_TRUE(DeleteStoreListCache(path, error));  // already gone
  EXPECT_TRUE(ReadStoreListCache(path).empty());
}

TEST_F(StoreListCache, ReadsAHandMadeFileAndStopsAtDamage) {
  const std::wstring path = folder_.Path() + L"/cache.dat";
  // Count 3: a tagged UTF-16 name, an untagged ANSI name, an empty name.
  const std::string fixture(
      "\x03\x00\x00\x00"
      "\xFF\xFE\xFF\x02" "A\x00\xE9\x00"
      "\x03" "B\xE9Z"
      "\xFF\xFE\xFF\x00",
      4 + 8 + 4 + 4);
  // The length of 20 bytes is given explicitly because the data contains zero bytes, at which a
  // plain C string would end.
  WriteBytes(path, fixture);
  EXPECT_EQ(ReadStoreListCache(path), (Names{L"A\u00E9", L"B\u00E9Z", L""}));

  // Cut inside the second name: the first stays.
  WriteBytes(path, fixture.substr(0, 14));
  EXPECT_EQ(ReadStoreListCache(path), (Names{L"A\u00E9"}));
  // A count far beyond the file, and a length far beyond it, reserve nothing.
  WriteBytes(path, std::string("\xFF\xFF\xFF\xFF", 4) + fixture.substr(4, 8) +
                       std::string("\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 11));
  EXPECT_EQ(ReadStoreListCache(path), (Names{L"A\u00E9"}));
  // Two bytes are less than the four-byte count, so nothing can be read.
  WriteBytes(path, std::string("\x02\x00", 2));
  EXPECT_TRUE(ReadStoreListCache(path).empty());
}

TEST_F(StoreListCache, WriteFailsWhereNoFileCanBeMade) {
  EXPECT_FALSE(WriteStoreListCache(folder_.Path() + L"/missing/cache.dat", {L"a", L"b"}));
  EXPECT_FALSE(WriteStoreListCache(L"", {L"a", L"b"}));
}

// A pipe at the cache's path is neither read nor written, and nothing waits on it.
TEST_F(StoreListCache, APipeAtTheCachePathIsPassedOver) {
  const std::wstring path = GetStoreListCachePath(L"Outlook");
  ASSERT_EQ(::mkfifo(win::ToUtf8(path).c_str(), 0600), 0);
  // Both variables start with values that the checks below refuse, so a call that does not run
  // cannot pass.
  Names read{L"untouched"};
  bool written = true;
  EXPECT_TRUE(ReturnsWithoutBlocking(win::ToUtf8(path), [&] { read = ReadStoreListCache(path); }));
  EXPECT_TRUE(read.empty());
  EXPECT_TRUE(ReturnsWithoutBlocking(win::ToUtf8(path), [&] { written = WriteStoreListCache(path, {L"a", L"b"}); }));
  EXPECT_FALSE(written);
}

}  // namespace
