// PST runs: parts by size, a full store, incremental reruns.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "ExportRunFixture.h"
#include "mapi/MapiError.h"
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

// "Export.pst" and "Export" name one file, with one item log.
TEST_F(ExportRunTest, ARetypedNameContinuesTheFileWithItsLog) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(3);
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;
  for (const wchar_t* typed : {L"Export.pst", L"Export", L"Export.PST", L"Export"}) {
    options.pst.fileName = typed;
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
    const std::vector<std::wstring> parts = PstFiles(TargetFolder());
    ASSERT_EQ(parts.size(), 1u) << Utf8(typed);
    const StoredFolders stored = ReadPst(parts[0]);
    ExpectCorpusIn(stored, corpus);
    ExpectCountsAgree(corpus, size_t(m_summary.GetExported()));
    if (std::wstring(typed) != L"Export.pst") {
      EXPECT_EQ(m_summary.GetExported(), 0) << Utf8(typed);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(Utf8(TargetFolder() + L"/ItemLog/Export.dat")));
}

// A damaged item log never lets a continued file take its items again: the
// run says why and writes nothing. A run that starts its file afresh starts
// its log afresh too.
TEST_F(ExportRunTest, AnItemLogThatCannotBeOpenedStopsTheRunThatWouldContinueItsFile) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(3);
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;
  ASSERT_TRUE(Run(options));
  ASSERT_EQ(m_summary.GetExported(), 9);
  for (const auto& entry : std::filesystem::directory_iterator(Utf8(TargetFolder() + L"/ItemLog"))) {
    std::filesystem::remove(entry.path());
    if (entry.path().extension() == ".dat") std::ofstream(entry.path(), std::ios::binary) << std::string(4096, '\x5A');
  }
  AddMails(corpus[1], 1, L"Neu");
  ASSERT_TRUE(Run(options));
  const std::wstring error = m_summary.GetErrorText();
  EXPECT_NE(error.find(L"item log"), std::wstring::npos) << Utf8(error);
  EXPECT_NE(error.find(TargetFolder() + L"/Export.pst"), std::wstring::npos) << Utf8(error);
  EXPECT_EQ(m_summary.GetExported(), 0);
  EXPECT_EQ(m_summary.GetProcessed(), 0);
  const std::vector<std::wstring> parts = PstFiles(TargetFolder());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(CountItems(ReadPst(parts[0])), 9u);

  // A full export makes a new file and a new log in place of the damaged one.
  options.pst.incremental = false;
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  EXPECT_EQ(m_summary.GetExported(), 10);
  options.pst.incremental = true;
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  EXPECT_EQ(m_summary.GetExported(), 0);
  EXPECT_EQ(PstFiles(TargetFolder()).size(), 2u);
}

// The log describes the files it was kept with: when the recorded file was
// deleted, the new file gets everything and a fresh log; when the recorded
// part is only full, the new part gets nothing that the log holds.
TEST_F(ExportRunTest, ADeletedPstStartsItsLogAfreshAndAFullPartKeepsIt) {
  const struct {
    const char* what;
    bool deleteLast;
    int64_t splitBytes;  // 0: no splitting
  } cases[] = {{"recorded file deleted", true, 0}, {"recorded part full", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Utf8(TargetFolder()));
    std::filesystem::create_directories(Utf8(TargetFolder()));
    std::vector<TestFolderSpec> corpus = MakeCorpus(2);
    ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
    options.pst.incremental = true;
    options.pst.splitOn = c.splitBytes > 0;
    options.pst.splitBytes = c.splitBytes;
    ASSERT_TRUE(Run(options));
    ASSERT_EQ(m_summary.GetExported(), 6);
    std::vector<std::wstring> before = PstFiles(TargetFolder());
    if (c.deleteLast) std::filesystem::remove(Utf8(before.back()));

    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
    EXPECT_EQ(m_summary.GetExported(), c.deleteLast ? 6 : 0);
    std::vector<StoredFolders> stored;
    for (const std::wstring& part : PstFiles(TargetFolder())) stored.push_back(ReadPst(part));
    ExpectCorpusIn(Merge(stored), corpus);
    ExpectCountsAgree(corpus, size_t(m_summary.GetExported()));
  }
}

