// Logons of the target session, one per kind of mailbox target, and the list
// of the machine's profiles.
#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"
#include "engine/TargetSession.h"
#include "win/Text.h"

using namespace redemption;

namespace {

// Logon(profile, password, show dialog, new session, parent window, no mailbox);
// the flags go as 32-bit integers.
com::Args LogonArgs(const std::wstring& profile, msg::HWND parentWindow, int32_t noMailbox) {
  return {com::Variant(profile), com::Variant(L""),          com::Variant(int32_t(1)),
          com::Variant(int32_t(1)), com::Variant(parentWindow), com::Variant(noMailbox)};
}

void PrepareHostedLogon(const com::DispatchDriver& session, msg::HWND parentWindow, std::wstring& errorText) {
  Put(session, kSessionParentWindow, com::Variant(parentWindow), &errorText);
  Put(session, kSessionOption30, com::Variant(false), &errorText);
}

}  // namespace

void CTargetSession::LogonHostedAndResolve(msg::HWND parentWindow, const std::wstring& address,
                                           const std::wstring& password, std::wstring& errorText) {
  Put(m_session, kSessionOption44, com::Variant(true), nullptr);
  Put(m_session, kSessionOption46, com::Variant(true), nullptr);
  // The address is both the SMTP address and the user.
  bool hosted = Call(m_session, kSessionLogonHostedExchangeMailbox,
                     {com::Variant(address), com::Variant(address), com::Variant(password)}, &errorText);
  m_logonAddress = address;
  if (!hosted) return;
  Put(m_session, kSessionParentWindow, com::Variant(parentWindow), nullptr);
  ApplySessionOptions(parentWindow);
  if (ResolveKindStore(errorText)) ResolveRootFolder(errorText);
}

bool CTargetSession::LogonExchange(msg::HWND parentWindow, const std::wstring& server, const std::wstring& mailbox,
                                   std::wstring& errorText) {
  if (server.empty() || mailbox.empty()) return false;
  Reset();
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  Put(m_session, kSessionParentWindow, com::Variant(parentWindow), nullptr);
  if (Call(m_session, kSessionLogonExchangeMailbox, {com::Variant(mailbox), com::Variant(server)}, &errorText)) {
    ApplySessionOptions(parentWindow);
    if (ResolveKindStore(errorText)) ResolveRootFolder(errorText);
  }
  return !m_exportRoot.IsEmpty();
}

bool CTargetSession::LogonOffice365(msg::HWND parentWindow, const std::wstring& server, const std::wstring& address,
                                    const std::wstring& password, std::wstring& errorText) {
  // The server is asked for by the panel but not needed by the hosted logon.
  if (server.empty() || address.empty() || password.empty()) return false;
  Reset();
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  PrepareHostedLogon(m_session, parentWindow, errorText);
  errorText.clear();
  LogonHostedAndResolve(parentWindow, address, password, errorText);
  if (m_exportRoot.IsEmpty()) {
    // The profile chooser on the same session object. Nothing the hosted logon
    // resolved may stand in for the chosen profile's stores, and its refusal
    // stays in front: it is what the user has to mend.
    std::wstring fallbackText;
    ReleaseStores();
    if (Call(m_session, kSessionLogon, LogonArgs(L"", parentWindow, 1), &fallbackText))
      ResolveFallback(address, fallbackText);
    if (m_exportRoot.IsEmpty() && !fallbackText.empty()) AppendErrorLine(errorText, fallbackText);
  }
  if (m_exportRoot.IsEmpty()) m_logonAddress.clear();
  return !m_exportRoot.IsEmpty();
}

