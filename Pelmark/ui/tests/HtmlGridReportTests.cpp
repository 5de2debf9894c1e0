/*
 * Checks that a filled grid becomes an HTML file that matches a stored one byte for byte, and that
 * a report that cannot be written ends in a failure with a readable reason. Most tests call
 * WriteHtmlReport or the file name rule directly. The last one goes through SaveGridAsHtmlReport,
 * where a script answers the question for the path and records the message box that follows.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "ReadOnlyFolder.h"
#include "eml/tests/NoBlock.h"
#include "kit/UiScript.h"
#include "ui/HtmlGridReport.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

// Binary mode keeps line ends as they are, so the comparison covers them too. A file that cannot
// be opened reads as an empty string, so a missing golden file shows up as a difference.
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
         // The markup characters here and in the headings below pin how the report writes them in
         // a cell, a heading and a subheading; the empty ReportCell covers a cell without a value.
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
         // The first and third rows share a group value with another row between them, so the file
         // also pins how rows of one group that are not adjacent are written.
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
  // Only the presence of the variable counts: even the value 0 rewrites the files.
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
    // The temporary stream is closed at the end of this statement, so the comparison below already
    // reads the new bytes and a rewriting run passes if the write worked.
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
  // The ending is compared without regard to letter case, and a name that has it keeps its own
  // spelling.
  for (const auto& [chosen, path] : names) EXPECT_EQ(HtmlReportFilePath(chosen), path) << chosen;
}

TEST(HtmlGridReport, AFileThatCannotBeCreatedOrWrittenIsAFailureWithItsReason) {
  win::testing::TestFolder temp;
  const struct {
    std::wstring path;
    const wchar_t* reason;
    bool readOnly;
    rlim_t sizeLimit;  // bytes a file may reach; RLIM_INFINITY: no limit
  } failures[] = {
      {temp.Path() + L"/report.html", L"Access is denied.", true, RLIM_INFINITY},  // in a read-only folder
      {L"/dev/full", L"Access is denied.", false, RLIM_INFINITY},  // a device is no report file
      {temp.Path() + L"/report.html", L"File too large.", false, 16},  // created, but the bytes do not fit
  };
  ReportGridModel grid;
  for (const auto& c : failures) {
    CHtmlGridReport report;
    report.SetGrid(&grid);
    report.SetFilePath(c.path);
    std::wstring error;
    {
      // Lives only to the end of the block, which limits the read-only folder to the first case;
      // the third must be able to create its file in the same place.
      std::optional<ReadOnlyFolder> readOnly;
      if (c.readOnly) readOnly.emplace(temp.NativePath());
      rlimit saved {};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      rlimit limited = saved;
      // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
      // one back afterwards.
      limited.rlim_cur = c.sizeLimit;
      // Limit and signal handling belong to the whole process. The signal is ignored before the
      // limit drops and restored after it is lifted, so no write under the limit can end the test
      // run.
      auto* previous = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
      ::setrlimit(RLIMIT_FSIZE, &limited);
      EXPECT_FALSE(report.WriteHtmlReport(error)) << win::ToUtf8(c.path);
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(error, c.reason) << win::ToUtf8(c.path);
  }
}

// Save Report runs on the UI thread: a pipe at the chosen name fails at once
// with its reason instead of hanging the window.
TEST(HtmlGridReport, SaveReportToAPipeFailsWithoutWaiting) {
  win::testing::TestFolder temp;
  const std::wstring pipe = temp.Path() + L"/report.html";
  // Opening a pipe for writing normally waits until someone reads from it, and here nobody does.
  ASSERT_EQ(::mkfifo(win::ToUtf8(pipe).c_str(), 0600), 0);
  kit::UiScript script;
  script.AnswerPath(pipe);
  ReportGridModel grid;
  CHtmlGridReport report;
  int opened = 0;
  EXPECT_TRUE(ReturnsWithoutBlocking(win::ToUtf8(pipe), [&] {
    report.SaveGridAsHtmlReport(&grid, L"Report", -1, [&](const std::wstring&) { return ++opened > 0; });
  }));
  const auto requests = script.Requests();
  // The first request is the question for the path, the second the failure message.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].kind, kit::UiRequest::MessageBox);
  // Searching backwards from position 0 can only match at the start, so this checks the beginning
  // of the text and leaves the reason after it open.
  EXPECT_EQ(requests[1].box.text.rfind(L"The report could not be saved in \"" + pipe + L"\".\n\r", 0), 0u)
      << win::ToUtf8(requests[1].box.text);
  // The handler that would open the report is not called after a failed save.
  EXPECT_EQ(opened, 0);
}

}  // namespace
