#include "mapi/pst/PstBytes.h"

#include <libdeflate.h>

#include <bit>
#include <cstring>

namespace mapi::pst {

// The format's CRC is the common CRC-32 without its inversions. Every byte
// written and read goes through it: the library's form (carry-less
// multiplication where the processor has it) runs several times faster than
// tables of eight.
uint32_t Crc32(const void* data, size_t size, uint32_t crc) { return ~libdeflate_crc32(~crc, data, size); }

namespace {

// Steps of a fixed width, which the compiler makes wide.
constexpr size_t kStep = 16;

// Whether every character is of the first plane: one unit each.
bool FirstPlaneOnly(const wchar_t* text, size_t size) {
  uint32_t bits = 0;
  size_t i = 0;
  for (; i + kStep <= size; i += kStep)
    for (size_t k = 0; k < kStep; ++k) bits |= uint32_t(text[i + k]);
  for (; i < size; ++i) bits |= uint32_t(text[i]);
  return bits <= 0xFFFF;
}

}  // namespace

std::string ToUtf16(const std::wstring& text) {
  // Nearly all text is of the first plane, and bodies run to megabytes: such
  // text is copied a unit per character, in steps.
  if constexpr (std::endian::native == std::endian::little) {
    if (FirstPlaneOnly(text.data(), text.size())) {
      std::string out(text.size() * 2, '\0');
      const wchar_t* in = text.data();
      char* at = out.data();
      size_t i = 0;
      for (; i + kStep <= text.size(); i += kStep) {
        uint16_t units[kStep];
        for (size_t k = 0; k < kStep; ++k) units[k] = uint16_t(in[i + k]);
        std::memcpy(at + 2 * i, units, sizeof units);
      }
      for (; i < text.size(); ++i) {
        const uint16_t unit = uint16_t(in[i]);
        std::memcpy(at + 2 * i, &unit, 2);
      }
      return out;
    }
  }
  // Sized once and filled in place.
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
