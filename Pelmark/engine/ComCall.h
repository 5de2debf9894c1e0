#pragma once
// Calls into outside automation objects: the one way a call is wrapped, the
// texts of the automation exceptions, a release that never throws, and the
// creation of every Redemption session object of the program.
#include <string>

#include "com/DispatchDriver.h"
#include "com/Exceptions.h"

// The Redemption session class: created by ProgID, else by class ID.
inline constexpr wchar_t kRedemptionSessionProgId[] = L"Redemption.RDOSession";
inline constexpr wchar_t kRedemptionSessionClassId[] = L"{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}";

// An exception's text as the framework read it into a buffer of 500
// characters: at most 499 UTF-16 units, never half a character. Empty for none.
std::wstring DispatchExceptionText(const com::DispatchException* e);
std::wstring OleExceptionText(const com::OleException* e);

// Releases the driver's object, if any; whatever the release throws is
// dropped. The driver is empty afterwards.
void SafeRelease(com::DispatchDriver& driver) noexcept;

// The maker's support e-mail address (a build setting), named in advice texts.
std::wstring SupportEmailAddress();

// The message of a failed creation on one line (no line feeds or carriage
// returns) and without its closing points.
std::wstring CleanCreationMessage(std::wstring message);

// The advice that Outlook must be installed, from its first line break on.
std::wstring OutlookAdviceText();

// The message of a failed creation, on one line without its closing points,
// followed by the advice that Outlook must be installed.
std::wstring OutlookMissingText(const com::OleException& e);

// Creates a Redemption session object into `driver`: by ProgID, else by class
// ID. A failure by ProgID writes its missing-Outlook text (OutlookMissingText
// unless another is given) into `errorText`, where it stays also when the
// class ID then succeeds; a failure by class ID adds nothing. True when the
// driver holds an object.
using MissingTextRule = std::wstring (*)(const com::OleException&);
bool CreateRedemptionSession(com::DispatchDriver& driver, std::wstring& errorText,
                             MissingTextRule missingText = OutlookMissingText);

// Adds a failure to an error text: it becomes the text when that is empty,
// else follows it after a "\n\r" line break (line feed, carriage return).
inline void AppendErrorLine(std::wstring& errorText, const std::wstring& line) {
  errorText = errorText.empty() ? line : errorText + L"\n\r" + line;
}

// Whether a wrapped call keeps the text of an OleException (some call sites
// keep only the automation errors that an object described).
enum class OleClause { Swallow, KeepText };

// Runs one call into an outside object in a guarded block of its own:
// a DispatchException writes its text into `errorText` (by replacement; a
// null `errorText` drops it), an OleException does so only with
// OleClause::KeepText, anything else is swallowed. Answers whether the call
// returned normally; callers still test the result they needed.
template <class Call>
bool GuardedComCall(Call&& call, std::wstring* errorText, OleClause ole = OleClause::Swallow) noexcept {
  try {
    call();
    return true;
  } catch (const com::DispatchException& e) {
    try {
      if (errorText) *errorText = DispatchExceptionText(&e);
    } catch (...) {
    }
  } catch (const com::OleException& e) {
    try {
      if (errorText && ole == OleClause::KeepText) *errorText = OleExceptionText(&e);
    } catch (...) {
    }
  } catch (...) {
  }
  return false;
}
