/*
 * Keeps the row boxes and the header box in step. Row changes flow upward through a recount, while
 * a header click flows downward to every row. Two remembered values link the calls: the copy
 * decides what new rows and a click on a mixed header get, and the stored row count marks where
 * new rows begin.
 */
#include "kit/CheckBoxHeader.h"

namespace kit {

void CheckBoxHeader::UpdateHeaderCheckState() {
  const int n = m_rows.GetRowCount();
  m_countedRows = n;
  HEADER_CHECK_STATE state = HEADER_CHECK_NONE;
  if (n > 0) {
    int checked = 0;
    for (int row = 0; row < n; ++row) {
      if (m_rows.GetRowCheck(row) == 1) ++checked;
    }
    state = checked == 0 ? HEADER_CHECK_NONE : checked == n ? HEADER_CHECK_ALL : HEADER_CHECK_SOME;
  }
  m_copy = state;
  m_rows.SetHeaderCheckState(state);
}

void CheckBoxHeader::SetAllRowsChecked(int value) {
  const int n = m_rows.GetRowCount();
  for (int row = 0; row < n; ++row) m_rows.SetRowCheck(row, value);
  m_countedRows = n;
}

void CheckBoxHeader::CheckNewRows() {
  // With 3 counted rows, one of them checked, and 2 rows added, the mixed copy becomes all: rows 3
  // and 4 are checked, and the recount finds 3 of 5, so the header shows some.
  if (m_copy == HEADER_CHECK_SOME) m_copy = HEADER_CHECK_ALL;
  const int n = m_rows.GetRowCount();
  for (int row = m_countedRows; row < n; ++row) m_rows.SetRowCheck(row, m_copy);
  m_countedRows = n;
  UpdateHeaderCheckState();
}

void CheckBoxHeader::OnRowCheckClick(int row) {
  if (row < 0 || row >= m_rows.GetRowCount()) return;
  const int value = m_rows.GetRowCheck(row) == 0 ? 1 : 0;
  m_rows.SetRowCheck(row, value);
  UpdateHeaderCheckState();
  m_copy = value == 1 ? HEADER_CHECK_ALL : HEADER_CHECK_NONE;
}

void CheckBoxHeader::OnHeaderCheckClick() {
  const HEADER_CHECK_STATE shown = m_rows.GetHeaderCheckState();
  HEADER_CHECK_STATE next;
  if (shown == HEADER_CHECK_ALL) {
    next = HEADER_CHECK_NONE;
  } else if (shown == HEADER_CHECK_NONE) {
    next = HEADER_CHECK_ALL;
  } else {
    // If checking one row left 1,0,0, the copy is all and every row gets checked; if unchecking
    // one left 1,1,0, the copy is none and every row is cleared. A copy of some, left by a plain
    // recount, also leads to all.
    next = m_copy != HEADER_CHECK_NONE ? HEADER_CHECK_ALL : HEADER_CHECK_NONE;
  }
  m_copy = next;
  m_rows.SetHeaderCheckState(next);
  SetAllRowsChecked(next);
}

bool CheckBoxHeader::HasCheckedRow() const {
  const int n = m_rows.GetRowCount();
  for (int row = 0; row < n; ++row) {
    if (m_rows.GetRowCheck(row) == 1) return true;
  }
  return false;
}

}  // namespace kit
