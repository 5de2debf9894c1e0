// The item listing and hand-over of CEmlFolderScanner.
#include "eml/EmlFolderScanner.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "eml/EmlFolderReadAhead.h"
#include "eml/StopState.h"
#include "msg/MessageQueue.h"
#include "win/Text.h"

namespace {

// The file name without its last extension; empty for a path without folder.
std::wstring FileTitle(const std::wstring& path) {
  size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring name = path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return name;
}

bool HasNoTexts(const ST_EML_ITEM_SUMMARY& s) {
  return s.from.empty() && s.dateText.empty() && s.subject.empty() && s.to.empty() &&
         s.attachmentsText.empty();
}

// Without a Subject the file title stands in: a text shown and exported, not a name.
std::wstring ShownTitle(const std::wstring& path) { return win::DisplayText(FileTitle(path)); }

// Reads the file's header with the reader (its preset set) into the summary;
// false when the file gives no texts. The file is opened relative to the
// folder when its native name is known.
bool ReadItemSummary(CEmlHeaderReader& reader, int folderFd, const std::string* nativeName,
                     std::wstring path, ST_EML_ITEM_SUMMARY& s) {
  // The read resets the fields first.
  if (nativeName && folderFd >= 0) reader.ReadEmlHeadersAt(folderFd, nativeName->c_str(), path);
  else reader.ReadEmlHeaders(path);
  s.from = reader.GetFrom();
  s.dateText = reader.GetDateText();
  s.to = reader.GetTo();
  s.attachmentsText = reader.GetAttachments();
  s.messageId = reader.GetMessageId();
  s.date = reader.GetDate();
  s.dateParsed = reader.IsDateSet();
  s.subject = reader.GetSubject().empty() ? ShownTitle(path) : reader.GetSubject();
  if (HasNoTexts(s)) return false;
  s.path = std::move(path);
  return true;
}

// Threads that read ahead of a listing, and how many files they may be ahead:
// enough that a worker held up by a large file or by the scheduler does not
// soon stall the others, at about a kilobyte of texts per file.
constexpr unsigned kReadAheadThreads = 4;
constexpr size_t kReadAheadWindow = 1024;

}  // namespace

void CEmlFolderScanner::ReadFolderFiles(const std::wstring& folder) {
  std::vector<win::DirEntry> entries;
  std::wstring error;
  int folderFd = -1;
  if (!win::ListDirectory(folder, entries, error, folderFd)) return;
  struct CloseFolder {
    int fd;
    ~CloseFolder() {
      if (fd >= 0) close(fd);
    }
  } closeFolder{folderFd};
  // A listing reads every file's header; reading them on a few threads while
  // this one hands the rows over keeps pace with the folder.
  if (m_itemGrid && !m_receivingWindow && entries.size() > 1 && ReadFolderFilesAhead(folder, entries, folderFd))
    return;
  // Each file is opened relative to the open folder, which spares the system
  // the walk along the folder's path for every file.
  for (const win::DirEntry& e : entries) {
    if (!PollStopState(m_stopState)) break;
    // Subfolders are not listed; nor are links, pipes or devices.
    if (e.kind != win::DirEntryKind::File) continue;
    m_folderFd = folderFd;
    m_nativeName = &e.nativeName;
    ReadEmlItemFile(JoinFolderPath(folder, e.name));
    m_nativeName = nullptr;
    m_folderFd = -1;
  }
}

bool CEmlFolderScanner::ReadFolderFilesAhead(const std::wstring& folder,
                                             const std::vector<win::DirEntry>& entries, int folderFd) {
  const unsigned threads = std::thread::hardware_concurrency();
  if (threads < 2) return false;
  auto read = [&](CEmlHeaderReader& reader, size_t index, ST_EML_ITEM_SUMMARY& s) {
    const win::DirEntry& e = entries[index];
    if (e.kind != win::DirEntryKind::File) return false;
    std::wstring path = JoinFolderPath(folder, e.name);
    if (!IsEmlFile(path)) return false;
    return ReadItemSummary(reader, folderFd, &e.nativeName, std::move(path), s);
  };
  CEmlFolderReadAhead ahead(entries.size(), read, m_stopState, std::min(threads, kReadAheadThreads),
                            kReadAheadWindow);
  if (ahead.WorkerCount() == 0) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!PollStopState(m_stopState)) break;
    ST_EML_ITEM_SUMMARY* summary = nullptr;
    const CEmlFolderReadAhead::Entry entry = ahead.Take(i, summary);
    if (entry == CEmlFolderReadAhead::Entry::Stopped) break;
    if (entry != CEmlFolderReadAhead::Entry::Item) continue;
    // A stop during the read withholds the item, as on one thread.
    if (!PollStopState(m_stopState)) continue;
    // Copied, not moved: the row's texts are then allocated and freed on this
    // thread, and the worker refills the slot's texts without allocating.
    AddItemRow(*summary);
  }
  return true;
}

