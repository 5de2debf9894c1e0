#pragma once
// The dialogs behind the main frame's Close, Property and About commands.
#include <functional>
#include <string>

#include "ui/FrameParts.h"

class CFrameDialogs : public IFrameDialogs {
 public:
  // The opener takes the About box's links; none uses the desktop's own.
  explicit CFrameDialogs(std::function<bool(const std::wstring&)> openWithDesktop = {})
      : m_open(std::move(openWithDesktop)) {}

  bool RunCloseFoldersDialog(wxWindow* parent, EmlFolderInfoList& folders) override;
  void RunFolderPropertyDialog(wxWindow* parent, const EmlFolderInfoList& folders) override;
  void RunAboutDialog(wxWindow* parent) override;
  // The export wizard for the checked folders, converting MSG files through
  // the frame's scratch session.
  void RunExportWizard(wxWindow* parent, int exportType, const EmlFolderInfoList& checkedFolders,
                       IScratchPstSession* scratchSession) override;

 private:
  std::function<bool(const std::wstring&)> m_open;
};
