#include "ScratchPstLogon.h"

#include <filesystem>

#include "engine/ComCall.h"
#include "win/Text.h"

namespace {

constexpr com::DispId kSessionLogoff = 0x12;
constexpr com::DispId kSessionLogonPstStore = 0x6002001F;
constexpr com::DispId kSessionOptionBeforeLogon = 0x60020030;

}  // namespace

CScratchPstLogon::~CScratchPstLogon() {
  SafeRelease(m_store);
  if (!m_session.IsEmpty()) GuardedComCall([&] { m_session.CallMethod(kSessionLogoff); }, nullptr);
  SafeRelease(m_session);
}

bool CScratchPstLogon::OpenTempPst(const std::wstring& path, std::wstring& errorText) {
  if (!m_session.IsEmpty()) return true;
  if (path.empty()) return false;
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(win::ToUtf8(path)), ignored);
  GuardedComCall([&] { m_session.SetProperty(kSessionOptionBeforeLogon, com::Variant(true)); }, nullptr);
  return GuardedComCall(
      [&] {
        m_store = m_session.CallObject(kSessionLogonPstStore,
                                       {com::Variant(path), com::Variant(int32_t{2}), com::Variant(L"Temp PST"),
                                        com::Variant(L""), com::Variant(int32_t{0})});
      },
      &errorText, OleClause::KeepText);
}

bool CScratchPstLogon::ImportPreviewItem(const std::wstring&, const std::wstring&, std::vector<std::wstring>&,
                                         std::wstring&) {
  return false;
}