bool CTargetSession::LogonOffice365Alt(msg::HWND parentWindow, const std::wstring& userName,
                                       const std::wstring& password, std::wstring& errorText) {
  if (userName.empty() || password.empty()) return false;
  Reset();
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  PrepareHostedLogon(m_session, parentWindow, errorText);
  LogonHostedAndResolve(parentWindow, userName, password, errorText);
  if (m_exportRoot.IsEmpty()) {
    // Outlook's profile chooser on a fresh session; its failures follow the hosted logon's.
    std::wstring fallbackText;
    Reset();
    if (CreateRedemptionSession(m_session, fallbackText)) {
      Put(m_session, kSessionOption46, com::Variant(true), nullptr);
      if (Call(m_session, kSessionLogon, LogonArgs(L"", parentWindow, 0), &fallbackText))
        ResolveFallback(userName, fallbackText);
    }
    if (m_exportRoot.IsEmpty() && !fallbackText.empty()) AppendErrorLine(errorText, fallbackText);
  }
  if (m_exportRoot.IsEmpty()) m_logonAddress.clear();
  return !m_exportRoot.IsEmpty();
}

bool CTargetSession::LogonProfile(msg::HWND parentWindow, const std::wstring& profileName, std::wstring& errorText) {
  Reset();
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  Put(m_session, kSessionParentWindow, com::Variant(parentWindow), nullptr);
  Put(m_session, kSessionOption30, com::Variant(true), nullptr);
  if (!Call(m_session, kSessionLogon, LogonArgs(profileName, parentWindow, 1), &errorText)) return false;
  ApplySessionOptions(parentWindow);
  if (ResolveKindStore(errorText)) ResolveRootFolder(errorText);
  return !m_exportRoot.IsEmpty();
}

bool CTargetSession::ListProfiles(std::wstring& defaultProfile, std::wstring& errorText,
                                  std::vector<std::wstring>& profiles) {
  Reset();
  if (!CreateRedemptionSession(m_session, errorText)) return false;
  com::DispatchDriver collection;
  FetchGet(collection, m_session, kSessionProfiles, nullptr);
  // A count that cannot be read is no empty list: its text says why (a refused home).
  int32_t count = ReadInt(collection, kProfilesCount, &errorText);
  for (int32_t i = 1; i <= count; ++i) {
    std::wstring name;
    GuardedComCall([&] { name = collection.CallMethod(kProfilesItem, {com::Variant(i)}).ToText(); }, nullptr);
    if (!name.empty()) profiles.push_back(name);
  }
  if (!collection.IsEmpty()) {
    bool read = false;
    std::wstring name = ReadText(collection, kProfilesDefaultProfileName, nullptr, &read);
    if (read) defaultProfile = name;
  }
  SafeRelease(collection);
  Reset();
  return true;
}

void CTargetSession::ResolveFallback(const std::wstring& typedAddress, std::wstring& errorText) {
  // An archive or public-folder export needs that store among the profile's;
  // without it nothing is resolved, rather than the profile's default store.
  if (ResolveKindStore(errorText)) ResolveRootFolder(errorText);
  CheckFallbackMailbox(typedAddress, errorText);
}

bool CTargetSession::CheckFallbackMailbox(const std::wstring& typedAddress, std::wstring& errorText) {
  if (m_exportRoot.IsEmpty()) return false;
  com::DispatchDriver rootStore, owner;
  FetchGet(rootStore, m_exportRoot, kFolderStore, nullptr);
  FetchGet(owner, rootStore, kStoreOwner, nullptr);
  std::wstring opened = ReadText(owner, kAddressEntryAddress, nullptr);
  if (opened.empty()) {
    // Public folders and PST stores have no owner: they were reached as the session's user.
    com::DispatchDriver user;
    FetchGet(user, m_session, kSessionCurrentUser, nullptr);
    opened = ReadText(user, kAddressEntryAddress, nullptr);
  }
  if (!opened.empty() && win::EqualsNoCase(win::Trim(opened), win::Trim(typedAddress))) return true;
  if (opened.empty()) opened = L"\"" + ReadText(rootStore, kStoreName, nullptr) + L"\"";
  SafeRelease(owner);
  SafeRelease(rootStore);
  // Nothing of the other mailbox stays held, so nothing can be written into it.
  Reset();
  AppendErrorLine(errorText, L"The profile chosen instead opens the mailbox " + opened + L", not " + typedAddress +
                                 L". Nothing is exported into another mailbox than the one typed.");
  return false;
}
