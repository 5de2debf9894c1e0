/*
 * Builds the log of a run as a list of coloured pieces and can flatten that list to plain text.
 * The outcome comes first, then the target, then either the error or the counts, so an error takes
 * the place of the count line.
 */
#include "ui/ExportStatusLog.h"

#include "win/Text.h"

namespace {

struct TargetLine {
  const wchar_t* label;
  std::wstring value;
};

void AddTargetLines(std::vector<StatusLogEntry>& log, const ST_EXPORT_SUMMARY& summary) {
  const wchar_t* heading = nullptr;
  std::vector<TargetLine> lines;
  switch (summary.GetReportType()) {
    case EXPORT_REPORT_MSG:
      heading = L"Export EML Item into MSG";
      lines = {{L"Target Folder :  ", summary.GetMsgFolder()}};
      break;
    case EXPORT_REPORT_PST:
      heading = L"Export EML Item into PST";
      lines = {{L"Target Folder :  ", summary.GetPstFolder()}};
      break;
    case EXPORT_REPORT_EXCHANGE:
      heading = L"Export EML Item into On-Premises Exchange";
      lines = {{L"Target Exchange Name :  ", summary.GetExchangeServer()},
               {L"Mailbox Name :  ", summary.GetMailbox()}};
      break;
    case EXPORT_REPORT_OFFICE365:
      heading = L"Export EML Item into Office 365";
      lines = {{L"Office 365 Mailbox Name :  ", summary.GetOffice365User()}};
      break;
    case EXPORT_REPORT_PROFILE:
      heading = L"Export EML Item into Selected Profile";
      lines = {{L"Target Profile :  ", summary.GetProfile()}};
      break;
    default:
      return;
  }
  log.push_back({heading, kStatusGreen, true});
  for (const TargetLine& line : lines) {
    log.push_back({line.label, kStatusGreen, true});
    // The value is a piece of its own, without a line break, so that it stands in black beside its
    // green label.
    log.push_back({line.value, kStatusBlack, false});
  }
}

}  // namespace

std::vector<StatusLogEntry> BuildExportStatusLog(const ST_EXPORT_SUMMARY* summary, bool stopped) {
  std::vector<StatusLogEntry> log;
  // A null summary counts as having no error, so the log is then just the stopped or the completed
  // line. With a summary, a stop outranks an error in the first line, but the error text still
  // follows below.
  const std::wstring error = summary != nullptr ? summary->GetErrorText() : std::wstring();
  if (stopped)
    log.push_back({kProcessStoppedLine, kStatusRed, true});
  else if (!error.empty())
    log.push_back({kProcessFailedLine, kStatusRed, true});
  else
    log.push_back({kProcessCompletedLine, kStatusBlack, true});
  if (summary == nullptr) return log;

  log.push_back({L"", kStatusBlack, true});
  AddTargetLines(log, *summary);
  if (!error.empty()) {
    log.push_back({L"", kStatusBlack, true});
    log.push_back({error, kStatusRed, true});
    return log;
  }
  // With 12 processed and 9 exported this reads "Process 9 of 12 Item".
  const std::wstring count = win::FillPlaceholders(
      kProcessCountLine, {{L"<<T>>", std::to_wstring(summary->GetProcessed())},
                          {L"<<S>>", std::to_wstring(summary->GetExported())}});
  log.push_back({L"", kStatusBlack, true});
  log.push_back({count, kStatusGreen, true});
  log.push_back({L"", kStatusBlack, true});
  return log;
}

std::wstring StatusLogText(const std::vector<StatusLogEntry>& entries) {
  std::wstring text;
  for (const StatusLogEntry& entry : entries) {
    // An empty piece with the flag set makes a blank line: "A", "" and "B" give "A", an empty line
    // and "B". The first piece never gets a break before it.
    if (!text.empty() && entry.newLine) text += L"\n";
    text += entry.text;
  }
  return text;
}