// A part that cannot be opened, whether the split size or a full store asks
// for it: each item that had no place fails with the open's reason, the rest
// of the folder is still handed over and listed, and no report names a file
// that does not exist.
TEST_F(ExportRunTest, ANextPartThatCannotBeOpenedFailsTheItemsWithItsReason) {
  const struct {
    const char* what;
    int64_t splitBytes;
    uint64_t cap;
  } cases[] = {{"split size reached", 70000, 0}, {"store full", 0, 80000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Utf8(TargetFolder()));
    std::filesystem::create_directories(Utf8(TargetFolder()));
    const std::vector<TestFolderSpec> corpus = MakeCorpus(5);
    ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
    options.pst.splitOn = c.splitBytes > 0;
    options.pst.splitBytes = c.splitBytes;
    Hooks().SetPstCap(c.cap);
    // The run's own file is open by its first item; every later part fails.
    bool armed = false;
    m_progress->onItem = [this, &armed](int) {
      if (!armed) Hooks().InjectFault(L"Session.LogonPstStore", 1000, mapi::MAPI_E_NO_ACCESS);
      armed = true;
    };
    ASSERT_TRUE(Run(options));
    m_progress->onItem = nullptr;
    Hooks().ClearFaults();
    Hooks().SetPstCap(0);

    const std::vector<std::wstring> parts = PstFiles(TargetFolder());
    ASSERT_EQ(parts.size(), 1u);
    const size_t stored = CountItems(ReadPst(parts[0]));
    if (c.splitBytes > 0) {
      EXPECT_LT(GetFileSize64(parts[0]), c.splitBytes + kItemGrowth);
    }
    ExpectCountsAgree(corpus, stored);
    int failed = 0;
    for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
      EXPECT_EQ(report.source.rfind(parts[0], 0), 0u) << "a report for a file that is not there: " << Utf8(report.source);
      EXPECT_TRUE(report.failedFiles.empty());
      for (const ST_ITEM_ERROR& error : report.errors)
        EXPECT_NE(error.error.find(L"MAPI_E_NO_ACCESS"), std::wstring::npos) << Utf8(error.error);
      failed += report.failed;
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(stored + size_t(failed), 15u);
  }
}

// An incremental run whose file is full and whose next part cannot be opened:
// the new items fail with the open's reason, while the items the log holds
// count as filtered, as they do in any rerun, wherever they come in the run.
TEST_F(ExportRunTest, LoggedItemsStayFilteredWhenTheNextPartCannotBeOpened) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(2);
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;
  ASSERT_TRUE(Run(options));
  ASSERT_EQ(m_summary.GetExported(), 6);

  // One new mail in each folder; the file takes no more, and no new part opens
  // once the run's own file is open.
  for (TestFolderSpec& folder : corpus) AddMails(folder, 1, L"Neu");
  Hooks().SetPstCap(1);
  bool armed = false;
  m_progress->onItem = [this, &armed](int) {
    if (!armed) Hooks().InjectFault(L"Session.LogonPstStore", 1000, mapi::MAPI_E_NO_ACCESS);
    armed = true;
  };
  ASSERT_TRUE(Run(options));
  m_progress->onItem = nullptr;
  Hooks().ClearFaults();
  Hooks().SetPstCap(0);

  ASSERT_EQ(PstFiles(TargetFolder()).size(), 1u);
  int filtered = 0, failed = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    for (const ST_ITEM_ERROR& error : report.errors) {
      EXPECT_NE(error.file.find(L"Neu "), std::wstring::npos) << "a logged item failed: " << Utf8(error.file);
      EXPECT_NE(error.error.find(L"MAPI_E_NO_ACCESS"), std::wstring::npos) << Utf8(error.error);
    }
    filtered += report.filtered;
    failed += report.failed;
  }
  EXPECT_EQ(m_summary.GetExported(), 0);
  EXPECT_EQ(filtered, 6) << "the items of the first run";
  EXPECT_EQ(failed, 3) << "the new items";
  EXPECT_EQ(m_summary.GetProcessed(), 9);
}

