#include "ProbePstSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ProbeTexts.h"
#include "engine/ComCall.h"
#include "win/ErrorText.h"
#include "win/Text.h"

namespace {

constexpr com::DispId kSessionLoggedOn = 2;
constexpr com::DispId kSessionLogoff = 0x12;
constexpr com::DispId kSessionLogonPstStore = 0x6002001F;
constexpr com::DispId kSessionOptionBeforeLogon = 0x60020030;

// Deletes a file at the path; a missing one is fine. Anything else that is
// there (a folder, a file we may not delete) is a failure with its reason.
bool DeleteExistingFile(const std::wstring& path, std::wstring& reason) {
  if (::unlink(win::ToUtf8(path).c_str()) == 0 || errno == ENOENT) return true;
  reason = win::TrimRight(win::GetSystemErrorText(win::ErrorFromErrno(errno)));
  return false;
}

}  // namespace

CProbePstSession::~CProbePstSession() { Close(); }

bool CProbePstSession::IsHeldFileInPlace() const {
  struct stat now {};
  return ::stat(win::ToUtf8(m_path).c_str(), &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode;
}

bool CProbePstSession::OpenTempPst(const std::wstring& path, std::wstring& errorText) {
  if (path.empty()) {
    Close();  // a false answer never leaves an earlier store held
    errorText = kNoPstPathText;
    return false;
  }
  // The held store answers only while its file is still the one at the path:
  // a file deleted or replaced behind it is opened afresh.
  if (!m_session.IsEmpty() && !m_store.IsEmpty() && m_path == path && IsHeldFileInPlace()) return true;
  Close();

  if (!CreateRedemptionSession(m_session, errorText, ProbeOutlookMissingText)) {
    if (errorText.empty()) errorText = kSessionNotCreatedText;
    return false;
  }
  std::wstring reason;
  if (!DeleteExistingFile(path, reason)) {
    errorText = win::FillPlaceholders(kPstNotDeletedText, {{L"<<PST>>", path}, {L"<<ERROR>>", reason}});
    Close();
    return false;
  }
  GuardedComCall([&] { m_session.SetProperty(kSessionOptionBeforeLogon, com::Variant(true)); }, nullptr);
  std::wstring logonError;
  GuardedComCall(
      [&] {
        m_store = m_session.CallObject(kSessionLogonPstStore,
                                       {com::Variant(path), com::Variant(int32_t{2}), com::Variant(L"Temp PST"),
                                        com::Variant(L""), com::Variant(int32_t{0})});
      },
      &logonError, OleClause::KeepText);
  if (m_store.IsEmpty()) {
    // A logon that failed in a way nobody described still gets a text.
    errorText = !logonError.empty() ? logonError : win::FillPlaceholders(kPstNotOpenedText, {{L"<<PST>>", path}});
    Close();
    return false;
  }
  struct stat made {};
  if (::stat(win::ToUtf8(path).c_str(), &made) != 0) {
    errorText = win::FillPlaceholders(kPstNotOpenedText, {{L"<<PST>>", path}});
    Close();
    return false;
  }
  m_path = path;
  m_device = made.st_dev;
  m_inode = made.st_ino;
  return true;
}

void CProbePstSession::Close() noexcept {
  SafeRelease(m_store);
  if (!m_session.IsEmpty()) {
    GuardedComCall(
        [&] {
          if (m_session.GetBool(kSessionLoggedOn)) m_session.CallMethod(kSessionLogoff);
        },
        nullptr);
  }
  SafeRelease(m_session);
  m_path.clear();
  m_device = 0;
  m_inode = 0;
}
