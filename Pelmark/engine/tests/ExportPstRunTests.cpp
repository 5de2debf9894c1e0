// PST runs: parts by size, a full store, incremental reruns.
#include <gtest/gtest.h>

#include "ExportRunFixture.h"
#include "eml/FileSystemUtils.h"
#include "engine/ExportSessionDialog.h"
#include "engine/FileLog.h"
#include "win/Text.h"

namespace {

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

// What one item adds to a PST file at most, with room for the file's own growth.
constexpr int64_t kItemGrowth = 16 * 1024;

}  // namespace

TEST_F(ExportRunTest, SplitSizeMakesSeveralPartsEachWithinItsSize) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(5);
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.splitOn = true;
  options.pst.splitBytes = 70000;
  ASSERT_TRUE(Run(options));

  const std::vector<std::wstring> parts = PstFiles(TargetFolder());
  ASSERT_GE(parts.size(), 3u);
  std::vector<StoredFolders> stored;
  for (const std::wstring& part : parts) {
    const int64_t size = GetFileSize64(part);
    // A part is closed once it reaches the split size, so the last item may
    // carry it over by that item alone.
    EXPECT_LT(size, options.pst.splitBytes + kItemGrowth) << Utf8(part);
    stored.push_back(ReadPst(part));
    EXPECT_GT(CountItems(stored.back()), 0u) << Utf8(part);
  }
  const StoredFolders all = Merge(stored);
  ExpectCorpusIn(all, corpus);
  ExpectCountsAgree(corpus, CountItems(all));
  EXPECT_GT(m_summary.GetReports().size(), corpus.size()) << "one report per folder and part";
  // The file log names the last part, which an incremental run continues.
  std::wstring extension = L"pst";
  EXPECT_EQ(ChooseIncrementalPstPath(L"Export", TargetFolder(), extension, options.pst.splitBytes * 4), parts.back());
}

TEST_F(ExportRunTest, FullStoreOpensANewPartAndExportsTheItemOnce) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(5);
  Hooks().SetPstCap(80000);
  ASSERT_TRUE(Run(Options(EXPORT_TYPE_PST, corpus)));

  const std::vector<std::wstring> parts = PstFiles(TargetFolder());
  ASSERT_GE(parts.size(), 2u);
  std::vector<StoredFolders> stored;
  for (const std::wstring& part : parts) stored.push_back(ReadPst(part));
  const StoredFolders all = Merge(stored);
  ExpectCorpusIn(all, corpus);
  ExpectCountsAgree(corpus, CountItems(all));
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    EXPECT_EQ(report.failed, 0) << Utf8(report.source);
  }
}

TEST_F(ExportRunTest, IncrementalRerunsExportOnlyWhatIsNew) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(3);
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;
  ASSERT_TRUE(Run(options));
  ASSERT_EQ(m_summary.GetExported(), 9);
  ASSERT_EQ(PstFiles(TargetFolder()).size(), 1u);

  // Nothing new: every item counts as filtered, the same file is used.
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), 0);
  EXPECT_EQ(m_summary.GetProcessed(), 9);
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    EXPECT_EQ(report.filtered, report.items);
    EXPECT_EQ(report.source.rfind(TargetFolder() + L"/Export.pst", 0), 0u) << Utf8(report.source);
  }

  // New files in two folders: exactly those go into the same file.
  AddMails(corpus[0], 2, L"Neu");
  AddMails(corpus[2], 1, L"Neu");
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), 3);
  const std::vector<std::wstring> parts = PstFiles(TargetFolder());
  ASSERT_EQ(parts.size(), 1u);
  const StoredFolders stored = ReadPst(parts[0]);
  ExpectCorpusIn(stored, corpus);
}

TEST_F(ExportRunTest, IncrementalRerunContinuesTheLastPart) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(4);
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;
  options.pst.splitOn = true;
  options.pst.splitBytes = 90000;
  ASSERT_TRUE(Run(options));
  const std::vector<std::wstring> first = PstFiles(TargetFolder());
  ASSERT_EQ(first.size(), 2u);
  const size_t inLast = CountItems(ReadPst(first.back()));

  AddMails(corpus[1], 1, L"Neu");
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), 1);
  EXPECT_EQ(PstFiles(TargetFolder()), first) << "no new part while the last is below the split size";
  EXPECT_EQ(CountItems(ReadPst(first.back())), inLast + 1);
  std::vector<StoredFolders> stored;
  for (const std::wstring& part : first) stored.push_back(ReadPst(part));
  ExpectCorpusIn(Merge(stored), corpus);
}

TEST_F(ExportRunTest, MissingItemLogLibraryIsShownOnceAndThePstStillFills) {
  m_programFolder.reset();
  m_programFolder = std::make_unique<DatabaseLibraryFolder>("");
  const std::vector<TestFolderSpec> corpus = MakeCorpus(2);
  ASSERT_TRUE(Run(Options(EXPORT_TYPE_PST, corpus)));
  const std::vector<kit::UiRequest> asked = m_ui->Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, kit::UiRequest::MessageBox);
  const StoredFolders stored = ReadPst(PstFiles(TargetFolder()).at(0));
  ExpectCorpusIn(stored, corpus);
  ExpectCountsAgree(corpus, CountItems(stored));
}

TEST(PstBaseName, CutsAPstEndingAfterTheSecondCharacterOnly) {
  const struct {
    const wchar_t* typed;
    const wchar_t* base;
  } cases[] = {
      {L"Archive.pst", L"Archive"}, {L"Archive.PsT", L"Archive"}, {L".pst", L".pst"},
      {L"a.pst", L"a.pst"},         {L"ab.pst", L"ab"},           {L"Archive.ost", L"Archive.ost"},
      {L"Archive", L"Archive"},     {L"x.pst.pst", L"x.pst"},
  };
  for (const auto& c : cases) EXPECT_EQ(PstBaseName(c.typed), c.base) << Utf8(c.typed);
}
