/*
 * Turns values into a growing byte string and reads them back in the order they were written.
 * Numbers are split by shifts, low byte first, so the result does not depend on the machine's byte
 * order. Reads go through Take, which checks the bounds and moves the position. The first
 * shortfall makes the reader fail for good, so a caller can do a run of reads and test the outcome
 * once.
 */
#include "Archive.h"

#include "CodePage.h"

namespace win {

void ArchiveWriter::WriteUInt8(uint8_t value) { m_bytes.push_back(static_cast<char>(value)); }

void ArchiveWriter::WriteUInt16(uint16_t value) {
  WriteUInt8(static_cast<uint8_t>(value));
  WriteUInt8(static_cast<uint8_t>(value >> 8));
}

void ArchiveWriter::WriteUInt32(uint32_t value) {
  WriteUInt16(static_cast<uint16_t>(value));
  WriteUInt16(static_cast<uint16_t>(value >> 16));
}

void ArchiveWriter::WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }

void ArchiveWriter::WriteInt64(int64_t value) {
  WriteUInt32(static_cast<uint32_t>(static_cast<uint64_t>(value)));
  WriteUInt32(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}

// The text "abc" becomes FF FE FF 03, then 61 00 62 00 63 00; for 300 units the header is FF FE FF
// FF 2C 01.
void ArchiveWriter::WriteString(const std::wstring& text) {
  // The length counts UTF-16 units, so a character above U+FFFF counts twice.
  std::string units = EncodeUtf16LE(text);
  uint32_t length = static_cast<uint32_t>(units.size() / 2);
  WriteUInt8(0xFF);
  WriteUInt16(0xFFFE);
  if (length < 0xFF) {
    WriteUInt8(static_cast<uint8_t>(length));
  } else {
    WriteUInt8(0xFF);
    // A length of 0xFFFE already takes the 32-bit form, so a 16-bit length written here never
    // looks like the tag.
    if (length < 0xFFFE) {
      WriteUInt16(static_cast<uint16_t>(length));
    } else {
      WriteUInt16(0xFFFF);
      WriteUInt32(length);
    }
  }
  m_bytes += units;
}

// Keeps the position of the first failure only, and returns false so that callers can pass its
// result straight on.
bool ArchiveReader::Fail() {
  if (!m_failed) {
    m_failed = true;
    m_failedAt = m_pos;
  }
  return false;
}

bool ArchiveReader::Take(size_t count, std::string_view& out) {
  // Comparing with the remaining bytes avoids a sum that a huge count could wrap; m_pos never
  // passes the size, so the difference cannot wrap either.
  if (m_failed || count > m_bytes.size() - m_pos) return Fail();
  out = m_bytes.substr(m_pos, count);
  m_pos += count;
  return true;
}

bool ArchiveReader::ReadUInt8(uint8_t& value) {
  std::string_view b;
  if (!Take(1, b)) return false;
  value = static_cast<uint8_t>(b[0]);
  return true;
}

bool ArchiveReader::ReadUInt16(uint16_t& value) {
  std::string_view b;
  if (!Take(2, b)) return false;
  value = static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
  return true;
}

bool ArchiveReader::ReadUInt32(uint32_t& value) {
  std::string_view b;
  if (!Take(4, b)) return false;
  value = 0;
  // Starts from the last, highest byte: 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(b[i]);
  return true;
}

bool ArchiveReader::ReadInt32(int32_t& value) {
  uint32_t raw;
  if (!ReadUInt32(raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

bool ArchiveReader::ReadInt64(int64_t& value) {
  std::string_view b;
  if (!Take(8, b)) return false;
  uint64_t raw = 0;
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | static_cast<uint8_t>(b[i]);
  value = static_cast<int64_t>(raw);
  return true;
}

bool ArchiveReader::ReadString(std::wstring& text) {
  if (m_failed) return false;
  const size_t start = m_pos;
  auto failHere = [&] {
    // The string is one read: on failure the position goes back to its start.
    Fail();
    // m_failedAt stays where the inner read fell short: for a string at 10 with a four-byte header
    // and too short a body it is 14, while the position returns to 10.
    m_pos = start;
    return false;
  };
  // A 16-bit 0xFFFE after the first FF is the Unicode tag; the length forms
  // then start over, and a second 0xFFFE is taken as a length.
  bool unicode = false;
  uint32_t length = 0;
  uint8_t b8;
  uint16_t b16 = 0;
  if (!ReadUInt8(b8)) return failHere();
  if (b8 < 0xFF) {
    length = b8;
  } else {
    if (!ReadUInt16(b16)) return failHere();
    if (b16 == 0xFFFE) {
      unicode = true;
      if (!ReadUInt8(b8)) return failHere();
      if (b8 < 0xFF) {
        length = b8;
      } else if (!ReadUInt16(b16)) {
        return failHere();
      }
    }
    // The test is on b8 because b16 still holds the tag when a one-byte length followed it.
    if (b8 == 0xFF) {
      if (b16 < 0xFFFF) length = b16;
      else if (!ReadUInt32(length)) return failHere();
    }
  }
  std::string_view body;
  // Widened before doubling, so that with a 64-bit size_t a large 32-bit length does not wrap.
  size_t byteCount = unicode ? static_cast<size_t>(length) * 2 : length;
  if (!Take(byteCount, body)) return failHere();
  // Archive strings hold paths: the bytes of a name that is not UTF-8 stay.
  text = unicode ? DecodeUtf16LE(body, true) : MultiByteToText(kCodePageAnsi, body);
  return true;
}

std::wstring ArchiveReader::ErrorText() const {
  if (!m_failed) return std::wstring();
  return L"Unexpected end of archive at byte " + std::to_wstring(m_failedAt) + L".";
}

}  // namespace win
