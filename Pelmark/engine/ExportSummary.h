#pragma once
// The outcome of an export run: run-wide totals, the target it wrote to, the run's
// error and one report per source folder (or per source folder and PST part).
//
// Several threads of a run make entries at once (the item threads of a mailbox run),
// so the summary guards its records with its own lock: no entry is lost, and a reader
// copies whole records (GetReports), never a half-written one.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum EXPORT_REPORT_TYPE : int32_t {
  EXPORT_REPORT_NONE = 0,
  EXPORT_REPORT_MSG = 1,
  EXPORT_REPORT_PST = 3,
  EXPORT_REPORT_EXCHANGE = 4,
  EXPORT_REPORT_OFFICE365 = 5,
  EXPORT_REPORT_PROFILE = 6,
};

// Source and target texts of a report made for entries that came before any folder.
inline constexpr wchar_t kUnknownReportText[] = L"UnKnown";

// One failed item that has an error text.
struct ST_ITEM_ERROR {
  std::wstring file;   // file-name part of the EML path
  std::wstring error;  // as the failing operation reported it
};

// The result of one source folder. Exported = items - filtered - failed.
struct ST_PROCESS_FOLDER_REPORT {
  std::wstring source;  // folder path; in PST runs PST path + "<<PELMARKTAG>>" + folder path
  std::wstring target;  // destination hierarchy, levels joined by "\"
  int32_t items = 0;
  int32_t filtered = 0;
  int32_t failed = 0;
  std::vector<ST_ITEM_ERROR> errors;       // failures with an error text, in order
  std::vector<std::wstring> filteredFiles;
  std::vector<std::wstring> exportedFiles;
  std::vector<std::wstring> failedFiles;   // failures without an error text

  int32_t GetExportedCount() const { return items - filtered - failed; }
};

class ST_EXPORT_SUMMARY {
 public:
  static constexpr size_t kNoReport = static_cast<size_t>(-1);

  ST_EXPORT_SUMMARY() = default;
  ~ST_EXPORT_SUMMARY();
  ST_EXPORT_SUMMARY(const ST_EXPORT_SUMMARY&) = delete;
  ST_EXPORT_SUMMARY& operator=(const ST_EXPORT_SUMMARY&) = delete;

  // Zero counts and type, empty texts, no reports and no current report.
  void Reset();

  // Appends a report with zero counts and makes it the one that entries go to.
  void BeginFolderReport(const std::wstring& source, const std::wstring& target);

  // Entries of the current report; without one, an "UnKnown" report is begun first.
  // A folder-level failure passes the folder's destination hierarchy as path.
  void AddExportedItem(const std::wstring& path);
  void AddFilteredItem(const std::wstring& path);
  void AddFailedItem(const std::wstring& path, const std::wstring& errorText);

  // The current report's index, kNoReport without one. An item that is still
  // being exported when the next folder's report begins makes its entry with it.
  size_t CurrentReportIndex() const;
  // Entries of the report at `index`; of the current report when there is no such report.
  void AddExportedItemTo(size_t index, const std::wstring& path);
  void AddFailedItemTo(size_t index, const std::wstring& path, const std::wstring& errorText);

  // Copies of every report, in the order they were begun, taken at one moment.
  std::vector<ST_PROCESS_FOLDER_REPORT> GetReports() const;
  bool HasCurrentReport() const;

  // Totals of the run, written when it ends.
  int32_t GetProcessed() const;
  void SetProcessed(int32_t count);
  int32_t GetExported() const;
  void SetExported(int32_t count);

  // The target and the run's error, written by the logon step.
  EXPORT_REPORT_TYPE GetReportType() const;
  void SetReportType(EXPORT_REPORT_TYPE type);
  std::wstring GetMsgFolder() const;
  void SetMsgFolder(const std::wstring& folder);
  std::wstring GetPstFolder() const;
  void SetPstFolder(const std::wstring& folder);
  std::wstring GetExchangeServer() const;
  void SetExchangeServer(const std::wstring& server);
  std::wstring GetMailbox() const;
  void SetMailbox(const std::wstring& mailbox);
  std::wstring GetOffice365User() const;
  void SetOffice365User(const std::wstring& user);
  std::wstring GetProfile() const;
  void SetProfile(const std::wstring& profile);
  std::wstring GetErrorText() const;
  void SetErrorText(const std::wstring& text);

 private:
  void BeginFolderReportLocked(const std::wstring& source, const std::wstring& target);
  ST_PROCESS_FOLDER_REPORT& CurrentReportLocked();
  ST_PROCESS_FOLDER_REPORT& ReportLocked(size_t index);
  template <class T>
  T Read(const T& field) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return field;
  }
  template <class T>
  void Write(T& field, const T& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    field = value;
  }

  mutable std::mutex m_lock;
  int32_t m_processed = 0;
  int32_t m_exported = 0;
  EXPORT_REPORT_TYPE m_reportType = EXPORT_REPORT_NONE;
  std::wstring m_msgFolder;
  std::wstring m_pstFolder;
  std::wstring m_exchangeServer;
  std::wstring m_mailbox;
  std::wstring m_office365User;
  std::wstring m_profile;
  std::wstring m_errorText;
  size_t m_current = kNoReport;  // index into m_reports
  std::vector<ST_PROCESS_FOLDER_REPORT> m_reports;
};

// The name under which an entry lists a path: the text after its last separator,
// with separators trimmed from both ends. A file-system path is cut at "/"; a text
// without "/" (a destination hierarchy) at "\".
std::wstring GetReportFileName(const std::wstring& path);

// The live summary of the export wizard; none while no wizard is open. Entries
// made while there is none are dropped.
extern std::atomic<ST_EXPORT_SUMMARY*> g_exportSummary;
// Items handed to the run, and items written without error.
extern std::atomic<int32_t> g_processedCount;
extern std::atomic<int32_t> g_exportedCount;

// Entries of g_exportSummary's current report.
void AddExportedItem(const std::wstring& path);
void AddFilteredItem(const std::wstring& path);
void AddFailedItem(const std::wstring& path, const std::wstring& errorText);
