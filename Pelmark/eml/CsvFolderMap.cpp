/*
 * Writes the folder rows to a CSV file and reads such a file back to set hierarchies on the rows.
 * On import the first bytes choose the form: UTF-8 is read whole and decoded line by line, while
 * UTF-16LE and ANSI text go through in blocks, with an unfinished line carried over to the next.
 * Both ways end in ApplyCsvMapLine, which splits a line into source and target and maps the row
 * whose key text equals the source. The pickers set m_filePath before the work starts, and
 * ImportCsv sets m_tabSeparated and the row index before the first line is applied.
 */
#include "eml/CsvFolderMap.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "eml/FileLarge.h"
#include "eml/FileSystemUtils.h"
#include "kit/MessageBox.h"
#include "kit/Pickers.h"
#include "win/CodePage.h"
#include "win/ErrorText.h"
#include "win/Text.h"

namespace {

// Stands in for a doubled double quote while a field is cut out of a line.
const std::wstring kQuotePairPlaceholder = L"<<@56Tovana~-++Tovana>>";
const std::string kUtf8Bom = "\xEF\xBB\xBF";

bool FileExists(const std::wstring& path) {
  struct stat st;
  return ::stat(win::ToUtf8(path).c_str(), &st) == 0;
}

// Reads errno, so it has to be called straight after the failing call. The trailing line break is
// cut so that the text can end a message.
std::wstring ErrnoText() {
  return win::TrimRightChars(win::GetSystemErrorText(win::SetLastErrorFromErrno()), L"\r\n");
}


}  // namespace

// ---- export ------------------------------------------------------------------

void CCSVFolderMap::ChooseAndExport() {
  if (m_columns.empty()) return;
  kit::FilePickerRequest request;
  request.mode = kit::FilePickerMode::Save;
  request.filter = L"CSV File(*.csv)|*.csv";
  request.pathMustExist = true;
  request.overwritePrompt = true;
  std::wstring path;
  if (!kit::PickFile(request, path) || path.empty()) return;

  size_t dot = path.rfind(L'.');
  // A dot in a folder name does no harm: "/a.b/list" gives the extension "b/list", which is not
  // csv, so ".csv" is added. A dot at position 0 counts as no extension.
  std::wstring ext = dot != std::wstring::npos && dot > 0 ? win::ToLower(path.substr(dot + 1)) : L"";
  if (ext != L"csv") {
    path += L".csv";
    // The picker asked about the name as typed; this is another file.
    if (FileExists(path) &&
        !kit::AskYesNo(path + L" already exists.\n\rDo you want to replace it?"))
      return;
  }
  m_filePath = path;
  std::wstring error;
  // The reason is not used here because ExportGridToCsv has already shown it.
  ExportGridToCsv(error);
}

// A column outside the grid is skipped together with its comma, while an empty cell keeps its
// comma so that later fields stay in place.
std::wstring CCSVFolderMap::FormatCsvRow(int row) const {
  std::wstring line;
  bool first = true;
  for (int column : m_columns) {
    if (column < 0 || column >= m_grid.GetColumnCount()) continue;
    std::wstring text = m_grid.GetCellText(row, column);
    if (!text.empty()) {
      // Quotes are doubled before the enclosing pair is added, otherwise that pair would be
      // doubled too: a"b becomes "a""b". NextCsvField undoes both steps.
      win::Replace(text, L"\"", L"\"\"");
      if (text.find_first_of(L",\"") != std::wstring::npos) text = L"\"" + text + L"\"";
    }
    if (!first) line += L",";
    line += text;
    first = false;
  }
  return line;
}

bool CCSVFolderMap::ExportGridToCsv(std::wstring& errorText) {
  std::string bytes = kUtf8Bom;
  const int rows = m_grid.GetRowCount();
  for (int row = 0; row < rows; ++row) {
    bytes += win::ToUtf8(FormatCsvRow(row));
    // The break goes between rows, so the last line has none; with no rows the file holds just the
    // byte order mark.
    if (row + 1 < rows) bytes += "\r\n";
  }
  bool ok = WriteRegularFile(m_filePath, bytes);
  if (!ok) {
    // Taken before the message box, whose own calls could change errno.
    errorText = ErrnoText();
    kit::ShowMessage(L"The file \"" + m_filePath + L"\" cannot be written.\n\r" + errorText);
    return false;
  }
  kit::ShowMessage(L"Export process completed successfully.");
  return true;
}

// ---- import ------------------------------------------------------------------

void CCSVFolderMap::ChooseAndImport() {
  if (m_columns.empty()) return;
  kit::FilePickerRequest request;
  request.mode = kit::FilePickerMode::Open;
  request.filter = L"*.CSV";
  request.pathMustExist = true;
  request.fileMustExist = true;
  std::wstring path;
  if (!kit::PickFile(request, path) || path.empty()) return;
  m_filePath = path;
  ImportCsv();
}

