/*
 * Collects the outcome of an export run: counts, target texts and a list of folder reports, all
 * behind one mutex. BeginFolderReport opens a report and the entry methods add to it, or to an
 * earlier one by index when an item finishes after the folder has changed. The methods ending in
 * Locked expect the lock to be held, since a thread must not lock a std::mutex twice. The free
 * functions at the end pass entries on to the summary in g_exportSummary.
 */
#include "ExportSummary.h"

#include "win/Text.h"

std::atomic<ST_EXPORT_SUMMARY*> g_exportSummary{nullptr};
std::atomic<int32_t> g_processedCount{0};
std::atomic<int32_t> g_exportedCount{0};

std::wstring GetReportFileName(const std::wstring& path) {
  const std::wstring separator = path.find(L'/') != std::wstring::npos ? L"/" : L"\\";
  std::wstring name = path;
  int last = win::ReverseFind(name, separator[0]);
  // For "/mail/inbox/a.eml" the last "/" is at 11, so the cut leaves "/a.eml" and the trim
  // "a.eml". A separator at index 0 needs no cut, as the trim removes it.
  if (last > 0) name = name.substr(static_cast<size_t>(last));
  return win::TrimChars(name, separator);
}

ST_EXPORT_SUMMARY::~ST_EXPORT_SUMMARY() { Reset(); }

void ST_EXPORT_SUMMARY::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_processed = 0;
  m_exported = 0;
  m_reportType = EXPORT_REPORT_NONE;
  for (std::wstring* text : {&m_msgFolder, &m_pstFolder, &m_exchangeServer, &m_mailbox,
                             &m_office365User, &m_profile, &m_errorText})
    text->clear();
  while (!m_reports.empty()) m_reports.pop_back();  // last report first
  // Has to go together with the reports: an index left over would point past the emptied list.
  m_current = kNoReport;
}

void ST_EXPORT_SUMMARY::BeginFolderReport(const std::wstring& source, const std::wstring& target) {
  std::lock_guard<std::mutex> guard(m_lock);
  BeginFolderReportLocked(source, target);
}

// The caller holds m_lock. Reports are added at the end, so an index taken earlier stays good
// until Reset.
void ST_EXPORT_SUMMARY::BeginFolderReportLocked(const std::wstring& source,
                                                const std::wstring& target) {
  ST_PROCESS_FOLDER_REPORT report;
  report.source = source;
  report.target = target;
  m_reports.push_back(std::move(report));
  m_current = m_reports.size() - 1;
}

// The caller keeps m_lock while it uses the reference, because a later push_back may move the
// reports. m_current is either kNoReport or the index of the last report, so the access stays in
// range.
ST_PROCESS_FOLDER_REPORT& ST_EXPORT_SUMMARY::CurrentReportLocked() {
  if (m_current == kNoReport) BeginFolderReportLocked(kUnknownReportText, kUnknownReportText);
  return m_reports[m_current];
}

// kNoReport is the largest size_t and fails the range test, which is how it comes to mean the
// current report.
ST_PROCESS_FOLDER_REPORT& ST_EXPORT_SUMMARY::ReportLocked(size_t index) {
  return index < m_reports.size() ? m_reports[index] : CurrentReportLocked();
}

size_t ST_EXPORT_SUMMARY::CurrentReportIndex() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_current;
}

void ST_EXPORT_SUMMARY::AddExportedItem(const std::wstring& path) { AddExportedItemTo(kNoReport, path); }

// The name is worked out before the lock is taken, so other threads do not wait for the string
// work. An exported item raises items alone: 5 items with 1 filtered and 1 failed give 3 exported.
void ST_EXPORT_SUMMARY::AddExportedItemTo(size_t index, const std::wstring& path) {
  std::wstring name = GetReportFileName(path);
  std::lock_guard<std::mutex> guard(m_lock);
  ST_PROCESS_FOLDER_REPORT& report = ReportLocked(index);
  report.exportedFiles.push_back(std::move(name));
  ++report.items;
}

