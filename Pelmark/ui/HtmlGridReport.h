#pragma once
// Writes what a report grid shows as an HTML file: a heading, sub-headings and
// one table of the chosen columns, or one table per group under the group's
// text. Built for one Save Report command, filled, written and dropped.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/ReportGridModel.h"

inline constexpr wchar_t kHtmlReportFilter[] = L"HTML File(*.html)|*.html";
inline constexpr wchar_t kReportSavedQuestion[] =
    L"Report saved successfully in HTML format.\n\rDo you want to open report?";
inline constexpr wchar_t kReportReplaceQuestion[] = L"\"<<FILE>>\" already exists.\n\rDo you want to replace it?";
inline constexpr wchar_t kReportWriteFailed[] = L"The report could not be saved in \"<<FILE>>\".\n\r<<ERROR>>";
// The date in report headings ("<<DT>>").
inline constexpr wchar_t kReportDateFormat[] = L"%a %m/%d/%Y %I:%M %p";

// Opens a saved report with the desktop's program; answers whether it could.
using ReportOpener = std::function<bool(const std::wstring& path)>;

// The file a chosen name stands for: ".html" is appended unless the name's
// extension (after its last ".", when that is not the first character of the
// file name) is "html" in any letter case.
std::wstring HtmlReportFilePath(const std::wstring& chosen);

// Text from outside made safe inside HTML: & < > " become entities.
std::wstring EscapeHtml(const std::wstring& text);

class CHtmlGridReport {
 public:
  void SetFilePath(const std::wstring& path) { m_filePath = path; }
  void SetHeading(const std::wstring& heading) { m_heading = heading; }
  void SetGrid(const ReportGridModel* grid) { m_grid = grid; }
  void SetGroupColumn(int32_t col) { m_groupColumn = col; }
  void AddColumn(int32_t col) { m_columns.push_back(col); }
  void AddSubHeading(const std::wstring& text) { m_subHeadings.push_back(text); }

  // The file's bytes: UTF-8 with its signature; every text from outside escaped.
  std::string BuildHtml() const;

  // Writes the file at the file path (created or emptied). False with the
  // reason in errorText when it could not be created, written or closed.
  bool WriteHtmlReport(std::wstring& errorText) const;

  // Save Report: asks for the file (cancel or an empty name ends here), adds
  // ".html" when the name lacks it, asks before replacing a file that the
  // name so became, writes the file, then tells of the failure or offers to
  // open the report.
  void SaveGridAsHtmlReport(const ReportGridModel* grid, const std::wstring& heading, int32_t groupColumn,
                            const ReportOpener& open);

 private:
  std::wstring m_filePath;
  std::wstring m_heading;
  const ReportGridModel* m_grid = nullptr;  // not owned
  std::vector<int32_t> m_columns;
  std::vector<std::wstring> m_subHeadings;
  int32_t m_groupColumn = -1;
};
