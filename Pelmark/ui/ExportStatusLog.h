#pragma once
// The coloured lines of the Export Status window's log, worked out from the
// run's summary before any window shows them.
#include <string>
#include <vector>

#include "engine/ExportSummary.h"

struct StatusColour {
  unsigned char red = 0, green = 0, blue = 0;
  friend bool operator==(const StatusColour&, const StatusColour&) = default;
};

inline constexpr StatusColour kStatusRed{255, 0, 0};
inline constexpr StatusColour kStatusGreen{3, 116, 9};
inline constexpr StatusColour kStatusBlack{0, 0, 0};

inline constexpr wchar_t kProcessStoppedLine[] = L"Process stopped by the user.";
inline constexpr wchar_t kProcessFailedLine[] = L"Export Process Failed";
inline constexpr wchar_t kProcessCompletedLine[] = L"Process completed successfully.";
inline constexpr wchar_t kProcessCountLine[] = L"Process <<S>> of <<T>> Item";

// One piece of the log: a new line starts before it when the flag is set and
// the log already holds text.
struct StatusLogEntry {
  std::wstring text;
  StatusColour colour;
  bool newLine = true;
  friend bool operator==(const StatusLogEntry&, const StatusLogEntry&) = default;
};

// The log of a run: the status line, and with a summary its target lines and
// then the error text or the count line.
std::vector<StatusLogEntry> BuildExportStatusLog(const ST_EXPORT_SUMMARY* summary, bool stopped);

// The log's text as the entries leave it.
std::wstring StatusLogText(const std::vector<StatusLogEntry>& entries);
