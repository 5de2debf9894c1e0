/*
 * Prepares a mailbox session's target folder and passes item work on to its export writer.
 * OpenTargetFolder resolves the export root, then either binds that root or walks the tagged path
 * below it, and judges the outcome by the folder the writer ends up holding. Duplicate checks and
 * imports then act on that bound folder, so they must follow a successful open.
 */
#include "engine/TargetSession.h"

#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"
#include "engine/TargetFolderWalk.h"
#include "win/Text.h"

using namespace redemption;

CTargetSession::CTargetSession() = default;

CTargetSession::~CTargetSession() { Reset(); }

void CTargetSession::Reset() noexcept {
  ReleaseStores();
  SafeRelease(m_session);
}

// The writer lets go of its folder and items first, then the root and stores go, and the session
// itself is left to Reset.
void CTargetSession::ReleaseStores() noexcept {
  m_exportWriter.ReleaseFolder();
  m_storeName.clear();
  SafeRelease(m_exportRoot);
  SafeRelease(m_store);
  SafeRelease(m_publicFolderStore);
  SafeRelease(m_archiveStore);
  SafeRelease(m_stores);
}

void CTargetSession::ApplySessionOptions(msg::HWND parentWindow) {
  if (m_session.IsEmpty()) return;
  Put(m_session, kSessionOption2D, com::Variant(false), nullptr);
  Put(m_session, kSessionOption29, com::Variant(false), nullptr);
  Put(m_session, kSessionParentWindow, com::Variant(parentWindow), nullptr);
  if (m_storeName.empty()) ReadDefaultStoreName();
}

void CTargetSession::SelectWriterRoot() {
  const com::DispatchDriver* root = nullptr;
  int32_t kind = m_targetStoreKind;
  // A kind whose own store is not open falls through to the mailbox store: kind 5 without a public
  // folder store gets m_store, and null results only if that is empty too.
  if ((kind == 2 || kind == 5) && !m_publicFolderStore.IsEmpty())
    root = &m_publicFolderStore;
  else if ((kind == 3 || kind == 6) && !m_archiveStore.IsEmpty())
    root = &m_archiveStore;
  else if (!m_store.IsEmpty())
    root = &m_store;
  m_exportWriter.m_store = root;
}

void CTargetSession::FetchStores(std::wstring* errorText) {
  if (m_stores.IsEmpty()) FetchGet(m_stores, m_session, kSessionStores, errorText);
}

bool CTargetSession::OpenTargetFolder(const std::wstring& taggedPath, const std::wstring& taggedClasses,
                                      std::wstring& errorText) {
  if (taggedPath.empty()) return false;
  ResolveRootFolder(errorText);
  if (m_exportRoot.IsEmpty()) return false;
  if (taggedPath == m_storeName + kFolderPathTag) {
    m_exportWriter.BindWriterToFolder(m_exportRoot);
  } else {
    // Unbinding first keeps a failed walk from leaving the previous folder bound, which the final
    // check would take for success.
    m_exportWriter.BindWriterToFolder(com::DispatchDriver());
    SelectWriterRoot();
    WalkFolderPath(m_exportWriter, taggedPath, taggedClasses, kFolderPathTag, m_exportRoot);
    m_exportWriter.m_store = nullptr;
    // This replaces any text left by resolving the root, even with an empty one.
    errorText = win::Trim(m_exportWriter.m_walkErrorText);
    if (!errorText.empty())
      errorText = win::FillPlaceholders(L"Error found to access \"<<>>\" Folder. Error: <<Error>>",
                                        {{L"<<Error>>", errorText}, {L"<<>>", TaggedPathText(taggedPath)}});
  }
  // A bound folder counts as success even when the walk left an error text.
  if (!m_exportWriter.m_folder.IsEmpty()) return true;
  if (errorText.empty()) errorText = L"Folder was rename or deleted";
  return false;
}

bool CTargetSession::IsDuplicateItem(const std::wstring& messageId, const std::wstring& identity,
                                     const std::wstring& tableName) {
  return m_exportWriter.IsDuplicateItem(messageId, identity, tableName);
}

bool CTargetSession::ImportEmlFile(const std::wstring& path, const std::wstring& identity, std::wstring& errorText) {
  return m_exportWriter.ImportEmlFile(path, identity, errorText);
}
