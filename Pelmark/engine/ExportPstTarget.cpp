// The PST target of a run: the first file at logon, the target folder of each
// source folder, and the next part when the file has reached the split size or
// the store reports that it is full.
#include "eml/FileSystemUtils.h"
#include "engine/ExportSessionDialog.h"
#include "engine/FileLog.h"
#include "engine/TargetFolderWalk.h"
#include "engine/TargetFolderWriter.h"
#include "win/Text.h"

namespace {

const wchar_t kFolderClass[] = L"IPM.Note";
const wchar_t kDefaultLogName[] = L"Tovana_PST_File";

}  // namespace

std::wstring PstBaseName(const std::wstring& fileName) {
  const size_t dot = fileName.rfind(L'.');
  if (dot == std::wstring::npos || dot <= 1) return fileName;
  if (win::ToUpper(fileName.substr(dot + 1)) != L"PST") return fileName;
  return fileName.substr(0, dot);
}

bool CDlgExportEMLTherad::LogonPstTarget() {
  const ExportPstOptions& pst = m_options.pst;
  std::wstring error;
  const std::wstring name = PstBaseName(pst.fileName);
  int64_t split = pst.splitBytes;
  std::wstring extension = L"pst";
  std::wstring path;
  if (m_incremental) {
    if (!pst.splitOn) split = 0;
    path = ChooseIncrementalPstPath(name, pst.targetFolder, extension, split);
  } else {
    std::wstring unique = name;
    path = MakeUniqueFilePath(pst.targetFolder, unique, extension, error);
  }
  const bool ok = !path.empty() && m_pstSession.OpenPstTarget(m_window, path, pst.storeName, error, pst.password);
  m_pstPath = path;
  ST_EXPORT_SUMMARY* summary = g_exportSummary.load();
  if (ok) {
    m_itemLog.SaveFileLog(pst.targetFolder, m_pstPath, name, split);
    m_itemLog.Disconnect();
    m_itemLog.OpenItemLog(pst.targetFolder, pst.fileName, m_incremental);
  } else if (summary != nullptr) {
    if (error.empty()) error = L"The PST file could not be opened.";
    summary->SetErrorText(error);
  }
  if (summary != nullptr) {
    summary->SetReportType(EXPORT_REPORT_PST);
    summary->SetPstFolder(pst.targetFolder);
  }
  return ok;
}

bool CDlgExportEMLTherad::OpenFolderTarget(std::wstring& errorText, bool pst) {
  errorText.clear();
  std::wstring tagged = m_hierarchy;
  win::Replace(tagged, L"\\", kFolderPathTag);
  const std::wstring path = tagged + kFolderPathTag;
  const std::wstring classes = std::wstring(kFolderClass) + kFolderPathTag;
  if (pst) return m_pstSession.OpenPstFolder(path, classes, errorText);
  if (m_targetSession == nullptr) return false;
  const bool ok = m_targetSession->OpenTargetFolder(path, classes, errorText);
  if (ok && m_incremental) {
    // The preload's network notices reach the progress panel through a target
    // of this (the session) thread, so the notice is handled right in the send.
    const std::shared_ptr<IExportProgress> progress = m_host.progress;
    const msg::HWND notice =
        msg::CreateTarget([progress](msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) -> msg::LRESULT {
          if (message != msg::WM_NETWORK_NOTICE || !progress) return 0;
          if (wParam == msg::NETWORK_NOTICE_SHOW && lParam != 0) {
            progress->ShowNetworkNotice(reinterpret_cast<const wchar_t*>(lParam));
          } else if (wParam == msg::NETWORK_NOTICE_CLEAR) {
            progress->ClearNetworkNotice();
          }
          return 0;
        });
    m_targetSession->GetExportWriter().LoadExistingItemIds(notice);
    msg::DestroyTarget(notice);
  }
  return ok;
}

bool CDlgExportEMLTherad::OpenNextPstPart(std::wstring& errorText) {
  const ExportPstOptions& pst = m_options.pst;
  m_pstSession.Close();
  errorText.clear();
  std::wstring name = PstBaseName(pst.fileName);
  std::wstring extension = L"pst";
  const std::wstring path = MakeUniqueFilePath(pst.targetFolder, name, extension, errorText);
  const bool ok = !path.empty() && m_pstSession.OpenPstTarget(m_window, path, pst.storeName, errorText, pst.password);
  if (!ok && errorText.empty()) errorText = L"The next PST file could not be opened.";
  const std::wstring shown = ShownHierarchy();
  if (ok) {
    m_pstPath = path;
    const std::wstring logName = PstBaseName(pst.fileName).empty() ? kDefaultLogName : PstBaseName(pst.fileName);
    m_itemLog.SaveFileLog(pst.targetFolder, m_pstPath, logName, pst.splitOn ? pst.splitBytes : 0);
    std::wstring folderError;
    const bool folderOk = OpenFolderTarget(folderError, true);
    BeginReport(m_pstPath);
    if (!folderOk) {
      m_control.AbortFolderAndSinks();
      AddFailedItem(shown, folderError);
    }
    return folderOk;
  }
  BeginReport(path);
  m_control.AbortFolderAndSinks();
  AddFailedItem(shown, errorText);
  return false;
}

bool CDlgExportEMLTherad::SplitPstIfNeeded(std::wstring& errorText) {
  if (!m_options.pst.splitOn) return true;
  if (GetFileSize64(m_pstPath) < m_options.pst.splitBytes) return true;
  return OpenNextPstPart(errorText);
}

int CDlgExportEMLTherad::HandleStoreFull(const std::wstring& errorText) {
  if (errorText.find(L"0x8004060C") == std::wstring::npos && errorText.find(L"0x8004060c") == std::wstring::npos) {
    return 0;
  }
  std::wstring error;
  return OpenNextPstPart(error) ? 1 : 2;
}
