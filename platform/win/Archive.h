#pragma once
// The serialised form of the program's own files (saved folder list, file-log
// record, store-list cache): little-endian integers and archive strings.
//
// An archive string is written tagged: FF, FE FF, then the length in UTF-16
// units (one byte below 255; else FF and 16 bits below 0xFFFE; else FF, FF FF
// and 32 bits), then the UTF-16LE units without terminator. A reader also
// takes the untagged form: the same length forms without the tag, followed by
// that many bytes in the ANSI code page.
#include <cstdint>
#include <string>
#include <string_view>

namespace win {

class ArchiveWriter {
 public:
  void WriteUInt8(uint8_t value);
  void WriteUInt16(uint16_t value);
  void WriteUInt32(uint32_t value);
  void WriteInt32(int32_t value);
  // Low 32 bits first.
  void WriteInt64(int64_t value);
  void WriteString(const std::wstring& text);

  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Reads from a byte buffer that outlives the reader. A read that would run past
// the end answers false, leaves its output alone and marks the reader failed;
// every later read then answers false too.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::string_view bytes) : m_bytes(bytes) {}
  explicit ArchiveReader(std::string&&) = delete;  // the bytes must outlive the reader

  bool ReadUInt8(uint8_t& value);
  bool ReadUInt16(uint16_t& value);
  bool ReadUInt32(uint32_t& value);
  bool ReadInt32(int32_t& value);
  bool ReadInt64(int64_t& value);
  bool ReadString(std::wstring& text);

  bool Failed() const { return m_failed; }
  bool AtEnd() const { return m_pos == m_bytes.size(); }
  size_t Position() const { return m_pos; }
  // "Unexpected end of archive at byte N." after a failed read, else empty.
  std::wstring ErrorText() const;

 private:
  bool Take(size_t count, std::string_view& out);
  bool Fail();

  std::string_view m_bytes;
  size_t m_pos = 0;
  size_t m_failedAt = 0;
  bool m_failed = false;
};

}  // namespace win
