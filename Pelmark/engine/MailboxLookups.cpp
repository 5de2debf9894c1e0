// The lookups of the mailbox-selection dialog: mailbox stores of the profile,
// one mailbox by its display name, the public folders below the export root.
#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"
#include "engine/TargetSession.h"
#include "win/Text.h"

using namespace redemption;

namespace {

std::wstring Folded(const std::wstring& name) { return win::ToLower(win::Trim(name)); }

// The root of a store: its IPM root, else the Inbox's parent, else its root folder.
void ReadStoreRoot(const com::DispatchDriver& store, com::DispatchDriver& root) {
  FetchGet(root, store, kStoreIPMRootFolder, nullptr);
  if (!root.IsEmpty()) return;
  FetchGet(root, store, kStoreRootFolder, nullptr);
  if (!root.IsEmpty()) MoveRootToInboxParent(store, root, nullptr);
}

// Walks the folders below `root` by position, handing each folder that has a
// name to `visit` until it answers true (it may take the folder over).
template <class Visit>
bool ForEachSubfolder(const com::DispatchDriver& root, Visit&& visit) {
  com::DispatchDriver folders;
  FetchGet(folders, root, kFolderFolders, nullptr);
  if (folders.IsEmpty()) return false;  // the list could not be had
  int32_t count = ReadInt(folders, kFoldersCount, nullptr);
  for (int32_t i = 1; i <= count; ++i) {
    com::DispatchDriver folder;
    FetchCall(folder, folders, kFoldersItem, nullptr, {com::Variant(i)});
    if (folder.IsEmpty()) continue;
    std::wstring name = ReadText(folder, kFolderName, nullptr);
    bool done = !name.empty() && visit(name, folder);
    SafeRelease(folder);
    if (done) break;
  }
  SafeRelease(folders);
  return true;
}

}  // namespace

bool CTargetSession::ListMailboxStores(std::vector<std::wstring>& names) {
  if (m_session.IsEmpty()) return false;
  FetchStores(nullptr);
  if (m_stores.IsEmpty()) return false;
  bool added = false;
  int32_t count = ReadInt(m_stores, kStoresCount, nullptr);
  for (int32_t i = 1; i <= count; ++i) {
    com::DispatchDriver store;
    FetchCall(store, m_stores, kStoresGetStore, nullptr, {com::Variant(i), com::Variant(kStoreOpenFlags)});
    int32_t kind = 0;
    std::wstring name;
    if (!store.IsEmpty()) {
      kind = ReadInt(store, kStoreStoreKind, nullptr);
      name = ReadText(store, kStoreName, nullptr);
      SafeRelease(store);
    }
    if (kind == kStoreKindPublicFolders || name.empty()) continue;
    names.push_back(name);
    added = true;
  }
  return added;
}

void CTargetSession::FindMailbox(const std::wstring& mailboxName) {
  if (m_session.IsEmpty()) return;
  SafeRelease(m_exportRoot);
  SafeRelease(m_store);
  FetchStores(nullptr);
  if (m_stores.IsEmpty()) return;
  const std::wstring wanted = Folded(mailboxName);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SafeRelease(m_store);
    const com::Variant name(mailboxName);
    if (attempt == 1) {
      FetchCall(m_store, m_stores, kStoresGetStore, nullptr, {name, com::Variant(kStoreOpenFlags)});
    } else if (attempt == 2) {
      FetchGet(m_store, m_stores, kStoresItem, nullptr, {name});
    } else {
      bool archive = win::ToLower(mailboxName).find(L" archive ") != std::wstring::npos;
      FetchCall(m_store, m_stores, archive ? kStoresArchiveMailbox : kStoresSharedMailbox, nullptr,
                {name, com::Variant(int32_t(12)), com::Variant(int32_t(177))});
    }
    // A lookup by name may answer a store of a similar name: only the asked one counts.
    if (attempt < 3 && Folded(ReadText(m_store, kStoreName, nullptr)) != wanted) SafeRelease(m_store);
    if (!m_store.IsEmpty()) ReadStoreRoot(m_store, m_exportRoot);
    if (attempt == 3 || !m_store.IsEmpty()) {
      com::DispatchDriver rootStore;
      if (!m_exportRoot.IsEmpty()) FetchGet(rootStore, m_exportRoot, kFolderStore, nullptr);
      if (Folded(ReadText(rootStore, kStoreName, nullptr)) != wanted) {
        SafeRelease(m_exportRoot);
        SafeRelease(m_store);
      }
    }
    if (attempt < 3 && !m_exportRoot.IsEmpty() && !ReadText(m_exportRoot, kFolderName, nullptr).empty()) return;
  }
}

bool CTargetSession::ListPublicFolders(std::vector<std::wstring>& names) {
  if (m_exportRoot.IsEmpty()) return false;
  // A store without public folders is listed all the same: an empty list.
  return ForEachSubfolder(m_exportRoot, [&](const std::wstring& name, com::DispatchDriver&) {
    names.push_back(name);
    return false;
  });
}

void CTargetSession::SelectPublicFolder(const std::wstring& folderName) {
  if (m_exportRoot.IsEmpty()) return;
  ForEachSubfolder(m_exportRoot, [&](const std::wstring& name, com::DispatchDriver& folder) {
    if (name != folderName) return false;
    SafeRelease(m_exportRoot);
    m_exportRoot.AttachDispatch(folder.DetachDispatch());
    return true;
  });
}
