#pragma once
// GUIDs and their registry text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal, 38 characters.
#include <array>
#include <cstdint>
#include <string>

namespace win {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;
};

// A new random (version 4) GUID.
Guid NewGuid();
// The registry text of a GUID.
std::wstring GuidToText(const Guid& guid);
// The registry text of a new GUID.
std::wstring NewGuidText();
// Parses the registry form, braces required, hexadecimal digits in either case.
bool GuidFromText(const std::wstring& text, Guid& guid);

// The 16 bytes as stored in files: data1, data2, data3 little-endian, then data4.
std::array<uint8_t, 16> GuidToBytes(const Guid& guid);
Guid GuidFromBytes(const std::array<uint8_t, 16>& bytes);

}  // namespace win
