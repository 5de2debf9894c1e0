#pragma once
// The filter panel's criteria and their checks, without windows.
#include <string>

#include "engine/ExportFilter.h"

struct FilterFields {
  int subjectOn = 0;
  int toOn = 0;
  int fromOn = 0;
  std::wstring subject;
  std::wstring from;
  std::wstring to;
  int subjectMode = 0;  // 0 "Include", 1 "Exclude"
  int fromMode = 0;
  int toMode = 0;
};

// Cleans the text of each criterion that is on (blanks, then ";", then blanks
// again from both ends), in the order Subject, From, To, until one is empty;
// answers that criterion's message, or an empty text when all are usable.
std::wstring ValidateFilter(FilterFields& fields);

// The run's criteria from the panel: the keywords of each criterion that is
// on, with Include or Exclude; the others off and empty.
void FillExportFilter(CExportFilter& filter, const FilterFields& fields);
