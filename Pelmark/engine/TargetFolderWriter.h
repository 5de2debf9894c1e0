#pragma once
// The writer that imports EML files into one folder of a target store. It
// holds the current folder, its items, the folder's duplicate store and, while
// a folder walk runs, the store that sub-folders are opened from. Before an
// incremental run fills a mailbox folder, the preload reads the identities of
// the items already there into the duplicate store.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "com/DispatchDriver.h"
#include "com/Variant.h"
#include "engine/DuplicateItemStore.h"
#include "kit/StopState.h"
#include "msg/Messages.h"

// String property types: PT_UNICODE and PT_STRING8.
inline constexpr uint32_t kPropTypeUnicode = 0x001F;
inline constexpr uint32_t kPropTypeString8 = 0x001E;

// The string type that the library's major version understands: PT_UNICODE
// from version 11 on, else PT_STRING8 (also when the version is not known, 0).
uint32_t StringTagType(int majorVersion);
// The tag with its low word (the type) replaced.
inline uint32_t WithTagType(uint32_t tag, uint32_t type) { return (tag & 0xFFFF0000u) | (type & 0xFFFFu); }

// The property set and name of the identity stamp every mailbox item carries.
inline constexpr wchar_t kPsetidCommon[] = L"{00062008-0000-0000-C000-000000000046}";
inline constexpr wchar_t kIdentityPropertyName[] = L"TovanaID";
// The error code of a full store, as error texts write it.
inline constexpr wchar_t kStoreFullCode[] = L"0x8004060C";
// A store that could not write its file (a full disk): MAPI_E_DISK_ERROR.
inline constexpr wchar_t kDiskErrorCode[] = L"0x80040116";

// Whether an imported item of this message class gets the sent flag: mail and
// post items (also "IPF." spellings and suffixed classes), and an empty class.
bool NeedsSentFlag(const std::wstring& messageClass);

// The major version in a version text: the number before its first point
// ("5.26" gives 5); 0 without a point, with the point first, or without digits.
int ParseMajorVersion(const std::wstring& versionText);

// Turns a library error text into the preload's notice text. A network error
// (its code at a position after 2) gives the network notice, sets `network`
// and answers true; another MAPI error is kept behind the first line of the
// notice; anything else stays as it is. `network` is never cleared here.
bool RewordMapiError(bool& network, std::wstring& text);

class CTargetFolderWriter {
 public:
  // Batch sizes of the preload's table reads.
  static constexpr int kPreloadBatchRows = 5285;
  // A table read that fails without a network error is retried this often.
  static constexpr int kPreloadRetryLimit = 11;
  static constexpr std::chrono::milliseconds kRetryPause{2000};
  static constexpr std::chrono::milliseconds kPausePoll{300};
  // Attempts at the identity stamp of one item.
  static constexpr int kStampAttempts = 5;

  CTargetFolderWriter();
  // Releases the items and the folder; a release that throws is dropped.
  ~CTargetFolderWriter();
  CTargetFolderWriter(const CTargetFolderWriter&) = delete;
  CTargetFolderWriter& operator=(const CTargetFolderWriter&) = delete;

