/*
 * Turns a MAPI code into text in three layers: the bare name, the name with its hex value, and the
 * whole error line. MapiError builds that line once, at construction, and keeps it both wide and
 * as UTF-8, so what() can return a pointer without converting anything.
 */
#include "mapi/MapiError.h"

#include <cstdio>

#include "win/Text.h"

namespace mapi {

std::wstring MapiErrorName(uint32_t code) {
  switch (code) {
    case MAPI_E_NO_SUPPORT: return L"MAPI_E_NO_SUPPORT";
    case MAPI_E_BAD_CHARWIDTH: return L"MAPI_E_BAD_CHARWIDTH";
    case MAPI_E_CORRUPT_STORE: return L"MAPI_E_CORRUPT_STORE";
    case MAPI_E_NOT_FOUND: return L"MAPI_E_NOT_FOUND";
    case MAPI_E_LOGON_FAILED: return L"MAPI_E_LOGON_FAILED";
    case MAPI_E_USER_CANCEL: return L"MAPI_E_USER_CANCEL";
    case MAPI_E_NETWORK_ERROR: return L"MAPI_E_NETWORK_ERROR";
    case MAPI_E_DISK_ERROR: return L"MAPI_E_DISK_ERROR";
    case MAPI_E_INVALID_ENTRYID: return L"MAPI_E_INVALID_ENTRYID";
    case MAPI_E_COLLISION: return L"MAPI_E_COLLISION";
    case MAPI_E_NOT_INITIALIZED: return L"MAPI_E_NOT_INITIALIZED";
    case MAPI_E_STORE_FULL: return L"MAPI_E_STORE_FULL";
    case MAPI_E_CALL_FAILED: return L"MAPI_E_CALL_FAILED";
    case MAPI_E_NO_ACCESS: return L"MAPI_E_NO_ACCESS";
    case MAPI_E_INVALID_PARAMETER: return L"MAPI_E_INVALID_PARAMETER";
    case MAPI_E_NOT_ENOUGH_MEMORY: return L"MAPI_E_NOT_ENOUGH_MEMORY";
    case MAPI_E_INVALID_OBJECT: return L"MAPI_E_INVALID_OBJECT";
    default: return {};
  }
}

std::wstring MapiCodeText(uint32_t code) {
  std::wstring name = MapiErrorName(code);
  // The hex part still shows the real code: 0x80040200 reads "MAPI_E_CALL_FAILED (0x80040200)".
  if (name.empty()) name = L"MAPI_E_CALL_FAILED";
  // "0x", eight digits and the terminator need 11 places.
  wchar_t hex[16];
  std::swprintf(hex, 16, L"0x%08X", code);
  return name + L" (" + hex + L")";
}

std::wstring MapiErrorText(const std::wstring& operation, uint32_t code, const std::wstring& detail) {
  std::wstring text = L"Error in " + operation + L": " + MapiCodeText(code);
  if (!detail.empty()) text += L" - " + detail;
  return text;
}

// what_ is converted from text_, so text_ must stay declared before it in the class: members
// initialise in declaration order, whatever this list says.
MapiError::MapiError(const std::wstring& operation, uint32_t code, const std::wstring& detail)
    : code_(code), detail_(detail), text_(MapiErrorText(operation, code, detail)), what_(win::ToUtf8(text_)) {}

}  // namespace mapi
