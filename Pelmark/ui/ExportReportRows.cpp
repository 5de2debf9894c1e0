/*
 * Turns the folder reports of a run into grid cells, titles and column lists for two windows: a
 * grid of folders, and the list of files behind one of its counts. The folder columns must be set
 * up first, because FillFolderRows sizes a row by the grid's column count and then addresses its
 * cells by number. A count with something behind it carries its report and a list kind, and that
 * kind selects the caption, columns, rows and heading of the file list.
 */
#include "ui/ExportReportRows.h"

#include "ui/HtmlGridReport.h"
#include "win/Text.h"

namespace {

struct ColumnSpec {
  const wchar_t* heading;
  int width;
};

constexpr ColumnSpec kFolderColumns[] = {
    {L"EML Files Folder Name", 150}, {L"Folder Hierarchy", 150}, {L"Item Count", 70},
    {L"Export Count", 75},           {L"Filtered Items", 80},   {L"Failed Items", 75},
};

// The integer 0 when nothing is behind the count, else a button cell.
ReportCell CountCell(bool empty, const ST_PROCESS_FOLDER_REPORT& report, int32_t kind) {
  // The button is given the address of the caller's vector element, so that vector must not grow
  // or be reordered while the rows are in use.
  return empty ? ReportCell::Integer(0) : ReportCell::Button(CShowReportItem(&report, kind));
}

std::wstring FileNameOrUnknown(const std::wstring& name) { return name.empty() ? kUnknownFileName : name; }

void AddFileRows(ReportGridModel& grid, const std::vector<std::wstring>& names, const std::wstring& status) {
  for (const std::wstring& name : names) {
    std::vector<ReportCell> cells{ReportCell::Text(FileNameOrUnknown(name))};
    if (!status.empty()) cells.push_back(ReportCell::Text(status));
    grid.AddRow(std::move(cells));
  }
}

std::wstring Fill(const wchar_t* text, const wchar_t* name, const std::wstring& value) {
  return win::FillPlaceholders(text, {{name, value}});
}

}  // namespace

void SetupFolderColumns(ReportGridModel& grid, bool pstRun) {
  for (const ColumnSpec& column : kFolderColumns) grid.AddColumn(column.heading, column.width);
  if (!pstRun) return;
  // Added after the six above, so its index is 6, STATUS_COLUMN_PST, provided the grid had no
  // columns before.
  grid.AddColumn(L"", 0);
  grid.SetGroupColumn(STATUS_COLUMN_PST);
}

void FillFolderRows(ReportGridModel& grid, const std::vector<ST_PROCESS_FOLDER_REPORT>& reports,
                    EXPORT_REPORT_TYPE type) {
  for (const ST_PROCESS_FOLDER_REPORT& report : reports) {
    std::vector<ReportCell> cells(static_cast<size_t>(grid.GetColumnCount()));
    if (type == EXPORT_REPORT_PST) {
      const int tag = win::Find(report.source, kPstSourceTag);
      if (tag >= 0) {
        // For the source "/a/x.pst<<PELMARKTAG>>Inbox" the folder cell gets "Inbox" and the group
        // cell "/a/x.pst". A source without the tag leaves both cells as they were made.
        cells[STATUS_COLUMN_FOLDER] =
            ReportCell::Text(report.source.substr(static_cast<size_t>(tag) + std::wstring(kPstSourceTag).size()));
        // A grid set up without the PST column has six cells in a row, and writing index 6 would
        // run past them.
        if (cells.size() > STATUS_COLUMN_PST)
          cells[STATUS_COLUMN_PST] = ReportCell::Text(report.source.substr(0, static_cast<size_t>(tag)));
      }
    } else {
      cells[STATUS_COLUMN_FOLDER] = ReportCell::Text(report.source);
    }
    cells[STATUS_COLUMN_HIERARCHY] = ReportCell::Text(report.target);
    cells[STATUS_COLUMN_ITEMS] = ReportCell::Integer(report.items);
    // Nothing was exported when the items that did not fail were all filtered: 10 items with 2
    // failed and 8 filtered show 0, but with 7 filtered a button.
    cells[STATUS_COLUMN_EXPORTED] =
        CountCell(report.items - report.failed == report.filtered, report, REPORT_LIST_EXPORTED);
    cells[STATUS_COLUMN_FILTERED] = CountCell(report.filtered == 0, report, REPORT_LIST_FILTERED);
    cells[STATUS_COLUMN_FAILED] = CountCell(report.failed == 0, report, REPORT_LIST_FAILED);
    grid.AddRow(std::move(cells));
  }
}

std::wstring ReportFolderLine(const std::wstring& source) {
  const int tag = win::Find(source, kPstSourceTag);
  std::wstring name = source;
  const wchar_t* line = L"EML Folder Name:  \"<<MN>>\"";
  if (tag > 0) {
    const std::wstring pst = source.substr(0, static_cast<size_t>(tag));
    const std::wstring folder = source.substr(static_cast<size_t>(tag) + std::wstring(kPstSourceTag).size());
    // The name carries the inner quotes and the template the outer ones, so
    // "/a/x.pst<<PELMARKTAG>>Inbox" reads: EML Folder:  "Inbox" to PST File: "/a/x.pst".
    name = folder + L"\" to PST File: \"" + pst;
    line = L"EML Folder:  \"<<MN>>\"";
  }
  // A tag at the very start has no PST path before it and skips the split; it is removed here so
  // that it does not show.
  win::Replace(name, kPstSourceTag, L"");
  return Fill(line, L"<<MN>>", name);
}

