#pragma once
// The main window: the ribbon with its commands, the "EML Folders" pane, the
// item list under its caption bar, the "Item Preview" pane and the status
// bar. It does the start-up work once the window shows and joins the panes:
// a selected folder is listed, a selected row is previewed, the checked
// folders go to an export.
#include <wx/frame.h>

#include <memory>
#include <string>

#include "engine/ExportRunApi.h"
#include "ui/FrameParts.h"
#include "ui/VNFolderView.h"
#include "ui/VNItemView.h"

class wxAuiManager;
class wxRibbonBar;
class wxRibbonButtonBar;
class wxStaticText;

// Commands; each is also the ribbon element that sends it.
enum MAIN_FRAME_COMMAND {
  ID_STYLE_MENU = 106,
  ID_ADD_FOLDERS = 32771,
  ID_ABOUT = 32776,
  ID_HELP_FILE = 32777,
  ID_HOME_PAGE = 32778,
  ID_EXPORT_MSG = 32784,
  ID_EXPORT_PST = 32785,
  ID_EXPORT_EXCHANGE = 32786,
  ID_EXPORT_OFFICE365 = 32787,
  ID_EXPORT_PROFILE = 32788,
  ID_CLOSE_FOLDERS = 32790,
  ID_FOLDER_PROPERTY = 32792,
  ID_MAIN_BUTTON = 32910,
  ID_APP_EXIT = 57665,
};

inline constexpr wchar_t kCloseQuestion[] = L"Are you sure you want to close the application?";
inline constexpr wchar_t kNoFolderChecked[] = L"Please select at least one EML Files folder from the folder list.";
inline constexpr wchar_t kHelpFileName[] = L"TovanaMailvane.chm";
inline constexpr wchar_t kHelpFileMissing[] = L"Help file not found please reinstall the software.";
inline constexpr wchar_t kPreviewPaneCaption[] = L"Item Preview";

class CMainFrame : public wxFrame {
 public:
  explicit CMainFrame(MainFrameParts parts);
  ~CMainFrame() override;

  // Queues the start-up work for after the window has shown.
  void PostStartupWork();
  void OnStartupWork();

  // Runs a command as its ribbon element does (also a disabled one).
  void ExecuteCommand(int id);
  // The command's update rule.
  bool IsCommandEnabled(int id) const;
  // Brings the ribbon's buttons in line with the update rules.
  void UpdateCommandStates();

  void OnAddFolders();
  void OnCloseFolders();
  void OnFolderProperty();
  void ExportCheckedFolders(int exportType);
  void OnAbout();
  void OnHelpFile();
  void OnHomePage();

  void ShowFolderItems(wxTreeItemId node);
  void PreviewItemRow(int row);
  void SetCaptionBarText(const std::wstring& text);
  std::wstring GetCaptionBarText() const;
  void ApplyThemeToFrame(int themeCode);

  CVNFoldersTree& Tree() { return m_folderView->Tree(); }
  CVNItemView& ItemView() { return *m_itemView; }
  wxRibbonBar& Ribbon() { return *m_ribbon; }
  IPreviewPane* PreviewPane() { return m_preview.get(); }
  wxAuiManager& PaneManager() { return *m_panes; }
  bool IsStartupWorkDone() const { return m_startupDone; }
  // The kit's accent colour index that the current theme gave the frame.
  int GetAccentColourIndex() const { return m_accentIndex; }

 private:
  void BuildRibbon(wxWindow* top);
  wxWindow* BuildTabRow(wxWindow* top);
  void ShowStyleMenu(wxWindow* under);
  void OnRibbonButton(wxCommandEvent& event);
  void OnMenu(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnIdle(wxIdleEvent& event);
  bool OpenWithDesktop(const std::wstring& target);

  MainFrameParts m_parts;
  std::unique_ptr<wxAuiManager> m_panes;
  CVNFolderView* m_folderView = nullptr;
  std::unique_ptr<IPreviewPane> m_preview;
  wxRibbonBar* m_ribbon = nullptr;
  std::vector<wxRibbonButtonBar*> m_buttonBars;
  std::vector<wxWindow*> m_tabButtons;  // About, Help, Home Page, Style, beside the ribbon
  wxWindow* m_captionBar = nullptr;
  wxStaticText* m_captionText = nullptr;
  CVNItemView* m_itemView = nullptr;
  bool m_startupWork = false;  // true while the start-up work runs the Add command
  bool m_startupDone = false;
  int m_accentIndex = 0;
};