void ST_EXPORT_SUMMARY::AddFilteredItem(const std::wstring& path) {
  std::wstring name = GetReportFileName(path);
  std::lock_guard<std::mutex> guard(m_lock);
  ST_PROCESS_FOLDER_REPORT& report = CurrentReportLocked();
  report.filteredFiles.push_back(std::move(name));
  ++report.filtered;
  // Without this, GetExportedCount would come out one too low for each filtered item.
  ++report.items;
}

void ST_EXPORT_SUMMARY::AddFailedItem(const std::wstring& path, const std::wstring& errorText) {
  AddFailedItemTo(kNoReport, path, errorText);
}

void ST_EXPORT_SUMMARY::AddFailedItemTo(size_t index, const std::wstring& path, const std::wstring& errorText) {
  std::wstring name = GetReportFileName(path);
  std::lock_guard<std::mutex> guard(m_lock);
  ST_PROCESS_FOLDER_REPORT& report = ReportLocked(index);
  // The text only decides the list. Either way failed rises by one, so it equals the sizes of both
  // lists together.
  if (errorText.empty())
    report.failedFiles.push_back(std::move(name));
  else
    report.errors.push_back(ST_ITEM_ERROR{std::move(name), errorText});
  ++report.failed;
  ++report.items;
}

std::vector<ST_PROCESS_FOLDER_REPORT> ST_EXPORT_SUMMARY::GetReports() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reports;
}

bool ST_EXPORT_SUMMARY::HasCurrentReport() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_current != kNoReport;
}

// Each of these accessors locks for a single field, so two calls in a row are not one snapshot:
// another thread may write between them.
int32_t ST_EXPORT_SUMMARY::GetProcessed() const { return Read(m_processed); }
void ST_EXPORT_SUMMARY::SetProcessed(int32_t count) { Write(m_processed, count); }
int32_t ST_EXPORT_SUMMARY::GetExported() const { return Read(m_exported); }
void ST_EXPORT_SUMMARY::SetExported(int32_t count) { Write(m_exported, count); }
EXPORT_REPORT_TYPE ST_EXPORT_SUMMARY::GetReportType() const { return Read(m_reportType); }
void ST_EXPORT_SUMMARY::SetReportType(EXPORT_REPORT_TYPE type) { Write(m_reportType, type); }
std::wstring ST_EXPORT_SUMMARY::GetMsgFolder() const { return Read(m_msgFolder); }
void ST_EXPORT_SUMMARY::SetMsgFolder(const std::wstring& folder) { Write(m_msgFolder, folder); }
std::wstring ST_EXPORT_SUMMARY::GetPstFolder() const { return Read(m_pstFolder); }
void ST_EXPORT_SUMMARY::SetPstFolder(const std::wstring& folder) { Write(m_pstFolder, folder); }
std::wstring ST_EXPORT_SUMMARY::GetExchangeServer() const { return Read(m_exchangeServer); }
void ST_EXPORT_SUMMARY::SetExchangeServer(const std::wstring& server) {
  Write(m_exchangeServer, server);
}
std::wstring ST_EXPORT_SUMMARY::GetMailbox() const { return Read(m_mailbox); }
void ST_EXPORT_SUMMARY::SetMailbox(const std::wstring& mailbox) { Write(m_mailbox, mailbox); }
std::wstring ST_EXPORT_SUMMARY::GetOffice365User() const { return Read(m_office365User); }
void ST_EXPORT_SUMMARY::SetOffice365User(const std::wstring& user) {
  Write(m_office365User, user);
}
std::wstring ST_EXPORT_SUMMARY::GetProfile() const { return Read(m_profile); }
void ST_EXPORT_SUMMARY::SetProfile(const std::wstring& profile) { Write(m_profile, profile); }
std::wstring ST_EXPORT_SUMMARY::GetErrorText() const { return Read(m_errorText); }
void ST_EXPORT_SUMMARY::SetErrorText(const std::wstring& text) { Write(m_errorText, text); }

// The pointer is loaded once, so the null test and the call use the same value even when
// g_exportSummary changes in between.
void AddExportedItem(const std::wstring& path) {
  if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) summary->AddExportedItem(path);
}

void AddFilteredItem(const std::wstring& path) {
  if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) summary->AddFilteredItem(path);
}

void AddFailedItem(const std::wstring& path, const std::wstring& errorText) {
  if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) summary->AddFailedItem(path, errorText);
}
