/*
 * Builds the probe library's failure texts by cleaning a creation message and adding installation
 * advice.
 */
#include "ProbeTexts.h"

#include "engine/ComCall.h"
#include "win/Text.h"

std::wstring ProbeOutlookMissingText(const com::OleException& e) {
  return CleanCreationMessage(OleExceptionText(&e)) + L". " + OutlookAdviceText();
}

std::wstring QuillmarkFailureText(const std::wstring& creationMessage) {
  return CleanCreationMessage(creationMessage) + L". Please verify Outlook installed or not." + OutlookAdviceText();
}

// 254 UTF-16 units remain, leaving one of the 255 for the terminator.
std::wstring QuillmarkCreationMessage(const std::wstring& message) { return win::LeftUtf16(message, 254); }
