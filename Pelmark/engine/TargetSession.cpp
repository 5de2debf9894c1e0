#include "engine/TargetSession.h"

#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"

using namespace redemption;

CTargetSession::CTargetSession() = default;

CTargetSession::~CTargetSession() { Reset(); }

void CTargetSession::Reset() noexcept {
  m_exportWriter.ReleaseFolder();
  m_storeName.clear();
  SafeRelease(m_exportRoot);
  SafeRelease(m_store);
  SafeRelease(m_publicFolderStore);
  SafeRelease(m_archiveStore);
  SafeRelease(m_stores);
  SafeRelease(m_session);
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
