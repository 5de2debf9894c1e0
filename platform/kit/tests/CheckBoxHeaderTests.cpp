/*
 * Runs short step scripts against a CheckBoxHeader and its CheckRowList and compares the header
 * state shown, the header's own copy of it and the check of each row. Most sequences are table
 * entries run by one parameterised test; a separate test covers the row counts. A fresh Grid per
 * test keeps sequences independent, while repeated Run calls on one Grid carry on from where the
 * last stopped.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kit/CheckBoxHeader.h"

using kit::CheckBoxHeader;
using kit::CheckRowList;

namespace {

// Runs a script of steps on a fresh grid: "a3" adds three unchecked rows,
// "u" updates the header, "r1" clicks row 1's box, "h" clicks the header box,
// "n" checks the new rows, "x0" removes row 0.
struct Grid {
  // Members are built in declaration order, so rows has to stay ahead of the header that is built
  // on it.
  CheckRowList rows;
  CheckBoxHeader header{rows};

  void Run(const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
      // A step without a number gets 0, so a bare "r" would click row 0.
      const int arg = step.size() > 1 ? std::stoi(step.substr(1)) : 0;
      switch (step[0]) {
        case 'a': rows.AddRows(arg); break;
        case 'u': header.UpdateHeaderCheckState(); break;
        case 'r': header.OnRowCheckClick(arg); break;
        case 'h': header.OnHeaderCheckClick(); break;
        case 'n': header.CheckNewRows(); break;
        case 'x': rows.RemoveRow(arg); break;
        // FAIL returns from Run, so the steps after a bad one are not carried out.
        default: FAIL() << "bad step " << step;
      }
    }
  }

  // One digit per row, row 0 first: "101" means that only row 1 is unchecked. An empty grid gives
  // an empty string.
  std::string Checks() const {
    std::string s;
    for (int i = 0; i < rows.GetRowCount(); ++i) s += rows.GetRowCheck(i) ? '1' : '0';
    return s;
  }
};

// The shown state and the copy are expected separately because they can differ: after "a3 n r1"
// the header shows some, while the copy holds none, after the uncheck.
struct Case {
  const char* name;
  const char* steps;
  HEADER_CHECK_STATE shown;
  HEADER_CHECK_STATE copy;
  const char* checks;
};

// The copy decides what a mixed header does next. In "a3 n r1 h" the uncheck leaves it at none, so
// the header click unchecks all; with "u" before the "h" it becomes some, and the same click
// checks all. It also steers new rows: in "a2 u r0 u a2 n" the two late rows are checked, while
// row 1, counted before, stays unchecked: "1011".
const Case kCases[] = {
    {"empty grid shows none", "u", HEADER_CHECK_NONE, HEADER_CHECK_NONE, ""},
    {"first search checks its rows", "a3 n", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "111"},
    {"checking the last unchecked row gives all", "a2 u r0 r1", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "11"},
    {"unchecking a row of all gives some", "a3 n r1", HEADER_CHECK_SOME, HEADER_CHECK_NONE, "101"},
    {"header on all unchecks every row", "a3 n h", HEADER_CHECK_NONE, HEADER_CHECK_NONE, "000"},
    {"header on none checks every row", "a3 u h", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "111"},
    {"header on some after an uncheck unchecks all", "a3 n r1 h", HEADER_CHECK_NONE, HEADER_CHECK_NONE, "000"},
    {"header on some after a check checks all", "a3 u r1 h", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "111"},
    {"header on some after an update alone checks all", "a3 n r1 u h", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "111"},
    {"second search after none leaves new rows unchecked", "a2 n h a2 n", HEADER_CHECK_NONE, HEADER_CHECK_NONE, "0000"},
    {"second search after some checks new rows", "a2 u r0 u a2 n", HEADER_CHECK_SOME, HEADER_CHECK_SOME, "1011"},
    {"second search after all checks new rows", "a2 n a2 n", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "1111"},
    {"new rows follow the last row click: uncheck", "a3 n r0 a2 n", HEADER_CHECK_SOME, HEADER_CHECK_SOME, "01100"},
    {"new rows follow the last row click: check", "a3 n h r0 a2 n", HEADER_CHECK_SOME, HEADER_CHECK_SOME, "10011"},
    {"removing the only unchecked row then updating gives all", "a3 n r1 x1 u", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "11"},
    {"a click outside the rows changes nothing", "a2 n r5", HEADER_CHECK_ALL, HEADER_CHECK_ALL, "11"},
};

// The table's tests run under the suite name Sequences/HeaderRules, apart from the plain test
// named HeaderRules below.
class HeaderRules : public ::testing::TestWithParam<Case> {};

TEST_P(HeaderRules, ClickSequence) {
  const Case& c = GetParam();
  Grid g;
  g.Run(c.steps);
  EXPECT_EQ(g.rows.GetHeaderCheckState(), c.shown);
  EXPECT_EQ(g.header.GetCopy(), c.copy);
  EXPECT_EQ(g.Checks(), c.checks);
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeaderRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so two case names must not differ in punctuation alone.
                           // "empty grid shows none" becomes "empty_grid_shows_none".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(HeaderRules, CountsAndCheckedRow) {
  Grid g;
  g.Run("a4 u");
  EXPECT_FALSE(g.header.HasCheckedRow());
  EXPECT_EQ(g.header.GetCountedRows(), 4);
  g.Run("r2 a3");
  EXPECT_TRUE(g.header.HasCheckedRow());
  EXPECT_EQ(g.header.GetCountedRows(), 4);  // rows added since stay uncounted
  // Unchecks the rows and counts all 4 + 3 of them, but leaves the header at the state that the
  // click on row 2 gave it.
  g.header.SetAllRowsChecked(0);
  EXPECT_EQ(g.header.GetCountedRows(), 7);
  EXPECT_EQ(g.rows.GetHeaderCheckState(), HEADER_CHECK_SOME);  // the header is the caller's
}

}  // namespace
