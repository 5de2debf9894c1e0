#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ReadOnlyFolder.h"
#include "ui/HtmlGridReport.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct GoldenCase {
  const char* file;
  std::function<void(ReportGridModel&, CHtmlGridReport&)> fill;
};

// Set PELMARK_WRITE_GOLDEN=1 to rewrite the files after a deliberate change of the format.
TEST(HtmlGridReport, WritesTheGoldenFiles) {
  const GoldenCase cases[] = {
      {"plain.html",
       [](ReportGridModel& grid, CHtmlGridReport& report) {
         grid.AddColumn(L"File Name", 100);
         grid.AddColumn(L"", 50);  // an empty heading
         grid.AddColumn(L"Count", 50);
         grid.AddRow({ReportCell::Text(L"a&b <c> \"d\".eml"), ReportCell(), ReportCell::Integer(7)});
         grid.AddRow({ReportCell::Text(L""), ReportCell::Text(L"x"), ReportCell::Integer(0)});
         report.SetHeading(L"Export EML Item in PST at \"Fri 03/01/2024 09:05 PM\"");
         report.AddSubHeading(L"Target Folder: /data/<out>");
         report.AddSubHeading(L"Export EML Item Error: \"<script>alert(1)</script>\"");
         for (int col : {0, 1, 9, 2}) report.AddColumn(col);  // 9 is no column: skipped
       }},
      {"groups.html",
       [](ReportGridModel& grid, CHtmlGridReport& report) {
         grid.AddColumn(L"EML Files Folder Name", 150);
         grid.AddColumn(L"Item Count", 70);
         grid.AddColumn(L"", 0);
         grid.SetGroupColumn(2);
         grid.AddRow({ReportCell::Text(L"Inbox"), ReportCell::Integer(3), ReportCell::Text(L"/out/a.pst")});
         grid.AddRow({ReportCell::Text(L"Sent"), ReportCell::Integer(1), ReportCell::Text(L"/out/a_1.pst")});
         grid.AddRow({ReportCell::Text(L"Drafts"), ReportCell::Integer(2), ReportCell::Text(L"/out/a.pst")});
         report.SetHeading(L"Export EML Item in PST");
         report.SetGroupColumn(2);
         for (int col : {0, 1}) report.AddColumn(col);
       }},
      {"no-rows.html",
       [](ReportGridModel& grid, CHtmlGridReport& report) {
         grid.AddColumn(L"File Name", 100);
         report.SetHeading(L"Failed Item Report");
         report.AddSubHeading(L"EML Folder Name:  \"/mail/Inbox\"");
         report.AddColumn(0);
       }},
      {"no-heading.html",
       [](ReportGridModel& grid, CHtmlGridReport& report) {
         grid.AddColumn(L"File Name", 100);
         grid.AddRow({ReportCell::Text(L"1.eml")});
         report.AddColumn(0);
       }},
  };
  const std::string folder = std::string(UI_TESTDATA_DIR) + "/report/";
  const bool rewrite = std::getenv("PELMARK_WRITE_GOLDEN") != nullptr;
  win::testing::TestFolder temp;
  for (const GoldenCase& c : cases) {
    ReportGridModel grid;
    CHtmlGridReport report;
    c.fill(grid, report);
    report.SetGrid(&grid);
    report.SetFilePath(temp.Path() + L"/" + win::FromUtf8(c.file));
    std::wstring error;
    ASSERT_TRUE(report.WriteHtmlReport(error)) << c.file << ": " << win::ToUtf8(error);
    const std::string written = ReadBytes(temp.NativePath() + "/" + c.file);
    if (rewrite) std::ofstream(folder + c.file, std::ios::binary) << written;
    EXPECT_EQ(written, ReadBytes(folder + c.file)) << c.file;
  }
}

TEST(HtmlGridReport, AddsHtmlUnlessTheNameEndsInIt) {
  const std::pair<const wchar_t*, const wchar_t*> names[] = {
      {L"/r/report", L"/r/report.html"},
      {L"/r/report.HTML", L"/r/report.HTML"},
      {L"/r/report.html", L"/r/report.html"},
      {L"/r/report.htm", L"/r/report.htm.html"},
      {L"/r/.html", L"/r/.html.html"},  // a name that only begins with a dot has no extension
      {L"/r/x.html/report", L"/r/x.html/report.html"},  // a dot in a folder is no extension
      {L"/r/a.b.Html", L"/r/a.b.Html"},
  };
  for (const auto& [chosen, path] : names) EXPECT_EQ(HtmlReportFilePath(chosen), path) << chosen;
}

TEST(HtmlGridReport, AFileThatCannotBeCreatedOrWrittenIsAFailureWithItsReason) {
  win::testing::TestFolder temp;
  const std::pair<std::wstring, const wchar_t*> failures[] = {
      {temp.Path() + L"/report.html", L"Access is denied."},       // created in a read-only folder
      {L"/dev/full", L"There is not enough space on the disk."},  // created, but the bytes do not fit
  };
  ReportGridModel grid;
  for (const auto& [path, reason] : failures) {
    CHtmlGridReport report;
    report.SetGrid(&grid);
    report.SetFilePath(path);
    std::wstring error;
    {
      ReadOnlyFolder readOnly(temp.NativePath());
      EXPECT_FALSE(report.WriteHtmlReport(error)) << win::ToUtf8(path);
    }
    EXPECT_EQ(error, reason) << win::ToUtf8(path);
  }
}

}  // namespace
