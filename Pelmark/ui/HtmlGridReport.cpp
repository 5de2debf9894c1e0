/*
 * Turns a grid's display rows into one HTML string in memory and writes it to disk in one go.
 * SaveGridAsHtmlReport stores the grid, heading, group column and path in the object, then
 * WriteHtmlReport calls BuildHtml, which reads them back. Columns and sub-headings are not part of
 * that call, so they must be added before it. The grid is only pointed to and must outlive the
 * save.
 */
#include "ui/HtmlGridReport.h"

#include <cerrno>
#include <filesystem>

#include "eml/FileSystemUtils.h"
#include "kit/MessageBox.h"
#include "kit/Pickers.h"
#include "win/ErrorText.h"
#include "win/Text.h"

namespace {

// The report's lines end as the original's text stream wrote "\n\r": the line
// feed became CR LF, so every line ends CR LF CR.
constexpr char kLineEnd[] = "\r\n\r";
// This is markup already, so it must not pass through EscapeHtml, which would turn it into the
// visible text "&nbsp;".
constexpr wchar_t kEmptyCell[] = L"&nbsp;";

class HtmlOut {
 public:
  // Starts with the UTF-8 byte order mark. The page declares no charset, so these three bytes are
  // what tells a browser the encoding.
  HtmlOut() { m_bytes = "\xEF\xBB\xBF"; }
  // Markup of our own around a text that the caller has escaped.
  void Line(const char* before, const std::wstring& text, const char* after) {
    m_bytes += before;
    m_bytes += win::ToUtf8(win::DisplayText(text));
    m_bytes += after;
    m_bytes += kLineEnd;
  }
  void Line(const char* markup) { Line(markup, std::wstring(), ""); }
  void Raw(const char* markup) { m_bytes += markup; }
  // Moves the buffer out, so it has to be the last call on the object.
  std::string Take() { return std::move(m_bytes); }

 private:
  std::string m_bytes;
};

std::wstring CellOrSpace(const std::wstring& text) { return text.empty() ? kEmptyCell : EscapeHtml(text); }

// Reads errno, so it must run directly after the failed call, before anything else can overwrite
// the code.
std::wstring LastErrorText() {
  return win::TrimRight(win::GetSystemErrorText(win::ErrorFromErrno(errno)));
}

// The error_code overload answers false instead of throwing when the check itself fails.
bool Exists(const std::wstring& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(win::ToUtf8(path)), ignored);
}

}  // namespace

std::wstring HtmlReportFilePath(const std::wstring& chosen) {
  // Only the part after the last slash is searched for a dot, so a dot in a folder name does not
  // count: "/a.b/report" becomes "/a.b/report.html". "x.HTML" stays as it is, and ".html", whose
  // dot is at position 0, becomes ".html.html".
  const int slash = win::ReverseFind(chosen, L'/');
  const std::wstring name = chosen.substr(static_cast<size_t>(slash + 1));
  const int dot = win::ReverseFind(name, L'.');
  const std::wstring extension = dot > 0 ? win::ToLower(name.substr(static_cast<size_t>(dot + 1))) : std::wstring();
  return extension == L"html" ? chosen : chosen + L".html";
}

