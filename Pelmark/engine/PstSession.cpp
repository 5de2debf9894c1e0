/*
 * Logs a Redemption session on to a PST file, finds the store's root folder and binds the writer
 * to a folder of that store. The held drivers double as state: an empty one means that its step is
 * still to be done, and the methods skip or repeat work accordingly. OpenPstTarget resolves the
 * root at once, while OpenPstFolder does so when it is still missing. ImportEmlFile names no
 * folder, so OpenPstFolder has to come before it.
 */
#include "engine/PstSession.h"

#include <filesystem>

#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"
#include "engine/TargetFolderWalk.h"
#include "win/Text.h"

using namespace redemption;

namespace {

std::filesystem::path NativePath(const std::wstring& path) { return std::filesystem::path(win::ToUtf8(path)); }

bool FileExists(const std::wstring& path) {
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // missing.
  std::error_code ignored;
  return std::filesystem::exists(NativePath(path), ignored);
}

}  // namespace

CPstSession::CPstSession() = default;

CPstSession::~CPstSession() { Close(); }

bool CPstSession::OpenTempPst(const std::wstring& path, std::wstring& errorText) {
  if (!m_session.IsEmpty()) return true;
  if (path.empty()) return false;
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  // Every start begins with an empty scratch store.
  std::error_code ignored;
  // This has to precede the logon to the same path. A missing file is no error, and a failed
  // delete does not stop the start.
  std::filesystem::remove(NativePath(path), ignored);
  Put(m_session, kSessionOption30, com::Variant(true), nullptr);
  bool result = FetchCall(m_store, m_session, kSessionLogonPstStore, &errorText,
                          {com::Variant(path), com::Variant(kPstFormatUnicode), com::Variant(kTempPstDisplayName),
                           com::Variant(L""), com::Variant(int32_t(0))});
  ApplySessionOptions(0);
  return result;
}

bool CPstSession::OpenPstTarget(msg::HWND parentWindow, const std::wstring& path, const std::wstring& displayName,
                                std::wstring& errorText, const std::wstring& password) {
  m_displayName = displayName;
  if (path.empty()) return false;
  // ResolvePstRoot returns early when a root is held, so a root left from an earlier file would
  // pass for this one's.
  Close();
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  Put(m_session, kSessionOption30, com::Variant(true), nullptr);
  const bool exists = FileExists(path);
  if (exists) Put(m_session, kSessionParentWindow, com::Variant(int32_t(parentWindow)), nullptr);
  // An existing file keeps its own display name; it is opened with the
  // panel's password, so that a continued run into a protected file works.
  bool loggedOn = FetchCall(m_store, m_session, kSessionLogonPstStore, &errorText,
                            {com::Variant(path), com::Variant(kPstFormatUnicode),
                             com::Variant(exists ? L"" : displayName), com::Variant(password), com::Variant(int32_t(0))});
  ApplySessionOptions(int32_t(parentWindow));
  // After a failed logon the root cannot be had either; its error would only
  // hide why the logon failed (a wrong password, a damaged file).
  std::wstring rootError;
  ResolvePstRoot(loggedOn ? errorText : rootError);
  return !m_rootFolder.IsEmpty();
}

void CPstSession::ResolvePstRoot(std::wstring& errorText) {
  // A held root ends the call with errorText untouched, so callers may repeat it freely.
  if (m_session.IsEmpty() || !m_rootFolder.IsEmpty()) return;
  FetchDefaultStore(&errorText);
  if (m_store.IsEmpty()) return;
  bool read = false;
  std::wstring name = ReadText(m_store, kStoreName, &errorText, &read);
  // The name given by the caller stays when the store's own cannot be read; OpenPstFolder compares
  // paths with whichever is kept.
  if (read) m_displayName = name;
  FetchGet(m_rootFolder, m_store, kStoreIPMRootFolder, &errorText);
  if (m_rootFolder.IsEmpty()) {
    // The second root may still be found, and the first attempt's error must not then accompany a
    // success.
    errorText.clear();
    FetchGet(m_rootFolder, m_store, kStoreRootFolder, &errorText);
  }
}

void CPstSession::FetchDefaultStore(std::wstring* errorText) {
  if (!m_store.IsEmpty()) return;
  com::DispatchDriver stores;
  FetchGet(stores, m_session, kSessionStores, errorText);
  FetchGet(m_store, stores, kStoresDefaultStore, errorText);
  SafeRelease(stores);
}

void CPstSession::ApplySessionOptions(int32_t parentWindow) {
  if (m_session.IsEmpty()) return;
  Put(m_session, kSessionOption2D, com::Variant(true), nullptr);
  Put(m_session, kSessionOption29, com::Variant(true), nullptr);
  Put(m_session, kSessionParentWindow, com::Variant(parentWindow), nullptr);
}

void CPstSession::Close() noexcept {
  // The writer must not go on importing into the file that is closed here.
  m_writer.ReleaseFolder();
  // What was fetched from the store goes before the store, and the store before the session that
  // is logged off below.
  SafeRelease(m_inboxItems);
  SafeRelease(m_rootFolder);
  SafeRelease(m_store);
  if (m_session.IsEmpty()) return;
  bool loggedOn = false;
  // If the question fails, loggedOn stays false: the logoff is skipped and the session is released
  // all the same.
  GuardedComCall([&] { loggedOn = m_session.GetBool(kSessionLoggedOn); }, nullptr);
  if (loggedOn) Call(m_session, kSessionLogoff, {}, nullptr);
  SafeRelease(m_session);
}

bool CPstSession::OpenPstFolder(const std::wstring& taggedPath, const std::wstring& taggedClasses,
                                std::wstring& errorText) {
  if (taggedPath.empty()) return false;
  ResolvePstRoot(errorText);
  if (m_rootFolder.IsEmpty()) return false;
  if (taggedPath == m_displayName + kFolderPathTag) {
    m_writer.BindWriterToFolder(m_rootFolder);
  } else {
    // Unbinding first makes a failed walk visible: otherwise the folder of an earlier call would
    // still be bound and the test below would take it for this path's.
    m_writer.BindWriterToFolder(com::DispatchDriver());
    // The writer borrows a pointer to this session's store just for the walk; it is reset
    // afterwards so that none outlives its use.
    if (!m_store.IsEmpty()) m_writer.m_store = &m_store;
    WalkFolderPath(m_writer, taggedPath, taggedClasses, kFolderPathTag, m_rootFolder);
    m_writer.m_store = nullptr;
  }
  if (!m_writer.m_folder.IsEmpty()) return true;
  errorText = win::FillPlaceholders(L"Can't find \"<<FN>>\" Folder", {{L"<<FN>>", TaggedPathText(taggedPath)}});
  return false;
}

bool CPstSession::ImportEmlFile(const std::wstring& path, const std::wstring& identity, std::wstring& errorText) {
  return m_writer.ImportEmlFile(path, identity, errorText);
}
