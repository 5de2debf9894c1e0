#pragma once
// Little-endian fields, the file's CRC and block signatures.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mapi::pst {

inline void Put(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
inline void Append(std::string& out, uint64_t v, int bytes) {
  char b[8];
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(b, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  }
  out.append(b, size_t(bytes < 8 ? bytes : 8));
}
inline uint64_t Get(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  if (at + size_t(bytes) > in.size()) return 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(in[at + size_t(i)]);
  return v;
}

// The CRC-32 of the file format: the common reflected polynomial, seeded with
// `crc` and without the final inversion.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);
inline uint32_t Crc32(const std::string& s, size_t at, size_t size) { return Crc32(s.data() + at, size); }

// The signature that ties a block or page to where it lies.
inline uint16_t BlockSig(uint64_t ib, uint64_t bid) {
  uint32_t v = uint32_t(ib ^ bid);
  return uint16_t((v >> 16) ^ (v & 0xFFFF));
}

// UTF-16LE without a terminator, as the file keeps strings.
std::string ToUtf16(const std::wstring& text);
std::wstring FromUtf16(const std::string& bytes);

}  // namespace mapi::pst
