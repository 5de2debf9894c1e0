/*
 * Takes one count from a folder report at construction; later changes to the report do not alter
 * it.
 */
#include "ui/ShowReportItem.h"

namespace {

int32_t CountOfKind(const ST_PROCESS_FOLDER_REPORT* report, int32_t kind) {
  if (report == nullptr) return 0;
  switch (kind) {
    // With 10 items, 2 filtered and 1 failed, 7 were exported.
    case REPORT_LIST_EXPORTED: return report->items - report->filtered - report->failed;
    case REPORT_LIST_FILTERED: return report->filtered;
    case REPORT_LIST_FAILED: return report->failed;
    default: return 0;
  }
}

}  // namespace

CShowReportItem::CShowReportItem(const ST_PROCESS_FOLDER_REPORT* report, int32_t kind)
    : m_report(report), m_kind(kind), m_value(CountOfKind(report, kind)) {}
