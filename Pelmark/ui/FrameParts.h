#pragma once
// What the main frame hands its commands and panes to. The preview pane, the
// small dialogs, the export wizard and the scratch PST session implement
// these; until one is given, its command does nothing and its pane is empty.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eml/EmlFolderInfo.h"

class wxWindow;
class CPstSession;

// The session of the scratch PST used for previews and MSG files.
class IScratchPstSession {
 public:
  virtual ~IScratchPstSession() = default;
  // Opens the scratch store at the path (an existing file is replaced).
  virtual bool OpenTempPst(const std::wstring& path, std::wstring& errorText) = 0;
  // Converts the message file; its body goes to htmlPath as HTML and its
  // attachment names to the list.
  virtual bool ImportPreviewItem(const std::wstring& emlPath, const std::wstring& htmlPath,
                                 std::vector<std::wstring>& attachmentNames, std::wstring& errorText) = 0;
  // The engine's session behind it, which an export run converts MSG files
  // with; none when there is no such session.
  virtual CPstSession* ConversionSession() { return nullptr; }
};

// The "Item Preview" pane.
class IPreviewPane {
 public:
  virtual ~IPreviewPane() = default;
  // The pane's window, a child of the frame.
  virtual wxWindow* GetWindow() = 0;
  virtual void SetPreviewHeader(const std::wstring& subject, const std::wstring& from, const std::wstring& to,
                                const std::wstring& date, const std::vector<std::wstring>& attachmentNames) = 0;
  // An empty path shows the default page; any other shows the file.
  virtual void ShowPreviewFile(const std::wstring& path) = 0;
  // The default page with a line saying why the message is not shown.
  virtual void ShowPreviewNotice(const std::wstring& reason) = 0;
};

// The dialogs that the frame's commands open.
class IFrameDialogs {
 public:
  virtual ~IFrameDialogs() = default;
  // "Close EML Folders" on the folder list; true when it ended with OK (the
  // tree is then rebuilt from what is left of the list).
  virtual bool RunCloseFoldersDialog(wxWindow* parent, EmlFolderInfoList& folders) = 0;
  // "EML Folders Property" on the folder list.
  virtual void RunFolderPropertyDialog(wxWindow* parent, const EmlFolderInfoList& folders) = 0;
  virtual void RunAboutDialog(wxWindow* parent) = 0;
  // The export wizard for the checked folders (EXPORT_TYPE).
  virtual void RunExportWizard(wxWindow* parent, int exportType, const EmlFolderInfoList& checkedFolders,
                               IScratchPstSession* scratchSession) = 0;
};

struct MainFrameParts {
  std::unique_ptr<IScratchPstSession> scratchSession;
  // Makes the preview pane as a child of the frame; none gives an empty pane.
  std::function<std::unique_ptr<IPreviewPane>(wxWindow* parent)> makePreviewPane;
  // Opens a file or web address with the desktop's program; none uses the desktop's own.
  std::function<bool(const std::wstring& target)> openWithDesktop;
  std::unique_ptr<IFrameDialogs> dialogs;
};
