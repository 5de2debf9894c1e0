#pragma once
// A count cell of the Export Status grid that opens the file list behind its
// count: the exported, filtered or failed files of one folder report.
#include <cstdint>

#include "engine/ExportSummary.h"

enum REPORT_LIST_KIND : int32_t {
  REPORT_LIST_EXPORTED = 3,
  REPORT_LIST_FILTERED = 4,
  REPORT_LIST_FAILED = 5,
};

class CShowReportItem {
 public:
  // The value is fixed here: exported = items - filtered - failed, or the
  // filtered or failed count; 0 for any other kind.
  CShowReportItem(const ST_PROCESS_FOLDER_REPORT* report, int32_t kind);

  const ST_PROCESS_FOLDER_REPORT* GetReport() const { return m_report; }
  int32_t GetKind() const { return m_kind; }
  int32_t GetValue() const { return m_value; }

 private:
  const ST_PROCESS_FOLDER_REPORT* m_report;  // not owned: the window's copy of the run's reports
  int32_t m_kind;
  int32_t m_value;
};
