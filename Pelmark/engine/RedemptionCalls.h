#pragma once
// The members of the mail-store library that the target session calls, and
// the wrapped calls it makes through them: every call stands in a guarded
// block of its own, an automation error replaces the caller's text (none
// drops it), and the caller tests the result it needed.
#include <string>

#include "com/DispatchDriver.h"
#include "engine/ComCall.h"

namespace redemption {

using com::DispId;

// Session.
constexpr DispId kSessionLogon = 4;
constexpr DispId kSessionLogonExchangeMailbox = 5;
constexpr DispId kSessionLogonHostedExchangeMailbox = 0x6002003E;
constexpr DispId kSessionParentWindow = 0x6002002B;
constexpr DispId kSessionStores = 6;
constexpr DispId kSessionCurrentUser = 0xD;
constexpr DispId kSessionProfiles = 0x60020018;
constexpr DispId kSessionPublicFoldersStoreOf = 0x6002002F;
constexpr DispId kSessionArchiveStoreOf = 0x6002003B;
// The session's boolean options.
constexpr DispId kSessionOption29 = 0x60020029;
constexpr DispId kSessionOption2D = 0x6002002D;
constexpr DispId kSessionOption30 = 0x60020030;
constexpr DispId kSessionOption44 = 0x60020044;
constexpr DispId kSessionOption46 = 0x60020046;

// Stores.
constexpr DispId kStoresCount = 2;
constexpr DispId kStoresGetStore = 3;  // (1-based index or name, flags)
constexpr DispId kStoresItem = 0;
constexpr DispId kStoresDefaultStore = 4;
constexpr DispId kStoresFindExchangePublicFoldersStore = 7;
constexpr DispId kStoresArchiveMailbox = 0x60020011;
constexpr DispId kStoresSharedMailbox = 0x6002000F;
constexpr int32_t kStoreOpenFlags = 272;

// Store.
constexpr DispId kStoreName = 0xA;
constexpr DispId kStoreStoreKind = 0x65;
constexpr DispId kStoreRootFolder = 0x67;
constexpr DispId kStoreIPMRootFolder = 0x68;
constexpr DispId kStoreGetDefaultFolder = 0x69;
constexpr DispId kStoreOwner = 0x6A;
constexpr int32_t kStoreKindPublicFolders = 5;
constexpr int32_t kDefaultFolderInbox = 6;

constexpr DispId kStoreGetFolderFromID = 8;  // (hex entry ID, flags)
constexpr int32_t kFolderFromIdFlags = 16;
constexpr int32_t kFolderFromIdFlagsRetry = 528;

// Session, further members.
constexpr DispId kSessionVersion = 0x6002001D;
constexpr DispId kSessionLogonPstStore = 0x6002001F;  // (path, format, display name, password, encryption)
constexpr DispId kSessionLoggedOn = 2;
constexpr DispId kSessionLogoff = 0x12;

// Folder and folders.
constexpr DispId kFolderName = 0;
constexpr DispId kFolderParent = 0xB;
constexpr DispId kFolderStore = 0xE;
constexpr DispId kFolderItems = 0x11;
constexpr DispId kFolderFolders = 0x12;
constexpr DispId kFolderSave = 6;
constexpr DispId kFoldersCount = 1;
constexpr DispId kFoldersItem = 9;
constexpr DispId kFoldersAdd = 4;  // (name, class)
constexpr DispId kFoldersMAPITable = 0xD;

// Items.
constexpr DispId kItemsCount = 1;
constexpr DispId kItemsAdd = 4;  // (class)
constexpr DispId kItemsMAPITable = 0xD;

// MAPITable.
constexpr DispId kTableColumns = 3;
constexpr DispId kTableRowCount = 2;
constexpr DispId kTableGoToFirst = 4;
constexpr DispId kTableGetRows = 8;
constexpr DispId kTableSeekRow = 6;

// Message.
constexpr DispId kMessageImport = 0x47;  // (path, format)
constexpr DispId kMessageSaveAs = 0x48;  // (path, type)
constexpr DispId kMessageSave = 6;
constexpr DispId kMessageDelete = 0x37;
constexpr DispId kMessageSent = 0x38;
constexpr DispId kMessageClass = 0x1E;
constexpr DispId kMessageHTMLBody = 0x1A;
constexpr DispId kMessageGetIDsFromNames = 2;  // (property set, name) -> tag
constexpr DispId kMessageFields = 3;
constexpr DispId kMessageAttachments = 0x49;
constexpr DispId kAttachmentsCount = 0x50;
constexpr DispId kAttachmentsItem = 0;
constexpr DispId kAttachmentFileName = 0x67;
constexpr DispId kAttachmentPathName = 0x68;
constexpr int32_t kImportRfc822 = 1024;
constexpr int32_t kImportRfc822Alt = 1030;
constexpr int32_t kSaveAsMsgUnicode = 9;
constexpr int32_t kSaveAsMsg = 3;

// Address entry, profiles.
constexpr DispId kAddressEntryAddress = 7;
constexpr DispId kProfilesCount = 0x60020000;
constexpr DispId kProfilesItem = 0x60020002;
constexpr DispId kProfilesDefaultProfileName = 0x60020004;

// Fills `target` with the object that the member answers; `target` is left
// empty when the call fails or answers no object. True when the call returned.
inline bool Fetch(com::DispatchDriver& target, const com::DispatchDriver& from, DispId id, com::InvokeKind kind,
                  const com::Args& args, std::wstring* errorText) {
  SafeRelease(target);
  if (from.IsEmpty()) return false;
  return GuardedComCall([&] { target.AttachDispatch(from.Invoke(id, kind, args).ToDispatch()); }, errorText);
}
inline bool FetchGet(com::DispatchDriver& target, const com::DispatchDriver& from, DispId id,
                     std::wstring* errorText, const com::Args& args = {}) {
  return Fetch(target, from, id, com::InvokeKind::Get, args, errorText);
}
inline bool FetchCall(com::DispatchDriver& target, const com::DispatchDriver& from, DispId id,
                      std::wstring* errorText, const com::Args& args = {}) {
  return Fetch(target, from, id, com::InvokeKind::Method, args, errorText);
}

// A text property; empty when the driver is empty or the read fails. `read`
// (if given) tells whether the read succeeded.
inline std::wstring ReadText(const com::DispatchDriver& from, DispId id, std::wstring* errorText,
                             bool* read = nullptr) {
  std::wstring text;
  bool ok = !from.IsEmpty() && GuardedComCall([&] { text = from.GetText(id); }, errorText);
  if (read) *read = ok;
  return ok ? text : std::wstring();
}

// An integer property; 0 when the driver is empty or the read fails.
inline int32_t ReadInt(const com::DispatchDriver& from, DispId id, std::wstring* errorText) {
  int32_t value = 0;
  if (!from.IsEmpty() && !GuardedComCall([&] { value = from.GetInt(id); }, errorText)) value = 0;
  return value;
}

// A put; true when it returned.
inline bool Put(const com::DispatchDriver& to, DispId id, const com::Variant& value, std::wstring* errorText) {
  return !to.IsEmpty() && GuardedComCall([&] { to.SetProperty(id, value); }, errorText);
}

// A method whose answer is not needed; true when it returned.
inline bool Call(const com::DispatchDriver& on, DispId id, const com::Args& args, std::wstring* errorText) {
  return !on.IsEmpty() && GuardedComCall([&] { on.CallMethod(id, args); }, errorText);
}

// Where a store has no IPM root, the parent of its Inbox stands in for the
// root folder held in `root`: when the store gives an Inbox, `root` is
// replaced by that folder's parent.
inline void MoveRootToInboxParent(const com::DispatchDriver& store, com::DispatchDriver& root,
                                  std::wstring* errorText) {
  com::DispatchDriver inbox;
  FetchCall(inbox, store, kStoreGetDefaultFolder, errorText, {com::Variant(int32_t(kDefaultFolderInbox))});
  if (inbox.IsEmpty()) return;
  FetchGet(root, inbox, kFolderParent, errorText);
  SafeRelease(inbox);
}

}  // namespace redemption