// An unknown kind gets the export caption here, though ItemReportTitles gives it a neutral heading
// and FillFileRows adds no rows for it.
std::wstring ItemReportCaption(int32_t kind) {
  switch (kind) {
    case REPORT_LIST_FAILED: return L"Failed Item Report";
    case REPORT_LIST_FILTERED: return L"Filter Item Report";
    default: return L"Export Item Report";
  }
}

// Both layouts leave 40 of the width free: 600 gives two columns of 280, or one of 580. The width
// must be above 40 for a column to have any.
void SetupFileColumns(ReportGridModel& grid, int32_t kind, int placeholderWidth) {
  if (kind == REPORT_LIST_FAILED) {
    grid.AddColumn(L"File Name", placeholderWidth / 2 - 20);
    grid.AddColumn(L"Status", placeholderWidth / 2 - 20);
  } else {
    grid.AddColumn(L"File Name", placeholderWidth - 40);
  }
}

void FillFileRows(ReportGridModel& grid, const ST_PROCESS_FOLDER_REPORT& report, int32_t kind) {
  switch (kind) {
    case REPORT_LIST_FAILED:
      // Failures come from two lists: bare names, shown as "Failed", and then errors with their
      // own text. A file in both gets two rows.
      AddFileRows(grid, report.failedFiles, kFailedStatus);
      for (const ST_ITEM_ERROR& error : report.errors)
        grid.AddRow({ReportCell::Text(FileNameOrUnknown(error.file)), ReportCell::Text(error.error)});
      break;
    case REPORT_LIST_FILTERED:
      AddFileRows(grid, report.filteredFiles, L"");
      break;
    case REPORT_LIST_EXPORTED:
      AddFileRows(grid, report.exportedFiles, L"");
      break;
    default:
      break;
  }
}

ReportTitles ExportStatusReportTitles(const ST_EXPORT_SUMMARY& summary, const win::DateTime& now) {
  ReportTitles titles;
  const wchar_t* heading = L"";
  switch (summary.GetReportType()) {
    case EXPORT_REPORT_MSG:
      titles.subHeadings = {Fill(L"Target Folder: <<TF>>", L"<<TF>>", summary.GetMsgFolder())};
      heading = L"Export EML Item on Disk at \"<<DT>>\" save format \".MSG\"";
      break;
    case EXPORT_REPORT_PST:
      titles.subHeadings = {Fill(L"Target Folder: <<PST>>", L"<<PST>>", summary.GetPstFolder())};
      heading = L"Export EML Item in PST at \"<<DT>>\"";
      break;
    case EXPORT_REPORT_EXCHANGE:
      titles.subHeadings = {Fill(L"Target On-Premises Exchange: <<EX>>", L"<<EX>>", summary.GetExchangeServer()),
                            Fill(L"Target Mailbox Name: <<MB>>", L"<<MB>>", summary.GetMailbox())};
      heading = L"Export EML Item to On-Premises Exchange at \"<<DT>>\"";
      break;
    case EXPORT_REPORT_OFFICE365:
      titles.subHeadings = {Fill(L"Target Office365 User Name: <<UN>>", L"<<UN>>", summary.GetOffice365User())};
      heading = L"Export EML Item to Office365 at \"<<DT>>\"";
      break;
    case EXPORT_REPORT_PROFILE:
      titles.subHeadings = {Fill(L"Target Profile Name: <<PN>>", L"<<PN>>", summary.GetProfile())};
      heading = L"Export EML Item to Outlook Profile at \"<<DT>>\"";
      break;
    default:
      break;
  }
  const std::wstring error = summary.GetErrorText();
  // Comes after the switch, since the cases assign the whole list and would drop a line added
  // earlier. An unknown type has no target line but still reports its error.
  if (!error.empty()) titles.subHeadings.push_back(Fill(L"Export EML Item Error: \"<<ERROR>>\"", L"<<ERROR>>", error));
  titles.heading = Fill(heading, L"<<DT>>", now.Format(kReportDateFormat));
  return titles;
}

ReportTitles ItemReportTitles(const ST_PROCESS_FOLDER_REPORT& report, int32_t kind, const win::DateTime& now) {
  const wchar_t* heading = L"Item Report at \"<<DT>>\"";
  switch (kind) {
    case REPORT_LIST_FAILED: heading = L"Failed Item Report at \"<<DT>>\""; break;
    case REPORT_LIST_FILTERED: heading = L"Filter Item Report at \"<<DT>>\""; break;
    case REPORT_LIST_EXPORTED: heading = L"Export Item Report at \"<<DT>>\""; break;
    default: break;
  }
  return ReportTitles{Fill(heading, L"<<DT>>", now.Format(kReportDateFormat)), {ReportFolderLine(report.source)}};
}

std::vector<int32_t> ExportStatusReportColumns() {
  return {STATUS_COLUMN_FOLDER, STATUS_COLUMN_HIERARCHY, STATUS_COLUMN_ITEMS,
          STATUS_COLUMN_EXPORTED, STATUS_COLUMN_FILTERED, STATUS_COLUMN_FAILED};
}

// Must match the columns SetupFileColumns adds for the same kind: two for failures, else one.
std::vector<int32_t> ItemReportColumns(int32_t kind) {
  if (kind == REPORT_LIST_FAILED) return {0, 1};
  return {0};
}
