/*
 * Turns result codes into the system's message or into fixed-width hex.
 */
#include "com/HResult.h"

#include <cwchar>

#include "win/ErrorText.h"

namespace com {

std::wstring HResultText(HRESULT hr) { return win::GetSystemErrorText(static_cast<uint32_t>(hr)); }

std::wstring HResultHex(HRESULT hr) {
  // "0x", eight digits and the terminator need 11 places.
  wchar_t buf[16];
  std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace com
