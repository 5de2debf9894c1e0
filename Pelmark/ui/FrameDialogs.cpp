#include "ui/FrameDialogs.h"

#include "ui/DlgAbout.h"
#include "ui/DlgCloseEMLFolder.h"
#include "ui/DlgEMLFolderProperty.h"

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
