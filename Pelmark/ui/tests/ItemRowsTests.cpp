/*
 * Checks the rows behind a message list: how each kind of column sorts, which date text can be
 * read, and what happens with short rows and cells that do not exist. MakeRow fills three cells of
 * an eleven-cell row, and Column reads one column back in the current order, so a sort by date can
 * be checked through the sender names.
 */
#include <gtest/gtest.h>

#include "ui/ItemRows.h"

namespace {

EmlItemRow MakeRow(const std::wstring& from, const std::wstring& date, int attachmentImage = -1) {
  EmlItemRow row(11);
  row[EML_ITEM_COLUMN_FROM].text = from;
  row[EML_ITEM_COLUMN_DATE].text = date;
  row[EML_ITEM_COLUMN_ATTACHMENT].image = attachmentImage;
  return row;
}

std::vector<std::wstring> Column(const CItemRows& rows, int column) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < rows.GetCount(); ++i) texts.push_back(rows.Text(i, column));
  return texts;
}

TEST(ItemRows, SortsTextWithoutCaseAndDatesByTheirTime) {
  CItemRows rows(11);
  rows.Add(MakeRow(L"bob", L"Mon,03 Jan 2022 10:00:00"));
  rows.Add(MakeRow(L"Alice", L"Fri,31 Dec 2021 23:59:59", 5));
  rows.Add(MakeRow(L"carol", L"not a date"));
  rows.Add(MakeRow(L"alice", L"Tue,01 Feb 2022 08:00:00"));

  rows.Sort(EML_ITEM_COLUMN_FROM, true);
  EXPECT_EQ(Column(rows, EML_ITEM_COLUMN_FROM), (std::vector<std::wstring>{L"Alice", L"alice", L"bob", L"carol"}));
  // The two spellings of Alice are equal without case, yet the descending order is the exact
  // reverse of the ascending one, so equal rows change places too.
  rows.Sort(EML_ITEM_COLUMN_FROM, false);
  EXPECT_EQ(Column(rows, EML_ITEM_COLUMN_FROM), (std::vector<std::wstring>{L"carol", L"bob", L"alice", L"Alice"}));

  // By weekday name the text order would put Friday first and Tuesday last
  // but one; by time the unreadable date comes first.
  rows.Sort(EML_ITEM_COLUMN_DATE, true);
  EXPECT_EQ(Column(rows, EML_ITEM_COLUMN_FROM), (std::vector<std::wstring>{L"carol", L"Alice", L"bob", L"alice"}));

  // Image-only cells: rows with an attachment after those without.
  rows.Sort(EML_ITEM_COLUMN_ATTACHMENT, true);
  // One row has image 5 and three have -1, so ascending order puts the 5 at index 3.
  EXPECT_EQ(rows.Image(3, EML_ITEM_COLUMN_ATTACHMENT), 5);
}

TEST(ItemRows, ReadsOnlyTheReaderDateForm) {
  long long a = 0, b = 0;
  ASSERT_TRUE(ParseItemDateText(L"Mon,03 Jan 2022 10:00:00", a));
  ASSERT_TRUE(ParseItemDateText(L"Mon,03 Jan 2022 10:00:01", b));
  EXPECT_EQ(b - a, 1);
  for (const wchar_t* text : {L"", L"Mon, 3 Jan 2022 10:00:00 +0100", L"Mon,03 Foo 2022 10:00:00",
                              L"Mon,31 Feb 2022 10:00:00", L"Mon,03 Jan 2022 10:00:0x"}) {
    EXPECT_FALSE(ParseItemDateText(text, a)) << text;
  }
}

TEST(ItemRows, RowsGetOneCellPerColumn) {
  CItemRows rows(11);
  // A row of three cells is padded to the eleven columns, while reads past the last column or row
  // give an empty text or image -1.
  rows.Add(EmlItemRow(3));
  EXPECT_EQ(rows.Row(0).size(), 11u);
  EXPECT_EQ(rows.Text(0, 12), L"");
  EXPECT_EQ(rows.Image(5, 0), -1);
}

}  // namespace
