#pragma once
// Writing Outlook message files: an OLE compound file with the property stream,
// recipient and attachment storages and the named-property mapping.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mapi {

// Property types as they appear in the low 16 bits of a tag.
constexpr uint16_t kPtypInteger16 = 0x0002;
constexpr uint16_t kPtypInteger32 = 0x0003;
constexpr uint16_t kPtypFloating64 = 0x0005;
constexpr uint16_t kPtypBoolean = 0x000B;
constexpr uint16_t kPtypObject = 0x000D;
constexpr uint16_t kPtypInteger64 = 0x0014;
constexpr uint16_t kPtypString8 = 0x001E;
constexpr uint16_t kPtypString = 0x001F;
constexpr uint16_t kPtypTime = 0x0040;
constexpr uint16_t kPtypBinary = 0x0102;

// One property: its tag and its value. Strings are kept as text and written as
// UTF-16LE (Unicode files) or in the ANSI code page (8-bit files).
struct MsgProperty {
  uint32_t tag = 0;
  int64_t number = 0;      // integers, booleans, times (FILETIME)
  double real = 0;         // PtypFloating64
  std::wstring text;       // PtypString / PtypString8
  std::string bytes;       // PtypBinary

  uint16_t Type() const { return static_cast<uint16_t>(tag & 0xFFFF); }
  uint16_t Id() const { return static_cast<uint16_t>(tag >> 16); }

  static MsgProperty Int32(uint32_t tag, int32_t v);
  static MsgProperty Bool(uint32_t tag, bool v);
  static MsgProperty Time(uint32_t tag, int64_t fileTime);
  static MsgProperty Text(uint32_t tag, const std::wstring& v);
  static MsgProperty Binary(uint32_t tag, const std::string& v);
};

struct MsgContent;

struct MsgAttachment {
  std::vector<MsgProperty> props;           // method, file names, MIME tag, data ...
  std::shared_ptr<MsgContent> embedded;     // an attached message (method 5)
};

struct MsgContent {
  std::vector<MsgProperty> props;
  std::vector<std::vector<MsgProperty>> recipients;
  std::vector<MsgAttachment> attachments;
};

// A named property of the file: the property id it got (0x8000 and above), its
// property set and either its name or its numeric id.
struct MsgNamedProperty {
  uint16_t propId = 0;
  uint8_t guid[16] = {};
  bool isString = true;
  std::wstring name;
  uint32_t lid = 0;
};

// Writes the message to path, replacing an existing file only once the new one is
// complete. unicode selects the Unicode form (strings as PtypString) or the 8-bit
// form (strings as PtypString8 in the ANSI code page). False with a text on failure.
bool WriteMsgFile(const std::wstring& path, const MsgContent& message,
                  const std::vector<MsgNamedProperty>& named, bool unicode,
                  std::wstring& error);

// The text of an HTML body (PR_HTML) whose bytes are in the code page of
// PR_INTERNET_CPID; 0 or a code page that cannot be read here means the ANSI code page.
std::wstring DecodeHtmlBody(const std::string& bytes, int32_t codePage);

// FILETIME (100 ns since 1601) of a Unix time in seconds.
int64_t FileTimeFromUnix(int64_t seconds);

}  // namespace mapi
