/*
 * Splits each byte into two four-bit digits, high half first, and rebuilds bytes from digit pairs.
 */
#include "mapi/Hex.h"

namespace mapi {

std::wstring BytesToHex(const std::string& bytes) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring out;
  out.reserve(bytes.size() * 2);
  // A signed char above 127 would be negative and index outside the digits.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool HexToBytes(const std::wstring& hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      wchar_t c = hex[k];
      int d = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10
            : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
      // Pairs before the bad digit are already in bytes, while an odd length leaves it untouched.
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes += char(v);
  }
  return true;
}

}  // namespace mapi
