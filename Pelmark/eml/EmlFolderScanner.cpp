// The item listing and hand-over of CEmlFolderScanner.
#include "eml/EmlFolderScanner.h"

#include <unistd.h>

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

}  // namespace

void CEmlFolderScanner::ReadFolderFiles(const std::wstring& folder) {
  std::vector<win::DirEntry> entries;
  std::wstring error;
  int folderFd = -1;
  if (!win::ListDirectory(folder, entries, error, folderFd)) return;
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
  if (folderFd >= 0) close(folderFd);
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
  // Without a Subject the file title stands in: a text shown and exported, not a name.
  auto title = [&path] { return win::DisplayText(FileTitle(path)); };

  if (!m_receivingWindow || m_parseHeaders) {
    SetReaderStopState(STOP_STATE_RUN);
    // The read resets the fields first. An export's read ends once From, Date,
    // Subject and To are found.
    SetAttachmentsPreset(m_receivingWindow ? L"temp" : L"");
    if (m_nativeName && m_folderFd >= 0) ReadEmlHeadersAt(m_folderFd, m_nativeName->c_str(), path);
    else ReadEmlHeaders(path);
    s.from = GetFrom();
    s.dateText = GetDateText();
    s.to = GetTo();
    s.attachmentsText = GetAttachments();
    s.messageId = GetMessageId();
    s.date = GetDate();
    s.dateParsed = IsDateSet();
    s.subject = GetSubject().empty() ? title() : GetSubject();
    if (HasNoTexts(s)) {
      s.Reset();
      return false;
    }
    s.path = path;
    if (PollStopState(m_stopState)) DeliverItem();
    else s.Reset();  // stopped: the item being built is withheld
    return true;
  }

  // An export without a filter: the file is not opened.
  s.subject = title();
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
    if (m_progressWindow) msg::Send(m_progressWindow, msg::WM_EML_ITEM, 0, 0);
    if (m_itemGrid) {
      const int columns = m_itemGrid->GetColumnCount();
      EmlItemRow row(columns > 0 ? columns : 0);
      // The summary is reset below, so its texts move into the row.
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
  }
  s.Reset();
}
