/*
 * Makes random GUIDs and converts them between the struct, the registry text and the 16 stored
 * bytes. NewGuid fills bytes from the random source and passes them through GuidFromBytes before
 * it sets the fixed bits. The text and byte conversions each have an inverse here.
 */
#include "Guid.h"

#include <cstdio>
#include <random>

namespace win {
namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Reads count hexadecimal digits at pos into value.
bool ReadHex(const std::wstring& text, size_t pos, size_t count, uint64_t& value) {
  // The caller makes sure that pos + count lies inside the text; GuidFromText does so by its
  // length test. Each digit shifts the value by four bits: "1F" gives 1, then 31.
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

Guid NewGuid() {
  // random_device reads the kernel's generator; one per call keeps this thread-safe.
  std::random_device rd;
  std::array<uint8_t, 16> bytes;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t r = rd();
    for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  Guid g = GuidFromBytes(bytes);
  // 0xABCD becomes 0x4BCD, so the third group of the text starts with 4.
  g.data3 = static_cast<uint16_t>((g.data3 & 0x0FFF) | 0x4000);   // version 4
  g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::wstring GuidToText(const Guid& g) {
  wchar_t buf[40];
  // The text takes 38 characters and its ending zero one more, which fits the 40 of buf.
  std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2],
                g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::wstring NewGuidText() { return GuidToText(NewGuid()); }

bool GuidFromText(const std::wstring& text, Guid& guid) {
  if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
      text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
    return false;
  // Filled apart from guid, which keeps its old value when a digit is wrong.
  Guid g;
  uint64_t v;
  if (!ReadHex(text, 1, 8, v)) return false;
  g.data1 = static_cast<uint32_t>(v);
  if (!ReadHex(text, 10, 4, v)) return false;
  g.data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, v)) return false;
  g.data3 = static_cast<uint16_t>(v);
  // Text positions of the eight digit pairs; the step from 22 to 25 jumps the dash at 24.
  static const size_t kData4At[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, kData4At[i], 2, v)) return false;
    g.data4[i] = static_cast<uint8_t>(v);
  }
  guid = g;
  return true;
}

std::array<uint8_t, 16> GuidToBytes(const Guid& g) {
  std::array<uint8_t, 16> b{};
  // Shifts fix the byte order whatever the machine's own: 0x12345678 is stored as 78 56 34 12.
  for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(g.data1 >> (8 * k));
  for (int k = 0; k < 2; ++k) b[4 + k] = static_cast<uint8_t>(g.data2 >> (8 * k));
  for (int k = 0; k < 2; ++k) b[6 + k] = static_cast<uint8_t>(g.data3 >> (8 * k));
  for (int k = 0; k < 8; ++k) b[8 + k] = g.data4[k];
  return b;
}

Guid GuidFromBytes(const std::array<uint8_t, 16>& b) {
  Guid g;
  // Each byte is widened to unsigned before its shift, so that a high b[3] does not reach the sign
  // bit of an int.
  g.data1 = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
            (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  g.data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  g.data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  for (int k = 0; k < 8; ++k) g.data4[k] = b[8 + k];
  return g;
}

}  // namespace win