  // Imports one EML file into the current folder as a new message item: the
  // whole file as RFC 822 content, the sent flag for mail and post classes,
  // the identity stamp (none for an empty identity) and Save. Answers whether
  // the item was saved. An automation error replaces `errorText`, which this
  // call never clears: a saved item may come with the text of a stamp attempt
  // that failed before one succeeded. An item whose stamp could not be set is
  // not saved: it fails with the stamp's error.
  // A full store shows as a false answer whose text holds kStoreFullCode; it
  // is judged only on this call's own errors, and an item that was saved
  // always answers true, so a caller that retries on false never saves an
  // item twice. Several threads may import through one writer at once.
  bool ImportEmlFile(std::wstring path, std::wstring identity, std::wstring& errorText);
  // The same into `folder`, which the caller holds for the call: the writer
  // may be bound to the next folder meanwhile.
  bool ImportEmlFile(const com::DispatchDriver& folder, const std::wstring& path, const std::wstring& identity,
                     std::wstring& errorText);
  // The parts of ImportEmlFile, for a caller that reads the next files while
  // it saves the one before: a new item of `folder` with the file imported
  // (empty, with the error in callError, when that failed); its sent flag and
  // identity stamp (false when the stamp could not be set: the item is then
  // deleted and released); both of which any thread may do. Then Save of that
  // item into its folder, after the sent flag and the stamp unless `prepared`,
  // `callError` holding the earlier parts' errors. The item is released either way.
  static com::DispatchDriver NewImportedItem(const com::DispatchDriver& folder, const std::wstring& path,
                                             std::wstring& callError);
  static bool PrepareImportedItem(com::DispatchDriver& item, const std::wstring& identity, std::wstring& callError);
  bool SaveImportedItem(com::DispatchDriver& item, const std::wstring& identity, std::wstring callError,
                        std::wstring& errorText, bool prepared = false);
  // The duplicate test of the folder's duplicate store; an item not found is recorded.
  bool IsDuplicateItem(const std::wstring& messageId, const std::wstring& identity, const std::wstring& tableName);
  // The library's major version, read through a session of its own; 0 when
  // it cannot be read (then the next call tries again).
  int GetRedemptionMajorVersion();
  // The preload of an incremental mailbox run, right after the folder was
  // bound. While it reads, network trouble is shown to `noticeWindow` with
  // WM_NETWORK_NOTICE, and pauses and stops (SetStopWord) are honoured; a
  // stop written before the preload starts ends it before its first read.
  void LoadExistingItemIds(msg::HWND noticeWindow);
  // Fetches the current folder's Items when none are held (without a folder,
  // releases them) and hands them to the duplicate store; answers whether
  // items are held.
  bool OpenItems();
  // Releases the items and detaches the duplicate store from them.
  void ReleaseItems() noexcept;
  // Without a notice window RUN at once; with one, waits while paused, then
  // answers the stop word.
  STOP_STATE CheckPauseStop();
  // Makes `folder` (or none, for an empty driver) the current folder, and drops
  // everything the duplicate store held for the previous one.
  void BindWriterToFolder(const com::DispatchDriver& folder);
  // The end of a session: drops the current folder, its items and the duplicate
  // store's tables.
  void ReleaseFolder() noexcept;

  // This writer's copy of the run's stop state; the run writes it.
  void SetStopWord(STOP_STATE state) { m_stopWord.store(state, std::memory_order_release); }
  STOP_STATE StopWord() const { return m_stopWord.load(std::memory_order_acquire); }
  msg::HWND NoticeWindow() const { return m_noticeWindow.load(std::memory_order_acquire); }
  int MajorVersion() const { return m_majorVersion; }
  const std::wstring& VersionText() const { return m_versionText; }
  // The preload's column list: message id, identity, submit time.
  com::Variant BuildItemIdColumns(uint32_t namedTag);

  // How the writer waits; tests replace it so that retries take no time.
  std::function<void(std::chrono::milliseconds)> m_sleep;

  // Emptied by every folder walk; receives the error of a failed sub-folder creation.
  std::wstring m_walkErrorText;
  // The folder that imports go into; empty while no folder is bound.
  com::DispatchDriver m_folder;
  // A store driver of the owning session, not a copy, so that a store the
  // session replaces later is seen here; null for none. Set only during a walk.
  const com::DispatchDriver* m_store = nullptr;
  // The current folder's Items, held while the duplicate check needs them.
  com::DispatchDriver m_items;
  CDuplicateItemStore m_duplicateStore;

 private:
  // Reads one batch of the preload's table, retrying as the failure allows;
  // false when the preload must end. `read` tells whether the table answered.
  bool ReadPreloadBatch(const com::DispatchDriver& table, int32_t done, int32_t count, com::Variant& rows,
                        bool& network, bool& read);
  // Waits in pause steps while paused; answers the stop word then.
  STOP_STATE WaitWhilePaused();
  void Sleep(std::chrono::milliseconds pause) const;

  std::atomic<msg::HWND> m_noticeWindow{0};
  std::atomic<STOP_STATE> m_stopWord{STOP_STATE_RUN};
  int m_majorVersion = 0;
  std::wstring m_versionText;
};
