#pragma once
// One EML item as it is listed in the item list and handed to an export.
#include <string>

#include "win/DateTime.h"

struct ST_EML_ITEM_SUMMARY {
  std::wstring from;             // decoded From, else Sender
  std::wstring dateText;         // formatted date, or the raw Date value
  std::wstring subject;          // decoded Subject; the file title when there is none
  std::wstring to;               // decoded To
  std::wstring attachmentsText;  // attachment file names joined by " <;> "
  std::wstring messageId;
  std::wstring path;             // full path of the EML file
  win::DateTime date;            // local time of the Date field, else of the last reset
  bool dateParsed = false;       // true when date comes from a Date field

  ST_EML_ITEM_SUMMARY() { Reset(); }

  // Empties the seven texts; the date becomes the current time.
  void Reset() {
    from.clear();
    dateText.clear();
    subject.clear();
    to.clear();
    attachmentsText.clear();
    messageId.clear();
    path.clear();
    date = win::DateTime::Now();
    dateParsed = false;
  }
};
