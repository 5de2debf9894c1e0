/*
 * Runs the frame's dialogs modally, each as a local object that lives until it is closed. The
 * close dialog gets the caller's own list, so its changes are visible there afterwards.
 */
#include "ui/FrameDialogs.h"

#include "ui/DlgAbout.h"
#include "ui/DlgCloseEMLFolder.h"
#include "ui/DlgEMLFolderProperty.h"
#include "ui/DlgExportMBOXItem.h"

bool CFrameDialogs::RunCloseFoldersDialog(wxWindow* parent, EmlFolderInfoList& folders) {
  CDlgCloseEMLFolder dialog(parent, &folders);
  return dialog.ShowModal() == wxID_OK;
}

void CFrameDialogs::RunFolderPropertyDialog(wxWindow* parent, const EmlFolderInfoList& folders) {
  CDlgEMLFolderProperty dialog(parent, &folders);
  dialog.ShowModal();
}

void CFrameDialogs::RunAboutDialog(wxWindow* parent) {
  CDlgAbout dialog(parent, m_open);
  dialog.ShowModal();
}

// The leading :: reaches the free function, as the bare name would find this method. A missing
// scratch session is passed on as null.
void CFrameDialogs::RunExportWizard(wxWindow* parent, int exportType, const EmlFolderInfoList& checkedFolders,
                                    IScratchPstSession* scratchSession) {
  ::RunExportWizard(parent, static_cast<EXPORT_TYPE>(exportType), checkedFolders,
                    scratchSession != nullptr ? scratchSession->ConversionSession() : nullptr);
}
