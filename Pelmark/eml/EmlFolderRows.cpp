/*
 * Holds the folder rows behind the grid and gives each a destination hierarchy. Generated
 * hierarchies are kept distinct through m_inUse, which CollectUsedHierarchies must refill before
 * SetRowHierarchy is called; rows with update 1 count as having one. Before the rows are handed
 * over, CheckBeforeOk looks at the checked ones, and BuildResultList then copies those into
 * records owned by the result list.
 */
#include "eml/EmlFolderRows.h"

#include <algorithm>

#include "win/Text.h"

// A row out of range throws, while an unknown column reads as empty text.
std::wstring CEmlFolderRows::GetCellText(int row, int column) const {
  const EmlFolderRow& r = m_rows.at(row);
  switch (column) {
    case EML_FOLDER_COLUMN_PATH: return r.path;
    case EML_FOLDER_COLUMN_HIERARCHY: return r.hierarchy;
    case EML_FOLDER_COLUMN_UPDATE: return std::to_wstring(r.update);
    default: return std::wstring();
  }
}

bool CEmlFolderRows::IsFolderListed(const std::wstring& folder) const {
  return std::any_of(m_rows.begin(), m_rows.end(),
                     [&](const EmlFolderRow& r) { return r.path == folder; });
}

// Sets just the path; unlike AddFolderRow it refuses a folder already listed and derives no
// hierarchy.
bool CEmlFolderRows::AddSearchRow(const std::wstring& folder) {
  if (IsFolderListed(folder)) return false;
  EmlFolderRow row;
  row.path = folder;
  m_rows.push_back(std::move(row));
  return true;
}

void CEmlFolderRows::AddFolderRow(const std::wstring& folder) {
  EmlFolderRow row;
  row.path = folder;
  m_rows.push_back(std::move(row));
  // The names in use are gathered before the new row gets its own, so that it cannot repeat one of
  // them.
  CollectUsedHierarchies();
  SetRowHierarchy(GetRowCount() - 1, folder);
}

void CEmlFolderRows::RemoveRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  // A repeated index would remove a second row, the one that moved into the freed place.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Runs from the highest index down, because erasing shifts the rows behind it: for 1 and 3, row
  // 3 goes first and row 1 is still where it was.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it >= 0 && *it < GetRowCount()) m_rows.erase(m_rows.begin() + *it);
}

void CEmlFolderRows::RemoveAllRows() { m_rows.clear(); }

void CEmlFolderRows::SetHierarchyText(int row, const std::wstring& hierarchy) {
  m_rows.at(row).hierarchy = hierarchy;
}

void CEmlFolderRows::MapRowHierarchy(int row, const std::wstring& hierarchy) {
  EmlFolderRow& r = m_rows.at(row);
  // Checked so that BuildResultList takes the mapped row along.
  r.checked = 1;
  r.hierarchy = hierarchy;
  r.pathStyle = r.hierarchyStyle = {kRowTextWhite, kRowMappedBackground};
}

void CEmlFolderRows::SetTrimLevel(int level) {
  m_trimLevel = std::clamp(level, 0, kMaxTrimLevel);
}

void CEmlFolderRows::SetRowHierarchy(int row, const std::wstring& source) {
  EmlFolderRow& r = m_rows.at(row);
  const std::wstring& from = source.empty() ? r.path : source;
  std::wstring h = MakeUniqueHierarchy(m_inUse, DefaultFolderHierarchy(m_inUse, from));
  // Recorded at once, so the next row of a RegenerateHierarchies run sees this name as taken.
  m_inUse.push_back(h);
  r.hierarchy = h;
  r.update = 1;
}

void CEmlFolderRows::CollectUsedHierarchies() {
  m_inUse.clear();
  for (const EmlFolderRow& r : m_rows)
    if (r.update == 1) m_inUse.push_back(r.hierarchy);
}

void CEmlFolderRows::RegenerateHierarchies() {
  CollectUsedHierarchies();
  // Rows that already have update 1 keep their hierarchy.
  for (int row = 0; row < GetRowCount(); ++row)
    if (m_rows[row].update == 0) SetRowHierarchy(row, std::wstring());
}

void CEmlFolderRows::ApplyTrimLevel() {
  for (EmlFolderRow& r : m_rows) {
    r.hierarchy.clear();
    // With level 0 this is what makes RegenerateHierarchies rebuild every row; a row left at 1
    // would be skipped and stay empty.
    r.update = 0;
  }
  if (m_trimLevel == 0) {
    RegenerateHierarchies();
    return;
  }
  // Trimmed hierarchies need not be unique: two folders may share a target.
  for (EmlFolderRow& r : m_rows) {
    r.hierarchy = TrimFolderLevels(m_trimLevel, r.path);
    r.update = 1;
  }
}

bool CEmlFolderRows::CheckBeforeOk(const EmlFolderInfoList* treeFolders, std::wstring& message) {
  if (m_rows.empty()) {
    message =
        L"Please add at least one EML file folder from the list by using add button or by using "
        L"the search button.";
    return false;
  }
  // Clears the red left by an earlier attempt. The check below stops at the first problem, so one
  // row is marked at a time.
  for (EmlFolderRow& r : m_rows) r.pathStyle.text = r.hierarchyStyle.text = kRowTextBlack;
  if (!m_checkHeader.HasCheckedRow()) {
    message = L"Please select at least one EML folder from the list.";
    return false;
  }
  for (EmlFolderRow& r : m_rows) {
    if (!r.checked) continue;
    if (win::Trim(r.hierarchy).empty()) {
      // "Unknown" is a real value: a second OK accepts it.
      r.hierarchy = L"Unknown";
      r.hierarchyStyle.text = kRowTextRed;
      message = L"Folder Hierarchy must be required.";
      return false;
    }
    if (IsFolderInTree(treeFolders, r.path)) {
      if (r.path.empty()) r.path = L"Unknown";
      r.pathStyle.text = kRowTextRed;
      message = L"EML Folder \"" + r.path + L"\" already added in the Tree.";
      return false;
    }
  }
  return true;
}

void CEmlFolderRows::BuildResultList(EmlFolderInfoList& result) const {
  // Deletes the records of an earlier call, so pointers kept to them become invalid. The new ones
  // belong to result and are freed with ClearFolderInfoList.
  ClearFolderInfoList(result);
  for (const EmlFolderRow& r : m_rows) {
    if (!r.checked) continue;
    result.push_back(new ST_EML_ITEM_FOLDER_INFO{r.path, r.hierarchy, nullptr});
  }
}

bool IsFolderInTree(const EmlFolderInfoList* treeFolders, const std::wstring& folder) {
  if (!treeFolders) return false;
  // Blanks around either path are ignored, otherwise the match is exact. Null entries in the list
  // are skipped.
  const std::wstring wanted = win::Trim(folder);
  return std::any_of(treeFolders->begin(), treeFolders->end(), [&](const ST_EML_ITEM_FOLDER_INFO* f) {
    return f && win::Trim(f->folderPath) == wanted;
  });
}