// The split comes once a part has reached the split size: at exactly that
// size the next item goes into a new part, one byte below it does not.
TEST_F(ExportRunTest, TheSplitOpensANewPartAtExactlyTheSplitSize) {
  std::vector<TestFolderSpec> corpus = {{Source() + L"/Inbox", L"Inbox", {}}};
  std::filesystem::create_directories(Utf8(corpus[0].path));
  AddMails(corpus[0], 2, L"Mail");
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  // The size the split check meets before the second item: the file's once
  // the first item's result is in.
  int64_t sizeAfterOne = 0;
  m_progress->onCounterLine = [&] {
    if (g_exportedCount == 1 && sizeAfterOne == 0) sizeAfterOne = GetFileSize64(TargetFolder() + L"/Export.pst");
  };
  ASSERT_TRUE(Run(options));
  m_progress->onCounterLine = nullptr;
  ASSERT_GT(sizeAfterOne, 0);
  for (const int64_t splitBytes : {sizeAfterOne, sizeAfterOne + 1}) {
    std::filesystem::remove_all(Utf8(TargetFolder()));
    std::filesystem::create_directories(Utf8(TargetFolder()));
    options.pst.splitOn = true;
    options.pst.splitBytes = splitBytes;
    // When the writer's syncs fall differently, the first item may leave the
    // file a little larger in this run: the check meets the size seen here.
    int64_t sizeSeen = 0;
    m_progress->onCounterLine = [&] {
      if (g_exportedCount == 1 && sizeSeen == 0) sizeSeen = GetFileSize64(TargetFolder() + L"/Export.pst");
    };
    ASSERT_TRUE(Run(options));
    m_progress->onCounterLine = nullptr;
    const size_t partsExpected = sizeSeen >= splitBytes ? 2 : 1;
    std::vector<StoredFolders> stored;
    for (const std::wstring& part : PstFiles(TargetFolder())) stored.push_back(ReadPst(part));
    EXPECT_EQ(stored.size(), partsExpected) << "split size " << splitBytes << ", first item made " << sizeSeen;
    ExpectCorpusIn(Merge(stored), corpus);
  }
}

