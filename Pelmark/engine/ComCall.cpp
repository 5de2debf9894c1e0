#include "engine/ComCall.h"

#include "win/Text.h"

#ifndef PELMARK_SUPPORT_EMAIL
#error "PELMARK_SUPPORT_EMAIL is a build setting"
#endif

namespace {

// The framework read error texts into a buffer of 500 UTF-16 units.
constexpr size_t kErrorBufferUnits = 500;

// Cuts to what fits in the buffer with its terminator. A character beyond the
// Basic Multilingual Plane takes two units; one that would not fit whole goes.
std::wstring CutToErrorBuffer(const std::wstring& text) {
  size_t units = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    size_t width = static_cast<uint32_t>(text[i]) > 0xFFFF ? 2 : 1;
    if (units + width > kErrorBufferUnits - 1) break;
    units += width;
  }
  return text.substr(0, i);
}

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

std::wstring OutlookMissingText(const com::OleException& e) {
  std::wstring text = CutToErrorBuffer(e.GetErrorMessage());
  win::Remove(text, L'\n');
  win::Remove(text, L'\r');
  text = win::TrimRightChars(text, L".");
  text += L".\n\r\n\rSeems like Outlook is not installed in your system before installing Tovana Software.";
  text += L"\n\rPlease install any version of Outlook 32 or 64 bit.";
  text += L"\n\r\n\rIn case if Outlook is installed after Tovana Software installation, please reinstall "
          L"Tovana Software.";
  text += L"\n\rIn case if you still face any problem, please contact " + SupportEmailAddress() + L".";
  return text;
}

bool CreateRedemptionSession(com::DispatchDriver& driver, std::wstring& errorText) {
  try {
    com::OleException failure(com::S_OK);
    if (!driver.CreateDispatch(kRedemptionSessionProgId, &failure)) errorText = OutlookMissingText(failure);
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
