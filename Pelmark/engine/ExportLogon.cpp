// The logon of a run, once, on the session thread before the first folder:
// which panel values go to which logon, and what the summary is told.
#include <iterator>

#include "engine/ExportSessionDialog.h"

namespace {

// Pairs an export type with the member function that logs on to its target.
struct LogonStep {
  EXPORT_TYPE type;
  bool (CDlgExportEMLTherad::*logon)();
};

constexpr LogonStep kLogons[] = {
    {EXPORT_TYPE_MSG, &CDlgExportEMLTherad::LogonMsgTarget},
    {EXPORT_TYPE_PST, &CDlgExportEMLTherad::LogonPstTarget},
    {EXPORT_TYPE_EXCHANGE, &CDlgExportEMLTherad::LogonExchangeTarget},
    {EXPORT_TYPE_OFFICE365, &CDlgExportEMLTherad::LogonOffice365Target},
    {EXPORT_TYPE_PROFILE, &CDlgExportEMLTherad::LogonProfileTarget},
};

const wchar_t kStoppedByUser[] = L"Process stopped by the user.";

// These kinds need a store chosen after the logon; the logons below pass them to SelectStore.
bool IsPublicFolderKind(TARGET_STORE_KIND kind) { return kind == 2 || kind == 5; }

// The summary's error after a failed logon: the logon's own text, else the
// fixed text of the target.
void ReportLogonError(std::wstring error, const wchar_t* fallback) {
  // An empty error would leave the user without a reason, so the target's fixed text takes its
  // place.
  if (error.empty()) error = fallback;
  if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) summary->SetErrorText(error);
}

ST_EXPORT_SUMMARY* Summary() { return g_exportSummary.load(); }

}  // namespace

bool CDlgExportEMLTherad::LoginTarget() {
  for (const LogonStep& step : kLogons) {
    if (step.type == m_options.exportType) return (this->*step.logon)();
  }
  // A type that is absent from the table is treated as an MSG export, whose logon cannot fail.
  return LogonMsgTarget();
}

// MSG files need no mailbox session, so this only fills in the summary.
bool CDlgExportEMLTherad::LogonMsgTarget() {
  if (ST_EXPORT_SUMMARY* summary = Summary()) {
    summary->SetReportType(EXPORT_REPORT_MSG);
    summary->SetMsgFolder(m_options.msg.targetFolder);
  }
  return true;
}

// Call this only after a successful logon, since the choice is made on m_targetSession. Without a
// progress object nobody can choose, which counts as a stop by the user and ends the logon with
// false.
bool CDlgExportEMLTherad::SelectStore(TARGET_STORE_KIND kind, const std::wstring& cacheKey) {
  const bool chosen = m_host.progress && m_host.progress->SelectTargetStore(kind, *m_targetSession, cacheKey);
  if (!chosen) {
    if (ST_EXPORT_SUMMARY* summary = Summary()) summary->SetErrorText(kStoppedByUser);
  }
  return chosen;
}

// The store kind is set before either logon. A hosted panel goes through the Office 365 logon with
// its password; otherwise the logon gets just server and mailbox.
bool CDlgExportEMLTherad::LogonExchangeTarget() {
  const ExportExchangeOptions& panel = m_options.exchange;
  m_targetSession->SetTargetStoreKind(panel.storeKind);
  std::wstring error;
  const bool ok = panel.hosted ? m_targetSession->LogonOffice365(m_window, panel.server, panel.mailbox,
                                                                 panel.password, error)
                               : m_targetSession->LogonExchange(m_window, panel.server, panel.mailbox, error);
  if (!ok) {
    ReportLogonError(error, panel.hosted ? L"Can not login selected Hosted mailbox."
                                         : L"Can not login selected mailbox.");
  }
  // The summary is filled in after a failed logon too, so it names the target along with the
  // error.
  if (ST_EXPORT_SUMMARY* summary = Summary()) {
    summary->SetReportType(EXPORT_REPORT_EXCHANGE);
    summary->SetExchangeServer(panel.server);
    summary->SetMailbox(panel.mailbox);
  }
  if (ok && IsPublicFolderKind(panel.storeKind)) return SelectStore(panel.storeKind, L"");
  return ok;
}

// Follows the same order as the Exchange logon, but through LogonOffice365Alt, which takes a user
// and password and no server.
bool CDlgExportEMLTherad::LogonOffice365Target() {
  const ExportOffice365Options& panel = m_options.office365;
  m_targetSession->SetTargetStoreKind(panel.storeKind);
  std::wstring error;
  const bool ok = m_targetSession->LogonOffice365Alt(m_window, panel.user, panel.password, error);
  if (!ok) ReportLogonError(error, L"Can not login selected Office365 mailbox.");
  if (ST_EXPORT_SUMMARY* summary = Summary()) {
    summary->SetReportType(EXPORT_REPORT_OFFICE365);
    summary->SetOffice365User(panel.user);
  }
  if (ok && IsPublicFolderKind(panel.storeKind)) return SelectStore(panel.storeKind, L"");
  return ok;
}

bool CDlgExportEMLTherad::LogonProfileTarget() {
  const ExportProfileOptions& panel = m_options.profile;
  m_targetSession->SetTargetStoreKind(panel.storeKind);
  std::wstring error;
  const bool ok = m_targetSession->LogonProfile(m_window, panel.profile, error);
  if (!ok) {
    ReportLogonError(error,
                     L"Cannot login to the selected profile. Please verify the profile or login in outlook");
  }
  if (ST_EXPORT_SUMMARY* summary = Summary()) {
    summary->SetReportType(EXPORT_REPORT_PROFILE);
    summary->SetProfile(panel.profile);
  }
  if (!ok) return false;
  // These kinds ask for a store even when defaultStore is set, and pass an empty cache key.
  if (IsPublicFolderKind(panel.storeKind)) return SelectStore(panel.storeKind, L"");
  // Kinds 1 and 4 ask only when the panel does not settle for the default store, with the profile
  // name as cache key. Kind 1 with defaultStore set thus returns true without a question, as does
  // a kind outside 1, 2, 4 and 5.
  if ((panel.storeKind == 1 || panel.storeKind == 4) && !panel.defaultStore) {
    return SelectStore(panel.storeKind, panel.profile);
  }
  return true;
}
