// The PST target of a run: the first file at logon, the target folder of each
// source folder, and the next part when the file has reached the split size or
// the store reports that it is full.
#include <filesystem>
#include <vector>

#include "eml/FileSystemUtils.h"
#include "engine/ExportSessionDialog.h"
#include "engine/FileLog.h"
#include "engine/TargetFolderWalk.h"
#include "engine/TargetFolderWriter.h"
#include "win/Text.h"

namespace {

const wchar_t kFolderClass[] = L"IPM.Note";
const wchar_t kDefaultLogName[] = L"Tovana_PST_File";

bool FileExists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(win::ToUtf8(path), ec);
}

}  // namespace

bool IsStoreFullError(const std::wstring& errorText) {
  return win::FindNoCase(errorText, kStoreFullCode) >= 0;
}

bool IsDiskError(const std::wstring& errorText) { return win::FindNoCase(errorText, kDiskErrorCode) >= 0; }

std::wstring PstBaseName(const std::wstring& fileName) {
  const size_t dot = fileName.rfind(L'.');
  if (dot == std::wstring::npos || dot <= 1) return fileName;
  if (win::ToUpper(fileName.substr(dot + 1)) != L"PST") return fileName;
  return fileName.substr(0, dot);
}

bool CDlgExportEMLTherad::LogonPstTarget() {
  const ExportPstOptions& pst = m_options.pst;
  std::wstring error;
  const std::wstring name = PstLogName();
  int64_t split = pst.splitBytes;
  std::wstring extension = L"pst";
  std::wstring path;
  // The item log describes the files that were written with it: it is kept
  // while the file it was last kept with is there (continued, or full and
  // followed by a new part), and started afresh once that file is gone.
  bool keepLog = false;
  if (m_incremental) {
    if (!pst.splitOn) split = 0;
    keepLog = FileExists(RecordedPstPath(name, pst.targetFolder));
    path = ChooseIncrementalPstPath(name, pst.targetFolder, extension, split);
  } else {
    std::wstring unique = name;
    path = MakeUniqueFilePath(pst.targetFolder, unique, extension, error);
  }
  bool ok = !path.empty() && m_pstSession.OpenPstTarget(m_window, path, pst.storeName, error, pst.password);
  m_pstPath = path;
  ST_EXPORT_SUMMARY* summary = g_exportSummary.load();
  if (ok) {
    m_itemLog.Disconnect();
    // The log goes by the base name, as the file log does, so that "Export" and
    // "Export.pst" continue one file with one log.
    if (m_itemLog.OpenItemLog(pst.targetFolder, name, keepLog)) {
      m_itemLog.SaveFileLog(pst.targetFolder, m_pstPath, name, split);
    } else if (keepLog) {
      // Without its log a continued file would take every item again.
      ok = false;
      error = win::FillPlaceholders(
          L"The item log \"<<LOG>>\" could not be opened, so the items that \"<<PST>>\" holds already cannot be "
          L"told apart from new ones. Nothing was exported. Repair or remove the item log, or export without "
          L"\"Incremental Export\" into a new file.",
          {{L"<<LOG>>", m_itemLog.DatabasePath()}, {L"<<PST>>", path}});
      if (!m_itemLog.LoadError().empty()) error += L"\n\r" + m_itemLog.LoadError();
      m_pstSession.Close();
    } else {
      // A new file is written without a log all the same, but no later
      // incremental run may continue it as if it had one.
      RemoveFileLog(name, pst.targetFolder);
    }
  }
  if (!ok && summary != nullptr) {
    if (error.empty()) error = L"The PST file could not be opened.";
    summary->SetErrorText(error);
  }
  if (summary != nullptr) {
    summary->SetReportType(EXPORT_REPORT_PST);
    summary->SetPstFolder(pst.targetFolder);
  }
  return ok;
}

std::wstring CDlgExportEMLTherad::PstLogName() const {
  const std::wstring name = PstBaseName(m_options.pst.fileName);
  return name.empty() ? std::wstring(kDefaultLogName) : name;
}

