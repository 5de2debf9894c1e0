/*
 * Checks the text and cell models behind an export's result: the status log, the grid of folders,
 * the lists of files and the titles of saved reports. The tests need no window: they fill a
 * summary or folder reports by hand, run the builder functions and compare the outcome with
 * literal text, colours and cells. Report and FillTargets supply the common input, so each
 * expected value can be traced back to them.
 */
#include <gtest/gtest.h>

#include "ui/ExportReportRows.h"
#include "ui/ExportStatusLog.h"
#include "win/Text.h"

namespace {

// The exported count is not an argument: the grid is expected to show what is left of the items
// after the filtered and failed ones.
ST_PROCESS_FOLDER_REPORT Report(const std::wstring& source, int items, int filtered, int failed) {
  ST_PROCESS_FOLDER_REPORT report;
  report.source = source;
  report.target = L"Inbox\\Old";
  report.items = items;
  report.filtered = filtered;
  report.failed = failed;
  return report;
}

// Sets the targets of the different report types side by side, so that the report type alone
// decides which one a log or title names. A builder that picks the wrong field then shows a wrong
// name instead of an empty one.
void FillTargets(ST_EXPORT_SUMMARY& summary) {
  summary.SetMsgFolder(L"/out/msg");
  summary.SetPstFolder(L"/out/pst");
  summary.SetExchangeServer(L"mail01");
  summary.SetMailbox(L"ann");
  summary.SetOffice365User(L"ann@example.org");
  summary.SetProfile(L"Work");
}

TEST(ExportStatusLog, FinishedRunOfEachTypeShowsItsTargetAndCounts) {
  struct Case {
    EXPORT_REPORT_TYPE type;
    const wchar_t* targetLines;
  };
  // Only the middle part of the log differs by type. Exchange has two label lines, and a run
  // without a type has none, which leaves just the blank lines around that part.
  const Case cases[] = {
      {EXPORT_REPORT_MSG, L"Export EML Item into MSG\nTarget Folder :  /out/msg\n"},
      {EXPORT_REPORT_PST, L"Export EML Item into PST\nTarget Folder :  /out/pst\n"},
      {EXPORT_REPORT_EXCHANGE,
       L"Export EML Item into On-Premises Exchange\nTarget Exchange Name :  mail01\nMailbox Name :  ann\n"},
      {EXPORT_REPORT_OFFICE365, L"Export EML Item into Office 365\nOffice 365 Mailbox Name :  ann@example.org\n"},
      {EXPORT_REPORT_PROFILE, L"Export EML Item into Selected Profile\nTarget Profile :  Work\n"},
      {EXPORT_REPORT_NONE, L""},
  };
  for (const Case& c : cases) {
    ST_EXPORT_SUMMARY summary;
    FillTargets(summary);
    summary.SetReportType(c.type);
    summary.SetProcessed(10);
    summary.SetExported(7);
    const auto log = BuildExportStatusLog(&summary, false);
    // The exported count comes first and the processed count second, hence 7 of 10.
    EXPECT_EQ(StatusLogText(log), std::wstring(L"Process completed successfully.\n\n") + c.targetLines +
                                      L"\nProcess 7 of 10 Item\n")
        << c.type;
    EXPECT_EQ(log.front().colour, kStatusBlack);
    // Without a target section the entries from index 2 on are a blank line and the count line, so
    // the checks below do not apply.
    if (c.type == EXPORT_REPORT_NONE) continue;
    // Heading and label green, the value black on the label's line.
    EXPECT_EQ(log[2].colour, kStatusGreen);
    // The entry is compared with its own text, so this tests colour and line start only; the
    // wording was covered by the joined text above.
    EXPECT_EQ(log[3], (StatusLogEntry{log[3].text, kStatusGreen, true}));
    EXPECT_EQ(log[4].colour, kStatusBlack);
    // False keeps the value on the same line as the label before it.
    EXPECT_FALSE(log[4].newLine);
    // The last entry is a blank line, so the count line is the one before it.
    EXPECT_EQ(log[log.size() - 2], (StatusLogEntry{L"Process 7 of 10 Item", kStatusGreen, true}));
  }
}

TEST(ExportStatusLog, StoppedAndFailedRunsShowTheirLineAndTheError) {
  ST_EXPORT_SUMMARY failed;
  FillTargets(failed);
  failed.SetReportType(EXPORT_REPORT_PST);
  failed.SetErrorText(L"MAPI_E_NO_ACCESS (0x80070005)");
  struct Case {
    const ST_EXPORT_SUMMARY* summary;
    bool stopped;
    std::vector<StatusLogEntry> log;
  };
  // Left at its defaults: no report type, no error and both counts 0.
  ST_EXPORT_SUMMARY clean;
  // The first two cases differ only in the stopped flag: it decides the opening line even when
  // there is an error, and the error text still closes the log in place of the counts. A stopped
  // run without an error keeps its count line, here 0 of 0. A null summary gives the completed
  // line alone.
  const Case cases[] = {
      {&failed, true,
       {{kProcessStoppedLine, kStatusRed, true}, {L"", kStatusBlack, true},
        {L"Export EML Item into PST", kStatusGreen, true}, {L"Target Folder :  ", kStatusGreen, true},
        {L"/out/pst", kStatusBlack, false}, {L"", kStatusBlack, true},
        {L"MAPI_E_NO_ACCESS (0x80070005)", kStatusRed, true}}},
      {&failed, false,
       {{kProcessFailedLine, kStatusRed, true}, {L"", kStatusBlack, true},
        {L"Export EML Item into PST", kStatusGreen, true}, {L"Target Folder :  ", kStatusGreen, true},
        {L"/out/pst", kStatusBlack, false}, {L"", kStatusBlack, true},
        {L"MAPI_E_NO_ACCESS (0x80070005)", kStatusRed, true}}},
      {&clean, true,
       {{kProcessStoppedLine, kStatusRed, true}, {L"", kStatusBlack, true},
        {L"", kStatusBlack, true}, {L"Process 0 of 0 Item", kStatusGreen, true}, {L"", kStatusBlack, true}}},
      {nullptr, false, {{kProcessCompletedLine, kStatusBlack, true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildExportStatusLog(c.summary, c.stopped), c.log);
}

TEST(ExportStatusRows, CountCellsCarryButtonsOnlyWhereFilesStandBehindThem) {
  // The first folder exports 5 - 2 - 3 = 0 items and the second 4 - 0 - 0 = 4, so each count
  // column that can carry a button is seen with a zero or a positive value.
  std::vector<ST_PROCESS_FOLDER_REPORT> reports{Report(L"/mail/Inbox", 5, 2, 3), Report(L"/mail/Sent", 4, 0, 0)};
  ReportGridModel grid;
  SetupFolderColumns(grid, false);
  FillFolderRows(grid, reports, EXPORT_REPORT_MSG);
  ASSERT_EQ(grid.GetColumnCount(), 6);
  EXPECT_EQ(grid.GetColumn(STATUS_COLUMN_FILTERED).heading, L"Filtered Items");
  EXPECT_FALSE(grid.IsGrouped());
  ASSERT_EQ(grid.GetRowCount(), 2);

  EXPECT_EQ(grid.GetCell(0, STATUS_COLUMN_FOLDER).DisplayText(), L"/mail/Inbox");
  EXPECT_EQ(grid.GetCell(0, STATUS_COLUMN_HIERARCHY).DisplayText(), L"Inbox\\Old");
  EXPECT_EQ(grid.GetCell(0, STATUS_COLUMN_ITEMS).DisplayText(), L"5");
  const ReportCell& exported = grid.GetCell(0, STATUS_COLUMN_EXPORTED);
  EXPECT_EQ(exported.DisplayText(), L"0");
  // A count of zero is plain text, as there is no file list to open.
  EXPECT_FALSE(exported.button);
  for (auto [col, kind, value] : {std::tuple{STATUS_COLUMN_FILTERED, REPORT_LIST_FILTERED, 2},
                                  std::tuple{STATUS_COLUMN_FAILED, REPORT_LIST_FAILED, 3}}) {
    const ReportCell& cell = grid.GetCell(0, col);
    ASSERT_TRUE(cell.button) << col;
    EXPECT_EQ(cell.button->GetKind(), kind);
    // The button points at the record inside the vector, not at a copy, so the reports must stay
    // in place for as long as the grid uses them.
    EXPECT_EQ(cell.button->GetReport(), &reports[0]);
    EXPECT_EQ(cell.DisplayText(), std::to_wstring(value));
  }
  ASSERT_TRUE(grid.GetCell(1, STATUS_COLUMN_EXPORTED).button);
  EXPECT_EQ(grid.GetCell(1, STATUS_COLUMN_EXPORTED).button->GetValue(), 4);
  EXPECT_FALSE(grid.GetCell(1, STATUS_COLUMN_FAILED).button);
}

// In a PST run the source holds two paths with a tag between them: the PST file before it and the
// mail folder after it.
TEST(ExportStatusRows, PstRunsSplitTheSourceAndGroupByPstFile) {
  std::vector<ST_PROCESS_FOLDER_REPORT> reports{
      Report(L"/out/a.pst<<PELMARKTAG>>/mail/Inbox", 1, 0, 0), Report(L"/out/a_1.pst<<PELMARKTAG>>/mail/Sent", 1, 0, 0),
      Report(L"/out/a.pst<<PELMARKTAG>>/mail/Drafts", 1, 0, 0), Report(L"/mail/untagged", 1, 0, 0)};
  ReportGridModel grid;
  // True adds the seventh column, which has width 0 and supplies the group headings.
  SetupFolderColumns(grid, true);
  FillFolderRows(grid, reports, EXPORT_REPORT_PST);
  ASSERT_EQ(grid.GetColumnCount(), 7);
  EXPECT_EQ(grid.GetColumn(STATUS_COLUMN_PST).width, 0);
  EXPECT_EQ(grid.GetCell(0, STATUS_COLUMN_FOLDER).DisplayText(), L"/mail/Inbox");
  EXPECT_EQ(grid.GetCell(0, STATUS_COLUMN_PST).DisplayText(), L"/out/a.pst");
  EXPECT_EQ(grid.GetCell(3, STATUS_COLUMN_FOLDER).kind, ReportCell::Kind::Empty);  // no tag: both stay empty
  EXPECT_EQ(grid.GetCell(3, STATUS_COLUMN_PST).kind, ReportCell::Kind::Empty);

  std::vector<std::wstring> shown;
  // Flattens headings and data rows into one list, with "# " marking a heading. Groups come in the
  // order in which their file first appears, so rows 0 and 2 meet under a.pst before row 1 under
  // a_1.pst. The untagged row comes last, under an empty heading.
  for (const ReportDisplayRow& row : grid.GetDisplayRows())
    shown.push_back(row.isGroup ? L"# " + row.groupText : grid.GetCell(row.dataRow, 0).DisplayText());
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"# /out/a.pst", L"/mail/Inbox", L"/mail/Drafts", L"# /out/a_1.pst",
                                              L"/mail/Sent", L"# ", L""}));
}

TEST(ItemReportRows, FailedListShowsUntextedFailuresFirstThenTheErrors) {
  ST_PROCESS_FOLDER_REPORT report = Report(L"/mail/Inbox", 4, 1, 3);
  // Failures without an error text are kept apart from those with one, and either kind may lack a
  // file name.
  report.failedFiles = {L"a.eml", L""};
  report.errors = {{L"b.eml", L"MAPI_E_NOT_FOUND (0x8004010F)"}, {L"", L"disk full"}};
  report.filteredFiles = {L"f.eml"};

  ReportGridModel failed;
  SetupFileColumns(failed, REPORT_LIST_FAILED, 400);
  FillFileRows(failed, report, REPORT_LIST_FAILED);
  ASSERT_EQ(failed.GetColumnCount(), 2);
  EXPECT_EQ(failed.GetColumn(1).heading, L"Status");
  EXPECT_EQ(failed.GetColumn(1).width, 180);
  std::vector<std::wstring> rows;
  for (int r = 0; r < failed.GetRowCount(); ++r)
    rows.push_back(failed.GetCell(r, 0).DisplayText() + L"|" + failed.GetCell(r, 1).DisplayText());
  // The rows come from the two lists and not from the failed count: two names and two errors make
  // four rows although the count is 3. A name alone gets the status "Failed", and an empty name
  // becomes "Unknown File".
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"a.eml|Failed", L"Unknown File|Failed",
                                             L"b.eml|MAPI_E_NOT_FOUND (0x8004010F)", L"Unknown File|disk full"}));

  ReportGridModel filtered;
  SetupFileColumns(filtered, REPORT_LIST_FILTERED, 400);
  FillFileRows(filtered, report, REPORT_LIST_FILTERED);
  // Filtered files have no status, so one column is enough.
  ASSERT_EQ(filtered.GetColumnCount(), 1);
  EXPECT_EQ(filtered.GetColumn(0).width, 360);
  ASSERT_EQ(filtered.GetRowCount(), 1);
  EXPECT_EQ(filtered.GetCell(0, 0).DisplayText(), L"f.eml");

  EXPECT_EQ(ItemReportCaption(REPORT_LIST_FAILED), L"Failed Item Report");
  EXPECT_EQ(ItemReportCaption(REPORT_LIST_FILTERED), L"Filter Item Report");
  EXPECT_EQ(ItemReportCaption(REPORT_LIST_EXPORTED), L"Export Item Report");
  // A kind that is not known falls back to the export caption.
  EXPECT_EQ(ItemReportCaption(9), L"Export Item Report");
}

