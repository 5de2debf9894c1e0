/*
 * Pins the rules that carry the filter panel's fields into an export. ValidateFilter tidies the
 * subject text and returns the message of the first criterion that is on but empty;
 * FillExportFilter then splits each text at its semicolons into keyword lists.
 */
#include <gtest/gtest.h>

#include "ui/FilterRules.h"

namespace {

const std::wstring kSubjectMessage = L"Please enter \"subject name\" to filter items";
const std::wstring kFromMessage = L"Please enter \"From\" to filter items";

TEST(FilterPanelRules, FirstEmptyCriterionThatIsOnGivesItsMessage) {
  struct Case {
    int subjectOn;
    const wchar_t* subject;
    int fromOn;
    const wchar_t* from;
    std::wstring message;
    std::wstring shownSubject;
  } cases[] = {
      {1, L";;  ;", 0, L"", kSubjectMessage, L""},
      {0, L";;  ;", 1, L"", kFromMessage, L";;  ;"},
      {1, L"", 1, L"", kSubjectMessage, L""},
      {1, L" ;a; ;b; ", 1, L"x", L"", L"a; ;b"},
  };
  for (const Case& c : cases) {
    FilterFields fields;
    fields.subjectOn = c.subjectOn;
    fields.subject = c.subject;
    fields.fromOn = c.fromOn;
    fields.from = c.from;
    fields.toOn = 1;  // empty too, but never reached after an earlier message
    fields.to = c.message.empty() ? L"t" : L"";
    EXPECT_EQ(ValidateFilter(fields), c.message);
    // ValidateFilter also changes the fields it is given: " ;a; ;b; " comes back as "a; ;b", while
    // a subject that is off keeps its text.
    EXPECT_EQ(fields.subject, c.shownSubject);
  }
}

TEST(FilterPanelRules, RunFilterTakesKeywordsAndModesOfCriteriaThatAreOn) {
  FilterFields fields;
  fields.subjectOn = 1;
  fields.subject = L"a; ;b";
  fields.fromOn = 0;
  fields.from = L"ignored";
  fields.toOn = 1;
  fields.to = L";x;;y;";
  fields.toMode = 1;
  CExportFilter filter;
  // Set beforehand to show that a criterion that is off is written as 0, not just left alone.
  filter.fromOn = 1;
  FillExportFilter(filter, fields);
  // A blank between semicolons is a keyword of its own; the empty pieces of ";x;;y;" are dropped.
  EXPECT_EQ(filter.subjectKeywords, (KeywordList{L"a", L" ", L"b"}));
  EXPECT_EQ(filter.subjectOn, 1);
  EXPECT_EQ(filter.subjectInclude, 1);
  EXPECT_EQ(filter.fromOn, 0);
  EXPECT_TRUE(filter.fromKeywords.empty());
  EXPECT_EQ(filter.toKeywords, (KeywordList{L"x", L"y"}));
  EXPECT_EQ(filter.toInclude, 0);
}

}  // namespace