// Every item handed over ends once, whatever meets the file read ahead of the
// save before it: the last item of each folder and of the run, folders of one
// item or none, a new part or a full store between the read and the save, a
// read or a save that fails. Nothing fails without its text, and the files
// hold each exported item once and nothing else.
TEST_F(ExportRunTest, EveryPstItemEndsOnceWhereverItsReadMeetsTheSave) {
  const struct {
    const char* what;
    int64_t splitBytes;  // 0: no split
    uint64_t cap;        // 0: the home's
    const wchar_t* fault;  // a call failed once from the item `faultAt` on
    int faultAt;
    int failures;  // -1: none or one (a read into a part that has filled meanwhile is made again)
  } cases[] = {
      {"folders of none, one and a few items", 0, 0, nullptr, 0, 0},
      {"a new part every few items", 60000, 0, nullptr, 0, 0},
      {"a full store every few items", 0, 60000, nullptr, 0, 0},
      {"a read that fails", 0, 0, L"Message.Import", 4, 1},
      {"a save that fails", 0, 0, L"Message.Save", 4, 1},
      {"a read that fails as a part fills", 60000, 0, L"Message.Import", 6, -1},
  };
  const int sizes[] = {1, 0, 3, 1, 2, 4, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Utf8(Source()));
    std::filesystem::remove_all(Utf8(TargetFolder()));
    std::filesystem::create_directories(Utf8(TargetFolder()));
    std::vector<TestFolderSpec> corpus;
    int handed = 0;
    for (int size : sizes) {
      const std::wstring n = std::to_wstring(corpus.size() + 1);
      corpus.push_back({Source() + L"/Stapel " + n, L"Stapel\\" + n, {}});
      std::filesystem::create_directories(Utf8(corpus.back().path));
      AddMails(corpus.back(), size, L"Mail");
      handed += size;
    }
    ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
    options.pst.splitOn = c.splitBytes > 0;
    options.pst.splitBytes = c.splitBytes;
    Hooks().SetPstCap(c.cap);
    int items = 0;
    m_progress->onItem = [&](int) {
      if (c.fault != nullptr && ++items == c.faultAt) Hooks().InjectFault(c.fault, 1, mapi::MAPI_E_CALL_FAILED);
    };
    ASSERT_TRUE(Run(options));
    m_progress->onItem = nullptr;
    Hooks().ClearFaults();
    Hooks().SetPstCap(0);

    std::vector<StoredFolders> parts;
    for (const std::wstring& part : PstFiles(TargetFolder())) parts.push_back(ReadPst(part));
    if (c.splitBytes > 0 || c.cap > 0) {
      EXPECT_GE(parts.size(), 3u);
    }
    const StoredFolders stored = Merge(parts);
    ExpectCountsAgree(corpus, CountItems(stored));
    EXPECT_EQ(m_summary.GetProcessed(), handed);
    std::set<std::wstring> subjects;
    for (const auto& [path, items] : stored)
      for (const StoredItem& item : items) EXPECT_TRUE(subjects.insert(item.subject).second) << Utf8(item.subject);
    int failed = 0;
    for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
      EXPECT_TRUE(report.failedFiles.empty()) << "failed without a text in " << Utf8(report.source);
      for (const ST_ITEM_ERROR& error : report.errors)
        EXPECT_NE(error.error.find(L"MAPI_E_CALL_FAILED"), std::wstring::npos) << Utf8(error.error);
      failed += report.failed;
    }
    if (c.failures >= 0) {
      EXPECT_EQ(failed, c.failures);
    } else {
      EXPECT_LE(failed, 1);
    }
    EXPECT_EQ(CountItems(stored) + size_t(failed), size_t(handed));
    if (failed == 0) ExpectCorpusIn(stored, corpus);
  }
}

// Files are read on several threads, and the items saved in the order their
// files came, also with a read that fails among them and a stop while many
// read items wait: each waiting item is saved once, the failed one fails with
// its own name and text, and nothing after the stop is begun.
TEST_F(ExportRunTest, ItemsReadOnSeveralThreadsAreSavedInTheirOrderUpToAStop) {
  std::vector<TestFolderSpec> corpus = {{Source() + L"/Inbox", L"Inbox", {}}};
  std::filesystem::create_directories(Utf8(corpus[0].path));
  AddMails(corpus[0], 90, L"Mail");
  std::vector<std::wstring> order;  // as the folder is listed
  for (const TestMail& mail : corpus[0].mails) order.push_back(corpus[0].path + L"/" + mail.file);
  std::sort(order.begin(), order.end());
  // Every fifth file is long, so that reads end out of their order.
  const std::string line(99, 'x');
  for (size_t i = 0; i < order.size(); i += 5) {
    std::ofstream out(Utf8(order[i]), std::ios::binary | std::ios::app);
    for (int n = 0; n < 5000; ++n) out << line << "\r\n";
  }
  m_progress->onItem = [this](int item) {
    if (item == 20) Hooks().InjectFault(L"Message.Import", 1, mapi::MAPI_E_CALL_FAILED);
    if (item == 70) m_control->SetStopState(STOP_STATE_STOP);
  };
  ASSERT_TRUE(Run(Options(EXPORT_TYPE_PST, corpus)));
  m_progress->onItem = nullptr;
  Hooks().ClearFaults();

  EXPECT_EQ(m_summary.GetProcessed(), 70);
  EXPECT_EQ(m_summary.GetExported(), 69);
  const auto reports = m_summary.GetReports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].errors.size(), 1u);
  EXPECT_NE(reports[0].errors[0].error.find(L"MAPI_E_CALL_FAILED"), std::wstring::npos);
  const StoredFolders stored = ReadPst(PstFiles(TargetFolder()).at(0));
  const std::vector<StoredItem>& items = stored.at(FindStoredFolder(stored, L"Inbox"));
  std::vector<std::wstring> saved;
  for (const StoredItem& item : items) saved.push_back(item.identity);
  std::vector<std::wstring> expected(order.begin(), order.begin() + 70);
  const auto failed = std::find_if(expected.begin(), expected.end(), [&](const std::wstring& path) {
    return path.size() >= reports[0].errors[0].file.size() &&
           path.compare(path.size() - reports[0].errors[0].file.size(), std::wstring::npos,
                        reports[0].errors[0].file) == 0;
  });
  ASSERT_NE(failed, expected.end()) << Utf8(reports[0].errors[0].file);
  expected.erase(failed);
  EXPECT_EQ(saved, expected);
}

