#pragma once
// The rows and titles of the Export Status and Report windows, worked out
// from the run's reports without a display.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ExportSummary.h"
#include "ui/ReportGridModel.h"
#include "win/DateTime.h"

// In a PST run a report's source is the PST path, this tag and the folder.
inline constexpr wchar_t kPstSourceTag[] = L"<<PELMARKTAG>>";
inline constexpr wchar_t kUnknownFileName[] = L"Unknown File";
inline constexpr wchar_t kFailedStatus[] = L"Failed";

// Columns of the Export Status grid; the PST path column is hidden and only
// groups the rows of each PST file.
enum EXPORT_STATUS_COLUMN {
  STATUS_COLUMN_FOLDER = 0,
  STATUS_COLUMN_HIERARCHY = 1,
  STATUS_COLUMN_ITEMS = 2,
  STATUS_COLUMN_EXPORTED = 3,
  STATUS_COLUMN_FILTERED = 4,
  STATUS_COLUMN_FAILED = 5,
  STATUS_COLUMN_PST = 6,
};

// Columns 0 to 5, and for a PST run the hidden column 6 that groups the rows.
void SetupFolderColumns(ReportGridModel& grid, bool pstRun);
// One row per report. Count cells with files behind them carry a button
// pointing at their report, which must outlive the grid's rows.
void FillFolderRows(ReportGridModel& grid, const std::vector<ST_PROCESS_FOLDER_REPORT>& reports,
                    EXPORT_REPORT_TYPE type);

// The Report window: its folder line, caption, columns and rows.
std::wstring ReportFolderLine(const std::wstring& source);
std::wstring ItemReportCaption(int32_t kind);
void SetupFileColumns(ReportGridModel& grid, int32_t kind, int placeholderWidth);
void FillFileRows(ReportGridModel& grid, const ST_PROCESS_FOLDER_REPORT& report, int32_t kind);

// The heading and sub-headings of a saved report; "<<DT>>" is the time given.
struct ReportTitles {
  std::wstring heading;
  std::vector<std::wstring> subHeadings;
};
ReportTitles ExportStatusReportTitles(const ST_EXPORT_SUMMARY& summary, const win::DateTime& now);
ReportTitles ItemReportTitles(const ST_PROCESS_FOLDER_REPORT& report, int32_t kind, const win::DateTime& now);
// The columns that a saved report writes.
std::vector<int32_t> ExportStatusReportColumns();
std::vector<int32_t> ItemReportColumns(int32_t kind);