void CCSVFolderMap::ImportCsv() {
  // The object can be used for several imports, so the mark of an earlier UTF-16LE file must not
  // linger.
  m_tabSeparated = false;
  CFileLarge file;
  if (!file.Open(m_filePath)) {
    if (!file.GetErrorText().empty()) kit::ShowMessage(file.GetErrorText());
    return;
  }
  const int64_t size = file.GetSize();
  // This also bounds the memory ImportUtf8 takes, as it loads the file in one piece.
  if (size > kCsvMaxFileSize) {
    file.Close();
    kit::ShowMessage(L"Maximum supported file size is 100 MB.");
    return;
  }
  if (size < 2) return;

  enum class Form { Ansi, Utf8, Utf16 } form = Form::Ansi;
  int64_t offset = 0;
  if (size >= 3) {
    unsigned char head[3] = {0, 0, 0};
    if (!file.Read(head, 3)) return;
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      form = Form::Utf8;
      offset = 3;
    } else if (head[0] == 0xFF && head[1] == 0xFE) {
      form = Form::Utf16;
      offset = 2;
      m_tabSeparated = true;
    } else if (head[0] == 0xEF && head[1] == 0xBB) {
      form = Form::Utf8;
      offset = 2;
    }
  }
  // Built after the checks that return early, and dropped again below once the lines are applied,
  // since the rows may change between two imports.
  IndexRows();
  if (form == Form::Utf8) ImportUtf8(file, offset, size);
  else ImportBlocks(file, offset, size, form == Form::Utf16);
  file.Close();
  m_rowIndex.reset();
}

void CCSVFolderMap::ImportUtf8(CFileLarge& file, int64_t offset, int64_t size) {
  // The views cut below point into this buffer, so it has to outlive them and stay unchanged.
  std::string bytes(static_cast<size_t>(size - offset), '\0');
  if (file.Seek(offset) < 0 || !file.Read(bytes.data(), static_cast<int64_t>(bytes.size()))) {
    kit::ShowMessage(FormatFileErrorText(win::GetLastError()));
    return;
  }
  // Lines are cut from the bytes and decoded one by one; paths keep bytes that
  // are not UTF-8, so that such a folder still finds its row.
  const std::string_view text(bytes);
  size_t pos = 0;
  std::string_view line;
  while (TakeNextLine(text, pos, line)) {
    if (line.empty()) return;  // the first empty line ends the list
    ApplyCsvMapLine(win::FromNativeName(line));
  }
  // TakeNextLine leaves pos alone when no line end follows, so a last line without one is still
  // mapped.
  if (pos < text.size()) ApplyCsvMapLine(win::FromNativeName(text.substr(pos)));
}

void CCSVFolderMap::ImportBlocks(CFileLarge& file, int64_t offset, int64_t size, bool utf16) {
  auto decode = [utf16](std::string_view bytes) {
    return utf16 ? win::DecodeUtf16LE(bytes) : win::MultiByteToText(win::kCodePageAnsi, bytes);
  };
  if (file.Seek(offset) < 0) return;
  std::string block(static_cast<size_t>(std::min(kCsvBlockSize, size - offset)), '\0');
  // Bytes after the last line end seen so far: the start of a line that the
  // next block completes. Only these are carried, so a line is never joined
  // to the one before it and is decoded whole (no surrogate pair is cut).
  std::string carried;
  // Every block but the last is cut at its last line end. For "a,b", CR LF, "c" the end is at
  // position 3 with length 2: "a,b" is applied and "c" is carried. The carried bytes hold no line
  // end, so searching the new block is enough.
  for (int64_t pos = offset; pos < size;) {
    const size_t n = static_cast<size_t>(std::min(kCsvBlockSize, size - pos));
    std::fill(block.begin(), block.end(), '\0');
    if (!file.Read(block.data(), static_cast<int64_t>(n))) {
      kit::ShowMessage(FormatFileErrorText(win::GetLastError()));
      return;
    }
    pos += static_cast<int64_t>(n);
    // The last block needs no cut: whatever it holds is complete and is applied after the loop.
    if (pos >= size) {
      carried.append(block.data(), n);
      break;
    }
    CsvLineEnd end = FindLastLineEnd(block.data(), n, utf16);
    if (end.length == 0) {
      carried.append(block.data(), n);
      continue;
    }
    carried.append(block.data(), end.position);
    ApplyCsvLines(decode(carried));
    // If a block stops between CR and LF, the CR ends the line here and the LF opens the next text
    // as an empty line, which ApplyCsvLines skips.
    carried.assign(block.data() + end.position + end.length, n - end.position - end.length);
  }
  ApplyCsvLines(decode(carried));
}

CsvLineEnd FindLastLineEnd(const char* block, size_t length, bool utf16) {
  const size_t unit = utf16 ? 2 : 1;
  auto isChar = [&](size_t at, char c) {
    return block[at] == c && (!utf16 || block[at + 1] == '\0');
  };
  // Searches backwards in whole characters. Rounding down leaves out an odd last byte in UTF-16,
  // so isChar never reads past the block: a length of 5 starts at byte 2.
  for (size_t at = (length / unit) * unit; at >= unit;) {
    at -= unit;
    if (isChar(at, '\n')) {
      // CR LF counts as one line end that begins at the CR, so the CR does not stay on the line
      // before it.
      if (at >= unit && isChar(at - unit, '\r')) return {at - unit, 2 * unit};
      return {at, unit};
    }
    if (isChar(at, '\r')) return {at, unit};
  }
  return {};
}

