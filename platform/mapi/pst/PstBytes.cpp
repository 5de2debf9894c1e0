#include "mapi/pst/PstBytes.h"

#include <libdeflate.h>

namespace mapi::pst {

// The format's CRC is the common CRC-32 without its inversions. Every byte
// written and read goes through it: the library's form (carry-less
// multiplication where the processor has it) runs several times faster than
// tables of eight.
uint32_t Crc32(const void* data, size_t size, uint32_t crc) { return ~libdeflate_crc32(~crc, data, size); }

std::string ToUtf16(const std::wstring& text) {
  // Sized once and filled in place: bodies run to megabytes.
  size_t units = text.size();
  for (wchar_t wc : text)
    if (uint32_t(wc) >= 0x10000 && uint32_t(wc) <= 0x10FFFF) ++units;
  std::string out(units * 2, '\0');
  char* at = out.data();
  const auto put = [&at](uint32_t unit) {
    at[0] = char(unit & 0xFF);
    at[1] = char(unit >> 8);
    at += 2;
  };
  for (wchar_t wc : text) {
    uint32_t c = uint32_t(wc);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::wstring FromUtf16(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = uint32_t(Get(bytes, i, 2));
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = uint32_t(Get(bytes, i + 2, 2));
      if (low >= 0xDC00 && low < 0xE000) {
        out += wchar_t(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    out += wchar_t(c);
  }
  return out;
}

}  // namespace mapi::pst
