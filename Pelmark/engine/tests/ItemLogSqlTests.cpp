/*
 * Compares the SQL text built for the item log as whole strings, so no database is needed.
 * EscapeSqlText rewrites its argument in place and loses detail, while SqlIdentityText returns the
 * path with only its quotes doubled. The statement builders put such prepared values into fixed
 * texts, and rows gathered by AppendBatchRow go unchanged into either batch builder.
 */
#include "engine/ItemLogSql.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The 255 limit counts before quotes are doubled: 254 letters and a quote are 255 units, so
// nothing is cut, yet 256 come out. Removal of "--" goes left to right in one pass: "a---b" loses
// two dashes and keeps the third.
TEST(ItemLogSqlTest, EscapeSqlTextKeepsTheLogsForm) {
  const std::wstring long300(300, L'a');
  const std::wstring upper255(255, L'A');
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"", L""},
      {L"  \t ", L""},
      {L"  <abc@Example.com> ", L"<ABC@EXAMPLE.COM>"},
      {L"it's", L"IT''S"},
      {L"a--b", L"AB"},
      {L"a---b", L"A-B"},
      {L"'--'", L"''''"},
      {L"x --", L"X"},  // white space left by the removal goes too
      {L"\u00e9t\u00e9", L"\u00c9T\u00c9"},
      {long300, upper255},
      {std::wstring(254, L'b') + L"'", std::wstring(254, L'B') + L"''"},
      // 255 UTF-16 units: a character above U+FFFF counts two and is not split.
      {std::wstring(254, L'c') + L"\U0001F600" + L"d", std::wstring(254, L'C')},
  };
  for (const Case& c : cases) {
    std::wstring text = c.in;
    EscapeSqlText(text);
    EXPECT_EQ(text, c.out) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(ItemLogSqlTest, IdentityOfAPathIsExactWithQuotesDoubled) {
  const std::wstring long300 = L"/mail/" + std::wstring(294, L'x');
  struct Case {
    std::wstring path, identity;
  } cases[] = {
      {L"/Mail/A.eml", L"/Mail/A.eml"},          // letter case kept
      {L"/mail/a.eml", L"/mail/a.eml"},
      {L"/mail/a--b.eml", L"/mail/a--b.eml"},    // "--" kept
      {L"/mail/ x.eml ", L"/mail/ x.eml "},      // blanks at the ends kept
      {L"/mail/it's.eml", L"/mail/it''s.eml"},
      {L"/mail/''.eml", L"/mail/''''.eml"},
      {long300, long300},                        // not cut at 255
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlIdentityText(c.path), c.identity);
}

// The builders double quotes in the table name themselves but take values as already prepared: the
// one quote in the path below is doubled by SqlIdentityText and must appear as two, not four.
TEST(ItemLogSqlTest, StatementsAreTheLogsTextsFilledOnce) {
  EXPECT_EQ(SelectByEidSql(L"ItemLog", L"/A"), L"SELECT * FROM 'ItemLog' where EID = '/A' LIMIT 1");
  EXPECT_EQ(SelectBySubjectSql(L"ItemLog", L"/A"),
            L"SELECT * FROM 'ItemLog' where Subject = '/A' LIMIT 1");
  EXPECT_EQ(PstLogInsertSql(L"ItemLog", L"", L"/A"),
            L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','/A')");
  EXPECT_EQ(DuplicateInsertSql(L"ItemLog", L"/A", L"<M>"),
            L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ('/A','<M>')");
  // AppendBatchRow sets the comma between rows, so the text has none at its ends and fits straight
  // after VALUES.
  std::wstring rows;
  AppendBatchRow(rows, L"/A", L"");
  AppendBatchRow(rows, L"", L"<M>");
  EXPECT_EQ(DuplicateBatchSql(L"ItemLog", rows),
            L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ('/A',''),('','<M>')");
  EXPECT_EQ(PstLogInsertBatchSql(L"ItemLog", rows),
            L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('/A',''),('','<M>')");

  // A value that holds placeholder texts stays as it is, and a quoted table
  // name cannot end its literal.
  const std::wstring value = SqlIdentityText(L"/m/<<TN>><<Col2>><<EID>><<VALUE>>'.eml");
  EXPECT_EQ(SelectByEidSql(L"ItemLog", value),
            L"SELECT * FROM 'ItemLog' where EID = '/m/<<TN>><<Col2>><<EID>><<VALUE>>''.eml' LIMIT 1");
  EXPECT_EQ(DuplicateInsertSql(L"ItemLog", L"<<EID>>", L"<<S>>"),
            L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ('<<EID>>','<<S>>')");
  EXPECT_EQ(SelectByEidSql(L"It's", L"x"), L"SELECT * FROM 'It''s' where EID = 'x' LIMIT 1");
}

}  // namespace