std::wstring EscapeHtml(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  // One pass over the source characters, so the "&" of an entity just written is not escaped
  // again: "<&" gives "&lt;&amp;".
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string CHtmlGridReport::BuildHtml() const {
  HtmlOut out;
  out.Line("<HTML>");
  out.Line("<body>");
  if (!m_heading.empty()) out.Line("<h2 align=\"center\">", EscapeHtml(m_heading), "</h2>");
  for (const std::wstring& sub : m_subHeadings) out.Line("<h3>", EscapeHtml(sub), "</h3>");

  if (m_grid != nullptr && m_grid->GetColumnCount() > 0) {
    // Column numbers outside the grid are dropped and the rest keep the order in which they were
    // added. The cells of the first one left get the padded style below.
    std::vector<int32_t> columns;
    for (int32_t col : m_columns)
      if (col >= 0 && col < m_grid->GetColumnCount()) columns.push_back(col);
    auto headerRow = [&] {
      out.Line("<table border=1>");
      out.Line("<tr>");
      for (int32_t col : columns)
        out.Line("<th><strong>", CellOrSpace(m_grid->GetColumn(col).heading), "</strong></th>");
      out.Line("</tr>");
    };
    // Without a valid group column the group rows are skipped and all data rows share one table.
    const bool grouped = m_groupColumn >= 0 && m_groupColumn < m_grid->GetColumnCount();
    bool tableOpen = false;
    bool afterGroupRow = false;
    for (const ReportDisplayRow& row : m_grid->GetDisplayRows()) {
      if (row.isGroup) {
        // A group row only raises a flag. The heading's text comes from the group column of the
        // next data row, so the heading and table wait for that row, and a group row with no data
        // row after it leaves no empty table.
        afterGroupRow = grouped;
        continue;
      }
      if (afterGroupRow) {
        // Closes the previous group's table; the last one is closed after the loop.
        if (tableOpen) out.Line("</table>");
        out.Line("<h4>", EscapeHtml(m_grid->GetCell(row.dataRow, m_groupColumn).DisplayText()), "</h4>");
        headerRow();
        tableOpen = true;
        afterGroupRow = false;
      } else if (!grouped && !tableOpen) {
        // Opened at the first data row, so a grid without data rows gets no table at all.
        headerRow();
        tableOpen = true;
      }
      out.Line("<tr>");
      for (size_t i = 0; i < columns.size(); ++i) {
        const char* open = i == 0 ? "<td style = \"padding-left:10px\">" : "<td align=\"center\">";
        out.Line(open, CellOrSpace(m_grid->GetCell(row.dataRow, columns[i]).DisplayText()), "</td>");
      }
      out.Line("</tr>");
    }
    if (tableOpen) out.Line("</table>");
  }
  out.Raw("</body>");
  return out.Take();
}

bool CHtmlGridReport::WriteHtmlReport(std::wstring& errorText) const {
  // Only into a regular file, opened without waiting: this runs on the UI
  // thread, and a pipe at the chosen path would hang the window for good.
  if (WriteRegularFile(m_filePath, BuildHtml())) return true;
  errorText = LastErrorText();
  return false;
}

void CHtmlGridReport::SaveGridAsHtmlReport(const ReportGridModel* grid, const std::wstring& heading,
                                           int32_t groupColumn, const ReportOpener& open) {
  kit::FilePickerRequest request;
  request.mode = kit::FilePickerMode::Save;
  request.filter = kHtmlReportFilter;
  request.filterIndex = 1;
  request.pathMustExist = true;
  request.overwritePrompt = true;
  std::wstring chosen;
  if (!kit::PickFile(request, chosen) || chosen.empty()) return;

  // The picker asked about the name as typed; a name that only now became an
  // existing file is asked about here, so no report is replaced unasked.
  const std::wstring path = HtmlReportFilePath(chosen);
  if (path != chosen && Exists(path) &&
      !kit::AskYesNo(win::FillPlaceholders(kReportReplaceQuestion, {{L"<<FILE>>", path}})))
    return;

  // Set only after the questions above, so a cancelled save leaves the object as it was.
  m_heading = heading;
  m_groupColumn = groupColumn;
  m_grid = grid;
  m_filePath = path;
  if (m_grid == nullptr || m_filePath.empty()) return;
  std::wstring errorText;
  if (!WriteHtmlReport(errorText)) {
    kit::ShowMessage(win::FillPlaceholders(kReportWriteFailed, {{L"<<FILE>>", path}, {L"<<ERROR>>", errorText}}));
    return;
  }
  // Calling an empty std::function throws, hence the test for an opener; its answer is not used.
  if (kit::AskYesNo(kReportSavedQuestion) && open) open(m_filePath);
}