TEST(ItemReportRows, FolderLineNamesThePstFileWhenThereIsOne) {
  // The PST wording needs a path before the tag. With nothing there, the folder after the tag is
  // still cut out, but the line reads as for a source without a tag.
  const std::pair<const wchar_t*, const wchar_t*> lines[] = {
      {L"/out/a.pst<<PELMARKTAG>>/mail/Inbox", L"EML Folder:  \"/mail/Inbox\" to PST File: \"/out/a.pst\""},
      {L"<<PELMARKTAG>>/mail/Inbox", L"EML Folder Name:  \"/mail/Inbox\""},  // no PST path before the tag
      {L"/mail/Inbox", L"EML Folder Name:  \"/mail/Inbox\""},
  };
  for (const auto& [source, line] : lines) EXPECT_EQ(ReportFolderLine(source), line) << source;
}

TEST(SavedReportTitles, HeadingAndSubHeadingsFollowTheTargetAndTheError) {
  // A fixed time keeps the headings predictable; 21:05 has to come out as 09:05 PM.
  const win::DateTime now = win::DateTime::FromParts(2024, 3, 1, 21, 5, 0);
  struct Case {
    EXPORT_REPORT_TYPE type;
    const wchar_t* heading;
    std::vector<std::wstring> subHeadings;
  };
  const Case cases[] = {
      {EXPORT_REPORT_MSG, L"Export EML Item on Disk at \"Fri 03/01/2024 09:05 PM\" save format \".MSG\"",
       {L"Target Folder: /out/msg"}},
      {EXPORT_REPORT_PST, L"Export EML Item in PST at \"Fri 03/01/2024 09:05 PM\"", {L"Target Folder: /out/pst"}},
      {EXPORT_REPORT_EXCHANGE, L"Export EML Item to On-Premises Exchange at \"Fri 03/01/2024 09:05 PM\"",
       {L"Target On-Premises Exchange: mail01", L"Target Mailbox Name: ann"}},
      {EXPORT_REPORT_OFFICE365, L"Export EML Item to Office365 at \"Fri 03/01/2024 09:05 PM\"",
       {L"Target Office365 User Name: ann@example.org"}},
      {EXPORT_REPORT_PROFILE, L"Export EML Item to Outlook Profile at \"Fri 03/01/2024 09:05 PM\"",
       {L"Target Profile Name: Work"}},
      {EXPORT_REPORT_NONE, L"", {}},
  };
  for (const Case& c : cases) {
    ST_EXPORT_SUMMARY summary;
    FillTargets(summary);
    summary.SetReportType(c.type);
    const ReportTitles titles = ExportStatusReportTitles(summary, now);
    EXPECT_EQ(titles.heading, c.heading);
    EXPECT_EQ(titles.subHeadings, c.subHeadings) << c.type;
  }
  // The targets stay unset here, since only the last subheading, the error, is looked at.
  ST_EXPORT_SUMMARY failed;
  failed.SetReportType(EXPORT_REPORT_PROFILE);
  failed.SetErrorText(L"logon failed");
  EXPECT_EQ(ExportStatusReportTitles(failed, now).subHeadings.back(), L"Export EML Item Error: \"logon failed\"");

  const ST_PROCESS_FOLDER_REPORT report = Report(L"/mail/Inbox", 1, 0, 1);
  const ReportTitles item = ItemReportTitles(report, REPORT_LIST_FAILED, now);
  EXPECT_EQ(item.heading, L"Failed Item Report at \"Fri 03/01/2024 09:05 PM\"");
  EXPECT_EQ(item.subHeadings, std::vector<std::wstring>{L"EML Folder Name:  \"/mail/Inbox\""});
  // Unlike the caption, the title of an unknown kind is a plain "Item Report".
  EXPECT_EQ(ItemReportTitles(report, 0, now).heading, L"Item Report at \"Fri 03/01/2024 09:05 PM\"");
  // These are column indexes: a failed list saves the file name and its status, an exported list
  // only the name.
  EXPECT_EQ(ItemReportColumns(REPORT_LIST_FAILED), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(ItemReportColumns(REPORT_LIST_EXPORTED), std::vector<int32_t>{0});
}

}  // namespace