std::wstring CDlgExportEMLTherad::TaggedTargetPath() const {
  std::wstring tagged = m_hierarchy;
  win::Replace(tagged, L"\\", kFolderPathTag);
  return tagged + kFolderPathTag;
}

std::wstring CDlgExportEMLTherad::TaggedTargetClasses() const { return std::wstring(kFolderClass) + kFolderPathTag; }

bool CDlgExportEMLTherad::OpenFolderTarget(std::wstring& errorText, bool pst) {
  // An item being read into the folder before is left alone while the session changes.
  if (pst) m_importAhead.Wait();
  errorText.clear();
  const std::wstring path = TaggedTargetPath();
  const std::wstring classes = TaggedTargetClasses();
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
  m_importAhead.Wait();
  m_pstSession.Close();
  errorText.clear();
  std::wstring name = PstLogName();
  std::wstring extension = L"pst";
  const std::wstring path = MakeUniqueFilePath(pst.targetFolder, name, extension, errorText);
  const bool ok = !path.empty() && m_pstSession.OpenPstTarget(m_window, path, pst.storeName, errorText, pst.password);
  if (!ok) {
    // Nothing is placed into the part before, which is full; the item fails.
    m_pstSession.Close();
    if (errorText.empty()) errorText = L"The next PST file could not be opened.";
    return false;
  }
  m_pstPath = path;
  // A run without its log leaves no record that a later run would continue.
  if (m_itemLog.IsActive())
    m_itemLog.SaveFileLog(pst.targetFolder, m_pstPath, PstLogName(), pst.splitOn ? pst.splitBytes : 0);
  return OpenFolderTarget(errorText, true);
}

bool CDlgExportEMLTherad::PreparePstFolder(std::wstring& errorText) {
  // Without a part (the last one could not be opened) the folder is still
  // listed: each of its items tries a new part and fails with the reason.
  if (m_pstSession.RootFolder().IsEmpty()) return true;
  return OpenFolderTarget(errorText, true);
}

bool CDlgExportEMLTherad::PlacePstItem(std::wstring& errorText) {
  bool ready = true;
  if (m_pstSession.RootFolder().IsEmpty()) {
    ready = OpenNextPstPart(errorText);
  } else if (m_pstSession.Writer().m_folder.IsEmpty()) {
    // The folder could not be opened in a new part for an earlier item.
    ready = OpenFolderTarget(errorText, true);
  } else if (m_options.pst.splitOn && GetFileSize64(m_pstPath) >= m_options.pst.splitBytes) {
    ready = OpenNextPstPart(errorText);
  }
  // Each part that receives items has its own report.
  if (ready && m_reportPstPath != m_pstPath) BeginReport(m_pstPath);
  return ready;
}

bool CDlgExportEMLTherad::PstItemIsInTarget(const std::wstring& identity) {
  // The pending row names the file the save went to: the current file, or
  // one of the parts beside it (their paths joined as the parts' own were).
  std::vector<std::wstring> candidates{m_pstPath};
  std::wstring folder = win::TrimRightChars(m_options.pst.targetFolder, L"/");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(win::ToUtf8(m_options.pst.targetFolder), ec)) {
    const std::wstring name = win::FromNativeName(entry.path().filename().string());
    const std::wstring file = folder + L"/" + name;
    if (file != m_pstPath && name.size() > 4 && win::EqualsNoCase(name.substr(name.size() - 4), L".pst"))
      candidates.push_back(file);
  }
  for (const std::wstring& candidate : candidates) {
    if (!m_itemLog.IsItemPending(identity, candidate)) continue;
    // The item's folder was open in that file when its save began.
    CPstSession reader;
    std::wstring error;
    if (!FileExists(candidate) ||
        !reader.OpenPstTarget(m_window, candidate, m_options.pst.storeName, error, m_options.pst.password) ||
        !reader.OpenPstFolder(TaggedTargetPath(), TaggedTargetClasses(), error)) {
      return false;
    }
    reader.Writer().OpenItems();
    const bool found = reader.Writer().m_duplicateStore.FindInFolderByRecordset(L"", identity);
    reader.Close();
    return found;
  }
  return false;
}
