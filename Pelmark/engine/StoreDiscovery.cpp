// Finding the store of the target kind and the export root inside it.
#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"
#include "engine/TargetSession.h"
#include "win/Text.h"

using namespace redemption;

namespace {

// Kinds 2 and 5 take the public-folder paths, 3 and 6 the archive paths, and every other value is
// handled as the mailbox of the default store.
bool IsPublicFolderKind(TARGET_STORE_KIND kind) { return kind == 2 || kind == 5; }
bool IsArchiveKind(TARGET_STORE_KIND kind) { return kind == 3 || kind == 6; }

std::wstring ArchiveMessage() {
  return L"Unable to access Archive Mailbox. \n\rPlease Contact " + SupportEmailAddress() +
         L" for accessing Archive Mailbox";
}

}  // namespace

// "ARCHIVE" must come with "MAILBOX" or "FOLDER" whose first occurrence is not at the very start,
// or stand between two spaces. "Archive - Mailbox" passes because MAILBOX is at index 10, and
// "Online Archive - Ann" passes by the spaces. "Mailbox Archive" fails: MAILBOX is at index 0 and
// no space follows ARCHIVE.
bool IsArchiveStoreName(const std::wstring& name) {
  std::wstring upper = win::ToUpper(name);
  bool archive = upper.find(L"ARCHIVE") != std::wstring::npos;
  size_t mailbox = upper.find(L"MAILBOX");
  size_t folder = upper.find(L"FOLDER");
  return (archive && mailbox != std::wstring::npos && mailbox > 0) ||
         (archive && folder != std::wstring::npos && folder > 0) || upper.find(L" ARCHIVE ") != std::wstring::npos;
}

// Each branch leaves its store in a different member: m_publicFolderStore, m_archiveStore or
// m_store. ResolveRootFolder reads those members, and for public folders and archives it finds no
// root unless the store was opened first.
bool CTargetSession::ResolveKindStore(std::wstring& errorText) {
  if (!CanResolve()) return false;
  if (IsPublicFolderKind(m_targetStoreKind)) return OpenPublicFolderStore(errorText);
  if (IsArchiveKind(m_targetStoreKind)) return OpenArchiveMailbox(errorText);
  return ResolveMailboxStore(errorText);
}

// A store already held in m_store is reused. Success means that the name could be read, even if it
// is empty; after a failed read the earlier m_storeName stays.
bool CTargetSession::ResolveMailboxStore(std::wstring& errorText) {
  if (!CanResolve()) return false;
  FetchStores(&errorText);
  if (m_stores.IsEmpty()) return false;
  if (m_store.IsEmpty()) FetchGet(m_store, m_stores, kStoresDefaultStore, &errorText);
  if (m_store.IsEmpty()) return false;
  bool read = false;
  std::wstring name = ReadText(m_store, kStoreName, &errorText, &read);
  if (read) m_storeName = name;
  return read;
}

// Does nothing once a name is known. Otherwise it also opens the default store into m_store when
// none is held, a side effect that ResolveRootFolder relies on for the mailbox kinds.
void CTargetSession::ReadDefaultStoreName() {
  if (m_session.IsEmpty() || !m_storeName.empty()) return;
  FetchStores(nullptr);
  if (!m_stores.IsEmpty() && m_store.IsEmpty()) FetchGet(m_store, m_stores, kStoresDefaultStore, nullptr);
  m_storeName.clear();
  if (!m_store.IsEmpty()) m_storeName = ReadText(m_store, kStoreName, nullptr);
}

// Looks at the stores in order and keeps the first one that fits the target kind: public folders
// are recognised by store kind, archives by name. For a mailbox kind nothing can match and the
// result is false.
bool CTargetSession::ScanStores(std::wstring& errorText) {
  if (!CanResolve()) return false;
  FetchStores(&errorText);
  if (m_stores.IsEmpty()) return false;
  int32_t count = ReadInt(m_stores, kStoresCount, &errorText);
  for (int32_t i = 1; i <= count; ++i) {
    const com::Args position{com::Variant(i), com::Variant(kStoreOpenFlags)};
    com::DispatchDriver store;
    FetchCall(store, m_stores, kStoresGetStore, &errorText, position);
    int32_t kind = 0;
    std::wstring name;
    if (!store.IsEmpty()) {
      // A failed read gives kind 0 or an empty name, and neither matches, so one unreadable store
      // does not end the scan.
      kind = ReadInt(store, kStoreStoreKind, &errorText);
      name = ReadText(store, kStoreName, &errorText);
      SafeRelease(store);
    }
    if (IsPublicFolderKind(m_targetStoreKind)) {
      if (kind == kStoreKindPublicFolders) {
        // The probing driver has been released by now, so the same position is opened again, this
        // time into the member that outlives the loop.
        FetchCall(m_publicFolderStore, m_stores, kStoresGetStore, &errorText, position);
        break;
      }
    } else if (IsArchiveKind(m_targetStoreKind)) {
      if (IsArchiveStoreName(name)) {
        FetchCall(m_archiveStore, m_stores, kStoresGetStore, &errorText, position);
        break;
      }
    }
  }
  // A store counts only if its name reads as non-empty text. Otherwise both members are released
  // below, so that callers who test the member see no half-usable store.
  if (IsPublicFolderKind(m_targetStoreKind)) {
    if (!m_publicFolderStore.IsEmpty() && !ReadText(m_publicFolderStore, kStoreName, &errorText).empty()) return true;
  } else if (IsArchiveKind(m_targetStoreKind)) {
    if (!m_archiveStore.IsEmpty() && !ReadText(m_archiveStore, kStoreName, &errorText).empty()) return true;
  }
  SafeRelease(m_publicFolderStore);
  SafeRelease(m_archiveStore);
  return false;
}

