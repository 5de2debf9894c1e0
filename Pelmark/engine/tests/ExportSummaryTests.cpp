/*
 * Checks the record a run keeps of its outcomes: each exported, filtered or failed item goes into
 * the report of a folder, and the counts of a report must agree with its file lists. An entry
 * lands in the current report, or in one named by its index when an item ends late. Most tests
 * fill a local summary and read its reports back. The last two go through the free functions,
 * which write to whatever summary g_exportSummary points at, so they set that pointer and put it
 * back to null while the summary still exists.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/ExportSummary.h"
#include "win/Text.h"

namespace {

// The cases fix the rule for the name shown in a report: what follows the last slash, or, in a
// text without a slash, what follows the last backslash. So back\slash.eml below a slash path
// stays whole, while Inbox\2024\Projects gives Projects. A text that ends in its separator gives
// an empty name.
TEST(ExportSummary, ReportFileName) {
  struct Case {
    std::wstring path, name;
  };
  const Case cases[] = {
      {L"/home/u/Mail/a.eml", L"a.eml"},
      {L"a.eml", L"a.eml"},
      {L"/a.eml", L"a.eml"},
      {L"/home/u/Mail/", L""},
      {L"/home/u/Mail/back\\slash.eml", L"back\\slash.eml"},
      {L"Inbox\\2024\\Projects", L"Projects"},
      {L"\\Inbox", L"Inbox"},
      {L"Inbox\\", L""},
      {L"Inbox", L"Inbox"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetReportFileName(c.path), c.name) << win::ToUtf8(c.path);
}

// One entry of a run, and what the current report holds after it.
enum Entry { Exported, Filtered, Failed };
// The error is used for Failed entries alone; the other two outcomes ignore it.
struct Step {
  Entry entry;
  const wchar_t* path;
  const wchar_t* error;
};

void Apply(ST_EXPORT_SUMMARY& summary, const Step& step) {
  switch (step.entry) {
    case Exported: summary.AddExportedItem(step.path); break;
    case Filtered: summary.AddFilteredItem(step.path); break;
    case Failed: summary.AddFailedItem(step.path, step.error); break;
  }
}

// The first entry opens a report named UnKnown and the second joins it. BeginFolderReport then
// starts a second report and leaves the first as it is.
TEST(ExportSummary, EntriesBeforeAnyFolderGoToOneUnknownReport) {
  ST_EXPORT_SUMMARY summary;
  EXPECT_FALSE(summary.HasCurrentReport());
  summary.AddFilteredItem(L"/m/x.eml");
  summary.AddExportedItem(L"/m/y.eml");
  ASSERT_EQ(summary.GetReports().size(), 1u);
  summary.BeginFolderReport(L"/m/Inbox", L"Inbox");
  summary.AddExportedItem(L"/m/Inbox/z.eml");

  std::vector<ST_PROCESS_FOLDER_REPORT> reports = summary.GetReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].source, L"UnKnown");
  EXPECT_EQ(reports[0].target, L"UnKnown");
  EXPECT_EQ(reports[0].items, 2);
  EXPECT_EQ(reports[0].filteredFiles, std::vector<std::wstring>{L"x.eml"});
  EXPECT_EQ(reports[0].exportedFiles, std::vector<std::wstring>{L"y.eml"});
  EXPECT_EQ(reports[1].source, L"/m/Inbox");
  EXPECT_EQ(reports[1].exportedFiles, std::vector<std::wstring>{L"z.eml"});
}

// Seven entries give 3 exported + 2 filtered + 2 failed. The two failures part ways: 4.eml has a
// text and goes to errors with it, while 7.eml has none and goes to failedFiles. The failed count
// covers both lists.
TEST(ExportSummary, FolderReportsCountEveryOutcome) {
  ST_EXPORT_SUMMARY summary;
  summary.BeginFolderReport(L"/run.pst<<PELMARKTAG>>/m/Inbox", L"Mail\\Inbox");
  const Step steps[] = {
      {Exported, L"/m/Inbox/1.eml", L""},
      {Filtered, L"/m/Inbox/2.eml", L""},
      {Exported, L"/m/Inbox/3.eml", L""},
      {Failed, L"/m/Inbox/4.eml", L"MAPI_E_NOT_FOUND (0x8004010F)"},
      {Filtered, L"/m/Inbox/5.eml", L""},
      {Exported, L"/m/Inbox/6.eml", L""},
      {Failed, L"/m/Inbox/7.eml", L""},
  };
  for (const Step& step : steps) Apply(summary, step);
  // A folder-level failure of the second folder is listed under its hierarchy's last level.
  summary.BeginFolderReport(L"/m/Sent", L"Mail\\Sent Items");
  // The path is a hierarchy without a slash, so its last level, Sent Items, becomes the listed
  // name. Such a failure counts as one item of the folder, though no mail was handled.
  summary.AddFailedItem(L"Mail\\Sent Items", L"The folder could not be created.");

  std::vector<ST_PROCESS_FOLDER_REPORT> reports = summary.GetReports();
  ASSERT_EQ(reports.size(), 2u);
  const ST_PROCESS_FOLDER_REPORT& inbox = reports[0];
  EXPECT_EQ(inbox.source, L"/run.pst<<PELMARKTAG>>/m/Inbox");
  EXPECT_EQ(inbox.target, L"Mail\\Inbox");
  EXPECT_EQ(inbox.items, 7);
  EXPECT_EQ(inbox.filtered, 2);
  EXPECT_EQ(inbox.failed, 2);
  EXPECT_EQ(inbox.GetExportedCount(), 3);
  EXPECT_EQ(inbox.exportedFiles, (std::vector<std::wstring>{L"1.eml", L"3.eml", L"6.eml"}));
  EXPECT_EQ(inbox.filteredFiles, (std::vector<std::wstring>{L"2.eml", L"5.eml"}));
  EXPECT_EQ(inbox.failedFiles, std::vector<std::wstring>{L"7.eml"});
  ASSERT_EQ(inbox.errors.size(), 1u);
  EXPECT_EQ(inbox.errors[0].file, L"4.eml");
  EXPECT_EQ(inbox.errors[0].error, L"MAPI_E_NOT_FOUND (0x8004010F)");

  const ST_PROCESS_FOLDER_REPORT& sent = reports[1];
  EXPECT_EQ(sent.items, 1);
  EXPECT_EQ(sent.failed, 1);
  ASSERT_EQ(sent.errors.size(), 1u);
  EXPECT_EQ(sent.errors[0].file, L"Sent Items");
}

// An item still running when the next folder begins ends in its own folder's
// report; an index the summary does not have falls back to the current report.
TEST(ExportSummary, LateEntriesGoToTheReportTheyNamed) {
  ST_EXPORT_SUMMARY summary;
  EXPECT_EQ(summary.CurrentReportIndex(), ST_EXPORT_SUMMARY::kNoReport);
  summary.BeginFolderReport(L"/m/a", L"a");
  // The index is taken while the first folder is current and must still name that folder after the
  // second has begun.
  const size_t first = summary.CurrentReportIndex();
  summary.BeginFolderReport(L"/m/b", L"b");
  summary.AddExportedItemTo(first, L"/m/a/1.eml");
  summary.AddFailedItemTo(first, L"/m/a/2.eml", L"MAPI_E_STORE_FULL (0x8004060C)");
  // Index 7 lies past the two reports there are, and kNoReport below names none. Both entries go
  // to the current report, b, so that no outcome is lost.
  summary.AddExportedItemTo(7, L"/m/b/3.eml");
  summary.AddFailedItemTo(ST_EXPORT_SUMMARY::kNoReport, L"/m/b/4.eml", L"");

  const std::vector<ST_PROCESS_FOLDER_REPORT> reports = summary.GetReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].items, 2);
  EXPECT_EQ(reports[0].failed, 1);
  EXPECT_EQ(reports[0].exportedFiles, std::vector<std::wstring>{L"1.eml"});
  ASSERT_EQ(reports[0].errors.size(), 1u);
  EXPECT_EQ(reports[0].errors[0].file, L"2.eml");
  EXPECT_EQ(reports[1].items, 2);
  EXPECT_EQ(reports[1].exportedFiles, std::vector<std::wstring>{L"3.eml"});
  EXPECT_EQ(reports[1].failedFiles, std::vector<std::wstring>{L"4.eml"});
}

// Everything is given a value first, so each check after Reset shows that something was really
// cleared. A field added to the summary needs a line in both halves.
TEST(ExportSummary, ResetEmptiesTheRun) {
  ST_EXPORT_SUMMARY summary;
  summary.SetReportType(EXPORT_REPORT_EXCHANGE);
  summary.SetExchangeServer(L"mail.example.com");
  summary.SetMailbox(L"ann");
  summary.SetMsgFolder(L"/out");
  summary.SetPstFolder(L"/pst");
  summary.SetOffice365User(L"ann@example.com");
  summary.SetProfile(L"Outlook");
  summary.SetErrorText(L"Can not login selected Hosted mailbox.");
  summary.SetProcessed(5);
  summary.SetExported(4);
  summary.BeginFolderReport(L"/m/a", L"a");
  summary.AddExportedItem(L"/m/a/1.eml");

  summary.Reset();
  EXPECT_EQ(summary.GetReportType(), EXPORT_REPORT_NONE);
  EXPECT_EQ(summary.GetProcessed(), 0);
  EXPECT_EQ(summary.GetExported(), 0);
  for (const std::wstring& text :
       {summary.GetMsgFolder(), summary.GetPstFolder(), summary.GetExchangeServer(),
        summary.GetMailbox(), summary.GetOffice365User(), summary.GetProfile(),
        summary.GetErrorText()})
    EXPECT_TRUE(text.empty());
  EXPECT_TRUE(summary.GetReports().empty());
  EXPECT_FALSE(summary.HasCurrentReport());

  // An entry after Reset opens a new UnKnown report, which shows that no index of the old run is
  // still in use.
  summary.AddFailedItem(L"/m/a/2.eml", L"");
  std::vector<ST_PROCESS_FOLDER_REPORT> reports = summary.GetReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].source, L"UnKnown");
  EXPECT_EQ(reports[0].failedFiles, std::vector<std::wstring>{L"2.eml"});
}

TEST(ExportSummary, GlobalEntriesGoToTheLiveSummaryOrAreDropped) {
  // The tests of this file share the global pointer; one that left it set would make the next
  // entry write into a summary that is gone.
  ASSERT_EQ(g_exportSummary.load(), nullptr);
  AddExportedItem(L"/m/lost.eml");  // no wizard open: nothing to write to
  {
    ST_EXPORT_SUMMARY summary;
    g_exportSummary = &summary;
    AddExportedItem(L"/m/1.eml");
    AddFilteredItem(L"/m/2.eml");
    AddFailedItem(L"/m/3.eml", L"failed");
    // Cleared before the block ends, because the summary is destroyed there and a later entry
    // would otherwise reach it through the pointer.
    g_exportSummary = nullptr;
    std::vector<ST_PROCESS_FOLDER_REPORT> reports = summary.GetReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].items, 3);
    EXPECT_EQ(reports[0].filtered, 1);
    EXPECT_EQ(reports[0].failed, 1);
  }
}

// The item threads of a mailbox run make their entries at the same time while the
// progress line reads the counters; nothing may be lost or seen half-made.
TEST(ExportSummary, ThirtyThreadsLoseNoOutcome) {
  // 30 x 10000 makes 300000 entries. 10000 divides by 4, so each outcome below comes exactly 2500
  // times in each thread and 75000 times in all.
  constexpr int kThreads = 30;
  constexpr int kPerThread = 10000;
  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  // The counters are global and outlive a test, so they start from 0 here for the totals to hold.
  g_processedCount = 0;
  g_exportedCount = 0;
  summary.BeginFolderReport(L"/m/Inbox", L"Inbox");

  std::atomic<bool> done{false};
  std::atomic<int> tornRecords{0};
  std::thread reader([&] {
    while (!done) {
      for (const ST_PROCESS_FOLDER_REPORT& r : summary.GetReports()) {
        // A failed item is in exactly one of the two lists. A report read between the change of a
        // list and the change of its count would break one of these sums.
        const size_t failed = r.errors.size() + r.failedFiles.size();
        if (r.items != static_cast<int32_t>(r.exportedFiles.size() + r.filteredFiles.size() + failed) ||
            r.filtered != static_cast<int32_t>(r.filteredFiles.size()) ||
            r.failed != static_cast<int32_t>(failed))
          ++tornRecords;
      }
      if (g_exportedCount.load() > g_processedCount.load()) ++tornRecords;
    }
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread adds the same name over and over; the lists must keep the duplicates, or their
      // sizes would fall behind the counts.
      const std::wstring path = L"/m/Inbox/" + std::to_wstring(t) + L".eml";
      for (int i = 0; i < kPerThread; ++i) {
        // Raised before the exported counter, so the number exported does not run ahead of the
        // number processed.
        ++g_processedCount;
        switch (i % 4) {
          case 0:
            ++g_exportedCount;
            AddExportedItem(path);
            break;
          case 1: AddFilteredItem(path); break;
          case 2: AddFailedItem(path, L"MAPI_E_CALL_FAILED (0x80004005)"); break;
          case 3: AddFailedItem(path, L""); break;
        }
      }
    });
  }
  // The writers are joined before the reader is told to stop, so it reads for as long as they
  // write. The pointer is cleared only when no thread can use it any more.
  for (std::thread& thread : threads) thread.join();
  done = true;
  reader.join();
  g_exportSummary = nullptr;

  constexpr int kTotal = kThreads * kPerThread;
  EXPECT_EQ(tornRecords.load(), 0);
  EXPECT_EQ(g_processedCount.load(), kTotal);
  std::vector<ST_PROCESS_FOLDER_REPORT> reports = summary.GetReports();
  ASSERT_EQ(reports.size(), 1u);
  const ST_PROCESS_FOLDER_REPORT& r = reports[0];
  EXPECT_EQ(r.items, kTotal);
  EXPECT_EQ(r.GetExportedCount(), g_exportedCount.load());
  EXPECT_EQ(static_cast<int32_t>(r.exportedFiles.size()), g_exportedCount.load());
  EXPECT_EQ(r.filtered, kTotal / 4);
  EXPECT_EQ(static_cast<int32_t>(r.filteredFiles.size()), r.filtered);
  // Two of the four branches add a failure, one with a text and one without: 150000 failed, 75000
  // in each list.
  EXPECT_EQ(r.failed, kTotal / 2);
  EXPECT_EQ(r.errors.size(), static_cast<size_t>(kTotal / 4));
  EXPECT_EQ(r.failedFiles.size(), static_cast<size_t>(kTotal / 4));
  EXPECT_EQ(r.items, r.GetExportedCount() + r.filtered + r.failed);
}

}  // namespace
