#include "engine/ComCall.h"

#include "win/Text.h"

#ifndef PELMARK_SUPPORT_EMAIL
#error "PELMARK_SUPPORT_EMAIL is a build setting"
#endif

namespace {

// The framework read error texts into a buffer of 500 UTF-16 units.
constexpr size_t kErrorBufferUnits = 500;

// Cuts to what fits in the buffer with its terminator; a character is never split.
std::wstring CutToErrorBuffer(const std::wstring& text) { return win::LeftUtf16(text, kErrorBufferUnits - 1); }

}  // namespace

std::wstring DispatchExceptionText(const com::DispatchException* e) {
  return e ? CutToErrorBuffer(e->GetErrorMessage()) : std::wstring();
}

std::wstring OleExceptionText(const com::OleException* e) {
  return e ? CutToErrorBuffer(e->GetErrorMessage()) : std::wstring();
}

void SafeRelease(com::DispatchDriver& driver) noexcept {
  if (driver.IsEmpty()) return;
  try {
    driver.ReleaseDispatch();  // empties the driver before the release runs
  } catch (...) {
    // A failed release leaves nothing to do: the driver is empty.
  }
}

std::wstring SupportEmailAddress() { return win::FromUtf8(PELMARK_SUPPORT_EMAIL); }

std::wstring CleanCreationMessage(std::wstring message) {
  win::Remove(message, L'\n');
  win::Remove(message, L'\r');
  return win::TrimRightChars(message, L".");
}

std::wstring OutlookAdviceText() {
  return L"\n\r\n\rSeems like Outlook is not installed in your system before installing Tovana Software."
         L"\n\rPlease install any version of Outlook 32 or 64 bit."
         L"\n\r\n\rIn case if Outlook is installed after Tovana Software installation, please reinstall "
         L"Tovana Software."
         L"\n\rIn case if you still face any problem, please contact " +
         SupportEmailAddress() + L".";
}

std::wstring OutlookMissingText(const com::OleException& e) {
  return CleanCreationMessage(CutToErrorBuffer(e.GetErrorMessage())) + L"." + OutlookAdviceText();
}

bool CreateRedemptionSession(com::DispatchDriver& driver, std::wstring& errorText, MissingTextRule missingText) {
  try {
    com::OleException failure(com::S_OK);
    if (!driver.CreateDispatch(kRedemptionSessionProgId, &failure)) errorText = missingText(failure);
  } catch (const com::DispatchException& e) {
    GuardedComCall([&] { errorText = DispatchExceptionText(&e); }, nullptr);
  } catch (const com::OleException& e) {
    GuardedComCall([&] { errorText = OleExceptionText(&e); }, nullptr);
  } catch (...) {
  }
  if (driver.IsEmpty()) {
    // A failure here keeps the advice of the first step.
    GuardedComCall([&] { driver.CreateDispatch(kRedemptionSessionClassId); }, nullptr);
  }
  return !driver.IsEmpty();
}