// Tries three ways in turn: the scan of the open stores, the session's lookup for the current
// user, and the search by the Stores collection. Without a current user the last two are not
// tried.
bool CTargetSession::OpenPublicFolderStore(std::wstring& errorText) {
  if (!CanResolve()) return false;
  ScanStores(errorText);
  // The member is tested instead of the scan's result, because the member is what the later steps
  // use.
  if (!m_publicFolderStore.IsEmpty()) return true;
  com::DispatchDriver user;
  FetchGet(user, m_session, kSessionCurrentUser, &errorText);
  if (user.IsEmpty()) return false;
  FetchCall(m_publicFolderStore, m_session, kSessionPublicFoldersStoreOf, &errorText,
            {com::Variant(user.Object()), com::Variant(int32_t(14)), com::Variant(int32_t(177))});
  SafeRelease(user);
  if (m_publicFolderStore.IsEmpty()) {
    FetchStores(&errorText);
    FetchCall(m_publicFolderStore, m_stores, kStoresFindExchangePublicFoldersStore, &errorText);
  }
  return !m_publicFolderStore.IsEmpty() && !ReadText(m_publicFolderStore, kStoreName, &errorText).empty();
}

// Needs a mailbox address, taken from the current user or else from the logon address; without one
// it gives up before any lookup. The direct lookup comes first and the scan by store name is the
// fallback.
bool CTargetSession::OpenArchiveMailbox(std::wstring& errorText) {
  if (!CanResolve()) return false;
  FetchStores(&errorText);
  if (m_stores.IsEmpty()) return false;
  std::wstring mailbox;
  com::DispatchDriver user;
  FetchGet(user, m_session, kSessionCurrentUser, &errorText);
  if (!user.IsEmpty()) {
    mailbox = ReadText(user, kAddressEntryAddress, &errorText);
    SafeRelease(user);
  }
  if (mailbox.empty()) mailbox = m_logonAddress;
  if (mailbox.empty()) return false;
  // The lookup runs with flags 12, then 9. A store that opens but has no readable name is
  // released, so that the next flag value, or the scan after the loop, gets its turn. An archive
  // store held on entry ends the loop at once.
  for (int32_t flags : {12, 9}) {
    if (!m_archiveStore.IsEmpty()) break;
    if (FetchCall(m_archiveStore, m_session, kSessionArchiveStoreOf, &errorText,
                  {com::Variant(mailbox), com::Variant(flags), com::Variant(int32_t(177))}) &&
        ReadText(m_archiveStore, kStoreName, &errorText).empty())
      SafeRelease(m_archiveStore);
  }
  if (m_archiveStore.IsEmpty()) ScanStores(errorText);
  if (!m_archiveStore.IsEmpty()) return !ReadText(m_archiveStore, kStoreName, &errorText).empty();
  AppendErrorLine(errorText, ArchiveMessage());
  return false;
}

// The outcome is m_exportRoot, which callers must test since nothing is returned. The IPM root is
// preferred and the plain root folder is the fallback; for archives and mailboxes that fallback is
// then moved to the Inbox's parent where there is an Inbox.
void CTargetSession::ResolveRootFolder(std::wstring& errorText) {
  if (!CanResolve()) return;
  if (m_storeName.empty()) ReadDefaultStoreName();
  // The root of an archive or public-folder export lies in that store or nowhere.
  if (IsPublicFolderKind(m_targetStoreKind)) {
    if (m_publicFolderStore.IsEmpty()) return;
    FetchGet(m_exportRoot, m_publicFolderStore, kStoreIPMRootFolder, &errorText);
    if (m_exportRoot.IsEmpty()) FetchGet(m_exportRoot, m_publicFolderStore, kStoreRootFolder, &errorText);
  } else if (IsArchiveKind(m_targetStoreKind)) {
    if (m_archiveStore.IsEmpty()) return;
    std::wstring archiveName = ReadText(m_archiveStore, kStoreName, nullptr);
    FetchGet(m_exportRoot, m_archiveStore, kStoreIPMRootFolder, &errorText);
    if (m_exportRoot.IsEmpty() && FetchGet(m_exportRoot, m_archiveStore, kStoreRootFolder, &errorText) &&
        !m_exportRoot.IsEmpty())
      MoveRootToInboxParent(m_archiveStore, m_exportRoot, &errorText);
    // The root can be empty even after the fallback opened: when an Inbox exists but its parent
    // cannot be fetched, MoveRootToInboxParent leaves the driver empty.
    if (m_exportRoot.IsEmpty()) return;
    // A root that lies in another store than the archive is no archive root.
    com::DispatchDriver rootStore;
    FetchGet(rootStore, m_exportRoot, kFolderStore, nullptr);
    // The two stores are compared by name. If the root's store cannot be read its name is empty,
    // which differs from any named archive, and the root is dropped.
    if (ReadText(rootStore, kStoreName, nullptr) != archiveName) SafeRelease(m_exportRoot);
  } else if (!m_store.IsEmpty()) {
    FetchGet(m_exportRoot, m_store, kStoreIPMRootFolder, &errorText);
    if (m_exportRoot.IsEmpty()) {
      // The fallback's success leaves no text of the failed IPM root behind.
      errorText.clear();
      if (FetchGet(m_exportRoot, m_store, kStoreRootFolder, &errorText) && !m_exportRoot.IsEmpty())
        MoveRootToInboxParent(m_store, m_exportRoot, &errorText);
    }
  }
}
