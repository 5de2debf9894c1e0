#pragma once
// Export of the folder rows to a CSV file, and the mapping of hierarchies
// from such a file back onto the rows.
//
// The export writes UTF-8 with its byte order mark, one line per row (folder
// path, ",", hierarchy), CR LF between lines. The mapping reads that form,
// UTF-16LE with its mark (fields separated by tabs) and 8-bit text in the ANSI
// code page; each line names a folder (source) and its hierarchy (target).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eml/EmlFolderRows.h"

class CCSVFolderMap {
 public:
  explicit CCSVFolderMap(CEmlFolderRows& grid) : m_grid(grid) {}

  int m_keyColumn = -1;          // compared with a line's source; negative means 0
  bool m_tabSeparated = false;   // the file read is UTF-16LE: fields split at tabs
  std::vector<int> m_columns;    // grid columns written per row, in order
  std::wstring m_filePath;

  // Save picker, then the export. A name without ".csv" gets it before the
  // overwrite question, so an existing file is never replaced unasked.
  void ChooseAndExport();
  // Open picker, then the mapping.
  void ChooseAndImport();

  // Writes the rows to m_filePath and tells the user how it went. False with
  // the reason when the file could not be written.
  bool ExportGridToCsv(std::wstring& errorText);
  std::wstring FormatCsvRow(int row) const;

  // Reads m_filePath and maps each of its lines; problems are shown to the user.
  void ImportCsv();
  void ApplyCsvMapLine(std::wstring line);
  // The first row whose key-column text equals the source (paths exactly), or -1.
  int FindRowBySource(const std::wstring& source) const;

 private:
  // Maps the complete lines of a decoded text; empty lines are skipped.
  void ApplyCsvLines(const std::wstring& text);
  void ImportUtf8(class CFileLarge& file, int64_t offset, int64_t size);
  // Rows by key-column text for the length of an import.
  void IndexRows();
  void ImportBlocks(class CFileLarge& file, int64_t offset, int64_t size, bool utf16);

  CEmlFolderRows& m_grid;
  std::optional<std::unordered_map<std::wstring, int>> m_rowIndex;
};

constexpr int64_t kCsvMaxFileSize = 104857600;  // 100 MB
constexpr int64_t kCsvBlockSize = 1048576;      // 1 MB

// The next field of a line; the line loses that field and its separator.
std::wstring NextCsvField(std::wstring& line, bool tabSeparated);

// The line of a text that starts at pos, ended by CR LF, LF or CR (whichever
// comes first); pos moves past its line end. False when no line end follows
// pos (pos is then unchanged).
bool TakeNextLine(const std::wstring& text, size_t& pos, std::wstring& line);
bool TakeNextLine(std::string_view text, size_t& pos, std::string_view& line);

// Where the last line end of a block of bytes begins, and its length (0 when
// there is none). UTF-16LE blocks are searched on character boundaries.
struct CsvLineEnd {
  size_t position = 0;
  size_t length = 0;
};
CsvLineEnd FindLastLineEnd(const char* block, size_t length, bool utf16);
