#pragma once
// The rules that keep a grid's three-state header box in step with the check
// boxes of its rows. No display needed: the rules work on any CheckRows.
#include <vector>

enum HEADER_CHECK_STATE {
  HEADER_CHECK_NONE = 0,  // no row checked, or no rows
  HEADER_CHECK_ALL = 1,   // every row checked
  HEADER_CHECK_SOME = 2,  // some rows checked
};

namespace kit {

// The rows' check values (0 or 1) and the state the header box shows.
class CheckRows {
 public:
  virtual ~CheckRows() = default;
  virtual int GetRowCount() const = 0;
  virtual int GetRowCheck(int row) const = 0;
  virtual void SetRowCheck(int row, int value) = 0;
  virtual HEADER_CHECK_STATE GetHeaderCheckState() const = 0;
  virtual void SetHeaderCheckState(HEADER_CHECK_STATE state) = 0;
};

// The grid's own copy of the header state and the row count of the last
// update, with the rules of the row and header clicks.
class CheckBoxHeader {
 public:
  explicit CheckBoxHeader(CheckRows& rows) : m_rows(rows) {}

  // Recounts the rows; sets the header and the copy to none, all or some.
  void UpdateHeaderCheckState();
  // Every row to the value; stores the row count. The header is the caller's.
  void SetAllRowsChecked(int value);
  // Rows added since the last count take the copy's state (some counts as all).
  void CheckNewRows();
  // The user clicked a row's box: toggles it, updates the header, then the
  // copy takes the row's new value, so that a header click from "some"
  // repeats the last row click.
  void OnRowCheckClick(int row);
  // The user clicked the header's box.
  void OnHeaderCheckClick();
  bool HasCheckedRow() const;

  HEADER_CHECK_STATE GetCopy() const { return m_copy; }
  int GetCountedRows() const { return m_countedRows; }

 private:
  CheckRows& m_rows;
  HEADER_CHECK_STATE m_copy = HEADER_CHECK_ALL;
  int m_countedRows = 0;
};

// Plain check values in memory: the rows of a model without a window.
class CheckRowList : public CheckRows {
 public:
  void AddRows(int count, int value = 0) { m_checks.insert(m_checks.end(), count, value); }
  void RemoveRow(int row) { m_checks.erase(m_checks.begin() + row); }
  void Clear() { m_checks.clear(); }

  int GetRowCount() const override { return static_cast<int>(m_checks.size()); }
  int GetRowCheck(int row) const override { return m_checks.at(row); }
  void SetRowCheck(int row, int value) override { m_checks.at(row) = value ? 1 : 0; }
  HEADER_CHECK_STATE GetHeaderCheckState() const override { return m_header; }
  void SetHeaderCheckState(HEADER_CHECK_STATE state) override { m_header = state; }

 private:
  std::vector<int> m_checks;
  HEADER_CHECK_STATE m_header = HEADER_CHECK_NONE;
};

}  // namespace kit