// A disk that fills during a run and frees again: the items it refused fail
// with their text, the file stays readable, and the incremental run that
// follows leaves every item in the file once, also those whose refused save
// reached the file with a later commit.
TEST_F(ExportRunTest, ADiskFullForAWhileLeavesAFileThatTheRerunCompletesOnce) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(200);
  // The file stores what it can in its own free space while the disk is full:
  // mails of 100 KB in the middle of each folder (the items saved while it is
  // full, whichever folder comes second) need more room than the file holds.
  const std::string line(99, 'x');
  for (const TestFolderSpec& folder : corpus) {
    std::vector<std::wstring> files;
    for (const TestMail& mail : folder.mails) files.push_back(folder.path + L"/" + mail.file);
    std::sort(files.begin(), files.end());
    for (size_t i = 50; i < 120 && i < files.size(); ++i) {
      std::ofstream out(Utf8(files[i]), std::ios::binary | std::ios::app);
      for (int n = 0; n < 1000; ++n) out << line << "\r\n";
    }
  }
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;
  // A limit on the size of files stands in for the full disk: writes past it fail.
  signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  // Items are handed over up to a window ahead of their saves: the disk stays
  // full for that many items and some more, so that saves meet it.
  constexpr int kFull = 250;
  constexpr int kFreed = kFull + int(CPstImportAhead::kWindow) + 70;
  static_assert(kFreed < 600, "the disk frees before the run ends");
  int items = 0;
  m_progress->onItem = [&](int) {
    if (++items == kFull) {
      rlimit full = unlimited;
      full.rlim_cur = rlim_t(GetFileSize64(TargetFolder() + L"/Export.pst")) + 30000;
      setrlimit(RLIMIT_FSIZE, &full);
    } else if (items == kFreed) {
      setrlimit(RLIMIT_FSIZE, &unlimited);
    }
  };
  const bool ended = Run(options);
  setrlimit(RLIMIT_FSIZE, &unlimited);
  m_progress->onItem = nullptr;
  ASSERT_TRUE(ended);
  const std::vector<std::wstring> parts = PstFiles(TargetFolder());
  ASSERT_EQ(parts.size(), 1u);
  int failed = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    EXPECT_TRUE(report.failedFiles.empty()) << "failed without a text in " << Utf8(report.source);
    failed += report.failed;
  }
  ASSERT_GT(failed, 0) << "the disk never filled";
  size_t stored = 0;
  ASSERT_NO_THROW(stored = CountItems(ReadPst(parts[0])));
  EXPECT_GE(stored, size_t(m_summary.GetExported()));
  EXPECT_LE(stored, size_t(m_summary.GetExported() + failed));

  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  EXPECT_EQ(size_t(m_summary.GetExported()), 600 - stored);
  ExpectCorpusIn(ReadPst(parts[0]), corpus);
  ExpectCountsAgree(corpus, size_t(m_summary.GetExported()));
}

TEST(StoreFullError, TheCodeCountsInEitherLetterCase) {
  const struct {
    const wchar_t* text;
    bool full;
  } cases[] = {
      {L"Error in Message.Save: MAPI_E_STORE_FULL (0x8004060C)", true},
      {L"Error in Message.Save: mapi_e_store_full (0x8004060c)", true},
      {L"0X8004060C", true},
      {L"Error in Message.Save: MAPI_E_CALL_FAILED (0x80004005)", false},
      {L"0x8004060", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStoreFullError(c.text), c.full) << Utf8(c.text);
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