void CEmlFolderScanner::ListFolderItems(const std::wstring& folder, IEmlItemGrid* grid,
                                        msg::HWND progress) {
  if (!grid) return;
  m_itemGrid = grid;
  m_progressWindow = progress;
  m_receivingWindow = 0;
  m_parseHeaders = true;
  ReadFolderFiles(folder);
  m_progressWindow = 0;
  m_itemGrid = nullptr;
}

void CEmlFolderScanner::PostFolderItems(const std::wstring& folder, bool parseHeaders,
                                        msg::HWND window) {
  if (!window || folder.empty()) return;
  m_receivingWindow = window;
  m_progressWindow = window;
  m_parseHeaders = parseHeaders;
  ReadFolderFiles(folder);
  m_receivingWindow = 0;
  m_progressWindow = 0;
  m_parseHeaders = true;
}

void CEmlFolderScanner::ReadEmlItemFile(const std::wstring& path) {
  m_itemSummary.Reset();
  if (IsEmlFile(path)) FillItemSummary(path);
}

bool CEmlFolderScanner::FillItemSummary(const std::wstring& path) {
  ST_EML_ITEM_SUMMARY& s = m_itemSummary;
  if (!m_receivingWindow || m_parseHeaders) {
    SetReaderStopState(STOP_STATE_RUN);
    // An export's read ends once From, Date, Subject and To are found.
    SetAttachmentsPreset(m_receivingWindow ? L"temp" : L"");
    if (!ReadItemSummary(*this, m_folderFd, m_nativeName, path, s)) {
      s.Reset();
      return false;
    }
    if (PollStopState(m_stopState)) DeliverItem();
    else s.Reset();  // stopped: the item being built is withheld
    return true;
  }

  // An export without a filter: the file is not opened.
  s.subject = ShownTitle(path);
  s.path = path;
  SendItem();
  s.Reset();
  return true;
}

void CEmlFolderScanner::SendItem() {
  msg::Send(m_receivingWindow, msg::WM_EML_ITEM, msg::EML_ITEM_READY,
            reinterpret_cast<msg::LPARAM>(&m_itemSummary));
}

void CEmlFolderScanner::DeliverItem() {
  ST_EML_ITEM_SUMMARY& s = m_itemSummary;
  if (HasNoTexts(s) || (!m_itemGrid && !m_receivingWindow)) {
    s.Reset();
    return;
  }
  if (m_receivingWindow) {
    SendItem();
  } else {
    AddItemRow(std::move(s));
  }
  s.Reset();
}

void CEmlFolderScanner::AddItemRow(ST_EML_ITEM_SUMMARY s) {
  if (m_progressWindow) msg::Send(m_progressWindow, msg::WM_EML_ITEM, 0, 0);
  if (!m_itemGrid) return;
  const int columns = m_itemGrid->GetColumnCount();
  EmlItemRow row(columns > 0 ? columns : 0);
  auto set = [&](int column, std::wstring text, int image = -1) {
    if (column < columns) row[column] = {std::move(text), image};
  };
  set(EML_ITEM_COLUMN_ICON, L"", kItemImageMessage);
  set(EML_ITEM_COLUMN_FROM, std::move(s.from));
  set(EML_ITEM_COLUMN_SUBJECT, std::move(s.subject));
  set(EML_ITEM_COLUMN_DATE, std::move(s.dateText));
  set(EML_ITEM_COLUMN_TO, std::move(s.to));
  if (!s.attachmentsText.empty()) {
    set(EML_ITEM_COLUMN_ATTACHMENTS, std::move(s.attachmentsText));
    set(EML_ITEM_COLUMN_ATTACHMENT, L"", kItemImageAttachment);
  }
  set(EML_ITEM_COLUMN_FILE_NAME, std::move(s.path));
  m_itemGrid->AddItemRow(std::move(row));
}
