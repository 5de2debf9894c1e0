/*
 * Checks the panel's fields and then turns them into the export filter. ValidateFilter writes each
 * cleaned text back into the fields, and FillExportFilter splits whatever the fields then hold, so
 * validation has to run first.
 */
#include "ui/FilterRules.h"

#include "win/Text.h"

namespace {

// The inner Trim exposes the semicolons at the ends and the outer one removes the blanks behind
// them: "; a;b ;" becomes " a;b " and then "a;b", while "; ;" ends up empty.
std::wstring CleanFilterText(const std::wstring& text) {
  return win::Trim(win::TrimChars(win::Trim(text), L";"));
}

}  // namespace

std::wstring ValidateFilter(FilterFields& fields) {
  struct Criterion {
    int on;
    // A reference into the caller's fields, so assigning to it changes them, even when a later
    // criterion fails.
    std::wstring& text;
    const wchar_t* message;
  };
  Criterion criteria[] = {
      {fields.subjectOn, fields.subject, L"Please enter \"subject name\" to filter items"},
      {fields.fromOn, fields.from, L"Please enter \"From\" to filter items"},
      {fields.toOn, fields.to, L"Please enter \"To\" to filter items"},
  };
  for (Criterion& criterion : criteria) {
    if (criterion.on == 0) continue;
    criterion.text = CleanFilterText(criterion.text);
    if (criterion.text.empty()) return criterion.message;
  }
  return {};
}

void FillExportFilter(CExportFilter& filter, const FilterFields& fields) {
  // Clears what an earlier run left, since the blocks below touch only criteria that are on.
  filter.Reset();
  if (fields.subjectOn == 1) {
    filter.subjectKeywords = SplitFilterValues(fields.subject);
    filter.subjectOn = 1;
    filter.subjectInclude = fields.subjectMode == 1 ? 0 : 1;
  }
  if (fields.fromOn == 1) {
    filter.fromKeywords = SplitFilterValues(fields.from);
    filter.fromOn = 1;
    filter.fromInclude = fields.fromMode == 1 ? 0 : 1;
  }
  if (fields.toOn == 1) {
    filter.toKeywords = SplitFilterValues(fields.to);
    filter.toOn = 1;
    filter.toInclude = fields.toMode == 1 ? 0 : 1;
  }
}
