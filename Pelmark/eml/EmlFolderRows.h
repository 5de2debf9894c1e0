#pragma once
// The rows of the "Add EML Files Folder" dialog's grid, without a display:
// one row per found or added folder with its check box, its destination
// hierarchy and whether that hierarchy has been generated; the hierarchies in
// use and the trim level. The dialog's grid shows these rows.
#include <optional>
#include <string>
#include <vector>

#include "eml/EmlFolderInfo.h"
#include "eml/FolderHierarchy.h"
#include "kit/CheckBoxHeader.h"
#include "kit/VisualTheme.h"

// Columns of the grid.
enum EML_FOLDER_COLUMN {
  EML_FOLDER_COLUMN_PATH = 0,       // "EML Files Folder Name"
  EML_FOLDER_COLUMN_HIERARCHY = 1,  // "Custom Folder Hierarchy", editable
  EML_FOLDER_COLUMN_UPDATE = 2,     // "Update": 1 once the row has its hierarchy
  EML_FOLDER_COLUMN_COUNT = 3,
};

struct EmlFolderCellStyle {
  std::optional<kit::Rgb> text;        // none: the grid's own colours
  std::optional<kit::Rgb> background;
};

struct EmlFolderRow {
  std::wstring path;
  std::wstring hierarchy;
  int update = 0;
  int checked = 0;
  EmlFolderCellStyle pathStyle;
  EmlFolderCellStyle hierarchyStyle;
};

inline constexpr kit::Rgb kRowTextBlack{0, 0, 0};
inline constexpr kit::Rgb kRowTextRed{255, 0, 0};
inline constexpr kit::Rgb kRowTextWhite{255, 255, 255};
inline constexpr kit::Rgb kRowMappedBackground{25, 150, 27};

class CEmlFolderRows : public kit::CheckRows {
 public:
  CEmlFolderRows() : m_checkHeader(*this) {}
  CEmlFolderRows(const CEmlFolderRows&) = delete;
  CEmlFolderRows& operator=(const CEmlFolderRows&) = delete;

  const std::vector<EmlFolderRow>& Rows() const { return m_rows; }
  const EmlFolderRow& Row(int row) const { return m_rows.at(row); }
  int GetColumnCount() const { return EML_FOLDER_COLUMN_COUNT; }
  // A cell as the grid shows it (the Update cell in decimal).
  std::wstring GetCellText(int row, int column) const;

  // True when a row's path equals the folder. Paths are compared exactly:
  // two folders whose names differ in letter case are different folders here.
  bool IsFolderListed(const std::wstring& folder) const;
  // A row for a folder that the search found, hierarchy still to be made;
  // false when the folder is listed already.
  bool AddSearchRow(const std::wstring& folder);
  // A row for a folder added by hand: it gets its default hierarchy at once,
  // whatever the trim level.
  void AddFolderRow(const std::wstring& folder);
  void RemoveRows(std::vector<int> rows);
  void RemoveAllRows();

  // The user typed a hierarchy; the Update cell stays as it is.
  void SetHierarchyText(int row, const std::wstring& hierarchy);
  // A mapped hierarchy (CSV): the row is checked and both cells turn green.
  void MapRowHierarchy(int row, const std::wstring& hierarchy);

  // Generated hierarchies.
  int GetTrimLevel() const { return m_trimLevel; }
  void SetTrimLevel(int level);
  const HierarchyList& UsedHierarchies() const { return m_inUse; }
  void SetRowHierarchy(int row, const std::wstring& source);
  void CollectUsedHierarchies();
  bool IsHierarchyUsed(const std::wstring& hierarchy) const {
    return ::IsHierarchyUsed(m_inUse, hierarchy);
  }
  void RegenerateHierarchies();
  // Clears every row's hierarchy and gives each a new one by the trim level.
  void ApplyTrimLevel();

  // The checks of OK, in order. False with the message to show when a check
  // fails; the failing row is marked as the user must see it.
  bool CheckBeforeOk(const EmlFolderInfoList* treeFolders, std::wstring& message);
  // A new record (path and hierarchy as they stand) per checked row, in order.
  void BuildResultList(EmlFolderInfoList& result) const;

  // Check boxes.
  kit::CheckBoxHeader& CheckHeader() { return m_checkHeader; }
  int GetRowCount() const override { return static_cast<int>(m_rows.size()); }
  int GetRowCheck(int row) const override { return m_rows.at(row).checked; }
  void SetRowCheck(int row, int value) override { m_rows.at(row).checked = value ? 1 : 0; }
  HEADER_CHECK_STATE GetHeaderCheckState() const override { return m_header; }
  void SetHeaderCheckState(HEADER_CHECK_STATE state) override { m_header = state; }

 private:
  std::vector<EmlFolderRow> m_rows;
  HierarchyList m_inUse;
  int m_trimLevel = 0;
  HEADER_CHECK_STATE m_header = HEADER_CHECK_NONE;
  kit::CheckBoxHeader m_checkHeader;
};

// True when the tree's list holds the folder (paths trimmed, compared exactly).
bool IsFolderInTree(const EmlFolderInfoList* treeFolders, const std::wstring& folder);
