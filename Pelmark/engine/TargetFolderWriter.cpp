#include "engine/TargetFolderWriter.h"

#include <algorithm>
#include <cwchar>
#include <semaphore>
#include <thread>

#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"
#include "msg/MessageQueue.h"
#include "win/Text.h"

using namespace redemption;

namespace {

constexpr uint32_t PR_INTERNET_MESSAGE_ID = 0x1035001F;
constexpr uint32_t PR_CLIENT_SUBMIT_TIME = 0x00390040;
constexpr wchar_t kNoticeFirstLine[] = L"Software is facing an interruption in finding folder items.";

// Reading a file into a new item keeps a processor busy. More reads at once
// than the machine has cores only take turns, and a thread that loses its turn
// while it commits the store's shared saves holds every other save up: one
// core is left for the commit and for the thread that hands the items out.
class ImportReadGate {
 public:
  ImportReadGate() { Gate().acquire(); }
  ~ImportReadGate() { Gate().release(); }
  ImportReadGate(const ImportReadGate&) = delete;
  ImportReadGate& operator=(const ImportReadGate&) = delete;

 private:
  static std::counting_semaphore<>& Gate() {
    static std::counting_semaphore<> gate(std::max(2, int(std::thread::hardware_concurrency()) - 1));
    return gate;
  }
};

}  // namespace

bool NeedsSentFlag(const std::wstring& messageClass) {
  std::wstring cls = win::Trim(messageClass);
  if (cls.empty()) return true;
  cls = win::Replaced(win::ToUpper(cls), L"IPF.", L"IPM.");
  return cls.find(L"IPM.NOTE") != std::wstring::npos || cls.find(L"IPM.POST") != std::wstring::npos;
}

uint32_t StringTagType(int majorVersion) { return majorVersion >= 11 ? kPropTypeUnicode : kPropTypeString8; }

int ParseMajorVersion(const std::wstring& versionText) {
  size_t point = versionText.find(L'.');
  if (point == std::wstring::npos || point == 0) return 0;
  // As atoi reads it: leading blanks, a sign, the digits; 0 without digits.
  std::wstring front = versionText.substr(0, point);
  return int(std::wcstol(front.c_str(), nullptr, 10));
}

bool RewordMapiError(bool& network, std::wstring& text) {
  const std::wstring upper = win::ToUpper(text);
  size_t at = upper.find(L"E_NETWORK_ERROR");
  if (at != std::wstring::npos && at > 2) {
    text = std::wstring(kNoticeFirstLine) + L"\n\r" + L"Kindly check your network connection. MAPI_E_NETWORK_ERROR";
    network = true;
    return true;
  }
  at = upper.find(L"MAPI_E_");
  if (at != std::wstring::npos && at > 2) text = std::wstring(kNoticeFirstLine) + L"\n\r" + text.substr(at);
  return false;
}