namespace {

// Every form splits its lines here, so CR LF, LF and CR end a line alike.
template <class Text, class Line>
bool TakeLine(const Text& text, size_t& pos, Line& line) {
  using Char = typename Text::value_type;
  // The zero only terminates the set, which find_first_of takes as a C string; a zero character in
  // the text ends no line.
  const Char ends[] = {Char('\r'), Char('\n'), Char(0)};
  size_t at = text.find_first_of(ends, pos);
  if (at == Text::npos) return false;
  // For "a", CR, LF, "b" the CR is at 1 and the length is 2, so pos becomes 3. Taking 1 here would
  // produce an empty line, which ends a UTF-8 import.
  size_t endLength = text[at] == Char('\r') && at + 1 < text.size() && text[at + 1] == Char('\n') ? 2 : 1;
  line = text.substr(pos, at - pos);
  pos = at + endLength;
  return true;
}

}  // namespace

bool TakeNextLine(const std::wstring& text, size_t& pos, std::wstring& line) {
  return TakeLine(text, pos, line);
}

// The line is a view into the caller's text and is valid only as long as that text.
bool TakeNextLine(std::string_view text, size_t& pos, std::string_view& line) {
  return TakeLine(text, pos, line);
}

void CCSVFolderMap::ApplyCsvLines(const std::wstring& text) {
  size_t pos = 0;
  std::wstring line;
  while (TakeNextLine(text, pos, line))
    if (!line.empty()) ApplyCsvMapLine(line);  // an empty line maps nothing
  // The rest after the last line end is a line too; ImportBlocks relies on this, as it cuts off
  // the final line end before decoding.
  if (pos < text.size()) ApplyCsvMapLine(text.substr(pos));
}

std::wstring NextCsvField(std::wstring& line, bool tabSeparated) {
  std::wstring field;
  const bool quoted = !tabSeparated && !line.empty() && line[0] == L'"';
  if (quoted) line.erase(0, 1);
  // Done after the opening quote is gone, so that quote cannot pair with a doubled one behind it.
  // For "a""b",c the text becomes a, placeholder, b",c and the search for a quote and comma finds
  // the true end of the field.
  win::Replace(line, L"\"\"", kQuotePairPlaceholder);
  const std::wstring end = tabSeparated ? L"\t" : quoted ? L"\"," : L",";
  // A separator at the very start of the line is not a split point.
  size_t at = line.find(end);
  if (at != std::wstring::npos && at > 0) {
    field = line.substr(0, at);
    line.erase(0, at + end.size());
  } else {
    field = line;
    line.clear();
  }
  // The rest gets its doubled quotes back, so the next call meets it in its original form.
  win::Replace(line, kQuotePairPlaceholder, L"\"\"");
  // Drops single quotes, such as the closing one of a last field, while real quotes are still
  // hidden as placeholders; swapping this with the next step would lose them.
  win::Remove(field, L'"');
  win::Replace(field, kQuotePairPlaceholder, L"\"");
  return field;
}

void CCSVFolderMap::ApplyCsvMapLine(std::wstring line) {
  line = win::Trim(line);
  std::wstring source, target;
  int found = 0;
  // Empty fields are passed over, so source and target are the first two fields with text, and
  // anything after them is ignored. Each call shortens the line, so the loop ends.
  while (!line.empty() && found < 2) {
    std::wstring field = NextCsvField(line, m_tabSeparated);
    if (field.empty()) continue;
    (found++ == 0 ? source : target) = field;
  }
  source = win::Trim(source);
  target = win::Trim(target);
  // A line with fewer than two usable fields maps nothing, and neither does one whose source
  // matches no row, such as a heading.
  if (source.empty() || target.empty()) return;
  int row = FindRowBySource(source);
  // A hierarchy is program text: a byte that is no character shows as such.
  if (row >= 0) m_grid.MapRowHierarchy(row, win::DisplayText(target));
}

void CCSVFolderMap::IndexRows() {
  const int key = m_keyColumn < 0 ? 0 : m_keyColumn;
  // Mapping writes the hierarchy column; an index over it would go stale.
  if (key == EML_FOLDER_COLUMN_HIERARCHY) return;
  m_rowIndex.emplace();
  for (int row = m_grid.GetRowCount() - 1; row >= 0; --row)
    (*m_rowIndex)[m_grid.GetCellText(row, key)] = row;  // the first row wins
}

// With or without the index the answer is the same row; the scan serves calls outside an import
// and a key column that the import itself changes.
int CCSVFolderMap::FindRowBySource(const std::wstring& source) const {
  if (m_rowIndex) {
    auto it = m_rowIndex->find(source);
    return it == m_rowIndex->end() ? -1 : it->second;
  }
  const int key = m_keyColumn < 0 ? 0 : m_keyColumn;
  for (int row = 0; row < m_grid.GetRowCount(); ++row)
    if (m_grid.GetCellText(row, key) == source) return row;
  return -1;
}