CTargetFolderWriter::CTargetFolderWriter()
    : m_sleep([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

CTargetFolderWriter::~CTargetFolderWriter() {
  SafeRelease(m_items);
  SafeRelease(m_folder);
}

void CTargetFolderWriter::Sleep(std::chrono::milliseconds pause) const {
  if (m_sleep) m_sleep(pause);
}

void CTargetFolderWriter::ReleaseFolder() noexcept {
  SafeRelease(m_items);
  SafeRelease(m_folder);
  m_duplicateStore.SetTargetFolder(com::DispatchDriver());  // an empty driver only releases
  m_duplicateStore.DropTables();
}

void CTargetFolderWriter::BindWriterToFolder(const com::DispatchDriver& folder) {
  ReleaseItems();
  SafeRelease(m_folder);
  if (!folder.IsEmpty()) m_folder = folder;
  // What the duplicate store held belongs to the previous folder.
  m_duplicateStore.Unload();
}

bool CTargetFolderWriter::ImportEmlFile(std::wstring path, std::wstring identity, std::wstring& errorText) {
  return ImportEmlFile(m_folder, path, identity, errorText);
}

bool CTargetFolderWriter::ImportEmlFile(const com::DispatchDriver& folder, const std::wstring& path,
                                        const std::wstring& identity, std::wstring& errorText) {
  if (folder.IsEmpty()) return false;
  // This call's own errors: a full store is judged on them alone, never on a
  // text the caller brought along from an earlier attempt.
  std::wstring callError;
  com::DispatchDriver item;
  {
    ImportReadGate gate;
    item = NewImportedItem(folder, path, callError);
  }
  if (item.IsEmpty()) {
    if (!callError.empty()) errorText = callError;
    return false;
  }
  return SaveImportedItem(item, identity, callError, errorText);
}

com::DispatchDriver CTargetFolderWriter::NewImportedItem(const com::DispatchDriver& folder, const std::wstring& path,
                                                         std::wstring& callError) {
  com::DispatchDriver items;
  com::DispatchDriver item;
  FetchGet(items, folder, kFolderItems, nullptr);
  if (!items.IsEmpty()) FetchCall(item, items, kItemsAdd, &callError, {com::Variant(L"IPM.NOTE")});
  if (!item.IsEmpty() &&
      !Call(item, kMessageImport, {com::Variant(path), com::Variant(kImportRfc822)}, &callError))
    SafeRelease(item);
  SafeRelease(items);
  return item;
}

bool CTargetFolderWriter::PrepareImportedItem(com::DispatchDriver& item, const std::wstring& identity,
                                              std::wstring& callError) {
  if (item.IsEmpty()) return false;
  if (NeedsSentFlag(ReadText(item, kMessageClass, &callError))) Put(item, kMessageSent, com::Variant(true), &callError);
  if (identity.empty()) return true;
  for (int attempt = 0; attempt < kStampAttempts; ++attempt) {
    const bool stamped = GuardedComCall(
        [&] {
          uint32_t tag = uint32_t(
              item.CallMethod(kMessageGetIDsFromNames, {com::Variant(kPsetidCommon), com::Variant(kIdentityPropertyName)})
                  .ToInt());
          item.SetProperty(kMessageFields, {com::Variant(WithTagType(tag, kPropTypeUnicode))}, com::Variant(identity));
        },
        &callError);
    if (stamped) return true;
  }
  // The stamp is how a later run knows the item is there: an item saved
  // without it would be imported again. The unsaved item is dropped.
  Call(item, kMessageDelete, {com::Variant(int32_t(0))}, nullptr);
  SafeRelease(item);
  return false;
}

bool CTargetFolderWriter::SaveImportedItem(com::DispatchDriver& item, const std::wstring& identity,
                                           std::wstring callError, std::wstring& errorText, bool prepared) {
  auto finish = [&](bool result) {
    if (!callError.empty()) errorText = callError;
    SafeRelease(item);
    return result;
  };
  if (item.IsEmpty()) return finish(false);
  if (!prepared && !PrepareImportedItem(item, identity, callError)) return finish(false);
  // A saved item is exported: whatever an earlier step of this call met, a
  // false answer here would make the caller save it a second time.
  bool saved = Call(item, kMessageSave, {}, &callError);
  return finish(saved);
}

bool CTargetFolderWriter::IsDuplicateItem(const std::wstring& messageId, const std::wstring& identity,
                                          const std::wstring& tableName) {
  if (m_majorVersion == 0) GetRedemptionMajorVersion();
  return m_duplicateStore.IsDuplicate(messageId, identity, tableName);
}

int CTargetFolderWriter::GetRedemptionMajorVersion() {
  if (m_versionText.empty()) {
    com::DispatchDriver session;
    std::wstring ignored;
    if (CreateRedemptionSession(session, ignored)) m_versionText = ReadText(session, kSessionVersion, nullptr);
    SafeRelease(session);
  }
  if (m_versionText.empty()) return 0;
  m_majorVersion = ParseMajorVersion(m_versionText);
  return m_majorVersion;
}

bool CTargetFolderWriter::OpenItems() {
  if (m_folder.IsEmpty()) {
    SafeRelease(m_items);
  } else if (m_items.IsEmpty()) {
    FetchGet(m_items, m_folder, kFolderItems, nullptr);
  }
  m_duplicateStore.SetTargetFolder(m_items);
  return !m_items.IsEmpty();
}

void CTargetFolderWriter::ReleaseItems() noexcept {
  SafeRelease(m_items);
  m_duplicateStore.SetTargetFolder(com::DispatchDriver());
}

STOP_STATE CTargetFolderWriter::WaitWhilePaused() {
  while (StopWord() == STOP_STATE_PAUSED) Sleep(kPausePoll);
  return StopWord();
}

STOP_STATE CTargetFolderWriter::CheckPauseStop() {
  if (NoticeWindow() == 0) return STOP_STATE_RUN;
  return WaitWhilePaused();
}

com::Variant CTargetFolderWriter::BuildItemIdColumns(uint32_t namedTag) {
  if (m_majorVersion == 0) GetRedemptionMajorVersion();
  // The identity is a file path and may hold any character: it is always
  // asked as a Unicode string, so that an incremental run finds it again.
  com::VariantArray columns{
      com::Variant(WithTagType(PR_INTERNET_MESSAGE_ID, StringTagType(m_majorVersion))),
      com::Variant(WithTagType(namedTag, kPropTypeUnicode)),
      com::Variant(PR_CLIENT_SUBMIT_TIME),
  };
  return com::Variant(std::move(columns));
}

bool CTargetFolderWriter::ReadPreloadBatch(const com::DispatchDriver& table, int32_t done, int32_t count,
                                           com::Variant& rows, bool& network, bool& read) {
  std::wstring error;
  auto getRows = [&] { rows = table.CallMethod(kTableGetRows, {com::Variant(count)}); };
  read = GuardedComCall(getRows, &error);
  if (read) return true;

  bool shown = false;
  auto notify = [&] {
    RewordMapiError(network, error);
    msg::HWND window = NoticeWindow();
    if (window == 0) return;
    std::wstring notice = error;  // valid for the whole synchronous send
    msg::Send(window, msg::WM_NETWORK_NOTICE, msg::NETWORK_NOTICE_SHOW, msg::LPARAM(notice.c_str()));
    shown = true;
  };
  network = false;
  notify();
  int retries = 0;
  while (!read) {
    if (CheckPauseStop() != STOP_STATE_RUN) break;
    // Once a network error was met the batch is retried until it comes or the run stops.
    if (!network) {
      if (retries >= kPreloadRetryLimit) break;
      ++retries;
    }
    Sleep(kRetryPause);
    error.clear();
    read = GuardedComCall(
        [&] {
          table.CallMethod(kTableSeekRow, {com::Variant(done)});
          getRows();
        },
        &error);
    if (!read) notify();
  }
  msg::HWND window = NoticeWindow();
  if (shown && window != 0) msg::Send(window, msg::WM_NETWORK_NOTICE, msg::NETWORK_NOTICE_CLEAR, 0);
  // Without a network error the preload ends; with one, the caller's loop goes
  // on and ends at its next pause-and-stop check.
  return read || network;
}

void CTargetFolderWriter::LoadExistingItemIds(msg::HWND noticeWindow) {
  m_duplicateStore.Reset();
  // The stop word is left as its owner wrote it: the run keeps it current, and
  // clearing it here would drop a stop that came before the preload, which a
  // network failure would then retry without end.
  m_noticeWindow.store(noticeWindow, std::memory_order_release);
  struct NoticeReset {
    std::atomic<msg::HWND>& window;
    ~NoticeReset() { window.store(0, std::memory_order_release); }
  } noticeReset{m_noticeWindow};

  m_duplicateStore.SetMode(kDuplicateCheckInMemory);
  int mode = ReadDupSettingsFile(m_duplicateStore);
  if (mode != -1) m_duplicateStore.SetMode(mode);
  // The folder mode looks items up in the target folder itself: nothing is
  // read here, but its items stay attached for the duplicate store to ask.
  if (m_duplicateStore.Mode() != kDuplicateCheckInMemory) {
    if (m_duplicateStore.Mode() == kDuplicateCheckInFolder) OpenItems();
    return;
  }

  if (!OpenItems()) return;
  if (m_majorVersion == 0) GetRedemptionMajorVersion();
  if (ReadInt(m_items, kItemsCount, nullptr) <= 0) {
    ReleaseItems();
    return;
  }

  // The named property's tag, as a scratch item of the folder gives it.
  uint32_t namedTag = 0;
  com::DispatchDriver scratch;
  FetchCall(scratch, m_items, kItemsAdd, nullptr, {com::Variant(L"IPM.NOTE")});
  if (!scratch.IsEmpty()) {
    GuardedComCall(
        [&] {
          namedTag = uint32_t(
              scratch.CallMethod(kMessageGetIDsFromNames, {com::Variant(kPsetidCommon), com::Variant(kIdentityPropertyName)})
                  .ToInt());
        },
        nullptr);
    Call(scratch, kMessageDelete, {com::Variant(int32_t(0))}, nullptr);
    SafeRelease(scratch);
  }
  if (namedTag == 0) {
    ReleaseItems();
    return;
  }

  com::DispatchDriver table;
  FetchGet(table, m_items, kItemsMAPITable, nullptr);
  Put(table, kTableColumns, BuildItemIdColumns(namedTag), nullptr);
  int32_t rowCount = ReadInt(table, kTableRowCount, nullptr);
  Call(table, kTableGoToFirst, {}, nullptr);

  m_duplicateStore.SetBatchMode(true);
  int32_t done = 0;
  while (done < rowCount && CheckPauseStop() == STOP_STATE_RUN) {
    int32_t count = std::min<int32_t>(kPreloadBatchRows, rowCount - done);
    com::Variant rows;
    bool network = false;
    bool read = false;
    if (!ReadPreloadBatch(table, done, count, rows, network, read)) break;
    if (rows.Type() != (com::VT_ARRAY | com::VT_VARIANT)) {
      // A table that answered without rows has ended, as the folder lookup
      // takes it; after a network failure the check above decides.
      if (read) break;
      continue;
    }
    const com::VariantArray& batch = rows.ToArray();
    // Items removed meanwhile can end the table before its count; reading on would never end.
    if (batch.empty()) break;
    done += int32_t(batch.size());
    bool stopped = false;
    for (const com::Variant& row : batch) {
      if (NoticeWindow() != 0 && WaitWhilePaused() != STOP_STATE_RUN) {
        stopped = true;
        break;
      }
      if (row.Type() == (com::VT_ARRAY | com::VT_VARIANT)) m_duplicateStore.LogExistingItem(row.ToArray());
    }
    rows = com::Variant();
    if (stopped) break;
  }

  SafeRelease(table);
  m_noticeWindow.store(0, std::memory_order_release);
  m_duplicateStore.WritePendingBatch();
  m_duplicateStore.WaitForInsertThreads();
  ReleaseItems();
}
