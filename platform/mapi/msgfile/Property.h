#pragma once
// Tagged properties of folders, messages, recipients and attachments.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mapi {

// Property types: the low word of a tag.
constexpr uint16_t PT_UNSPECIFIED = 0x0000;
constexpr uint16_t PT_SHORT = 0x0002;
constexpr uint16_t PT_LONG = 0x0003;
constexpr uint16_t PT_DOUBLE = 0x0005;
constexpr uint16_t PT_BOOLEAN = 0x000B;
constexpr uint16_t PT_OBJECT = 0x000D;
constexpr uint16_t PT_I8 = 0x0014;
constexpr uint16_t PT_STRING8 = 0x001E;
constexpr uint16_t PT_UNICODE = 0x001F;
constexpr uint16_t PT_SYSTIME = 0x0040;
constexpr uint16_t PT_BINARY = 0x0102;

constexpr uint32_t MakeTag(uint16_t id, uint16_t type) { return (uint32_t(id) << 16) | type; }
constexpr uint16_t TagId(uint32_t tag) { return uint16_t(tag >> 16); }
constexpr uint16_t TagType(uint32_t tag) { return uint16_t(tag & 0xFFFF); }
constexpr bool IsStringType(uint16_t type) { return type == PT_STRING8 || type == PT_UNICODE; }
// The types a store keeps; multi-valued and other types are refused.
bool IsStorableType(uint16_t type);

// Property tags that the store knows or computes.
constexpr uint32_t PR_MESSAGE_CLASS = 0x001A001F;
constexpr uint32_t PR_SUBJECT = 0x0037001F;
constexpr uint32_t PR_CLIENT_SUBMIT_TIME = 0x00390040;
constexpr uint32_t PR_MESSAGE_FLAGS = 0x0E070003;
constexpr uint32_t PR_MESSAGE_SIZE = 0x0E080003;
constexpr uint32_t PR_PARENT_ENTRYID = 0x0E090102;
constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
constexpr uint32_t PR_ATTR_HIDDEN = 0x10F4000B;
constexpr uint32_t PR_BODY = 0x1000001F;
constexpr uint32_t PR_HTML = 0x10130102;
constexpr uint32_t PR_INTERNET_MESSAGE_ID = 0x1035001F;
constexpr uint32_t PR_DISPLAY_NAME = 0x3001001F;
constexpr uint32_t PR_CONTENT_COUNT = 0x36020003;
constexpr uint32_t PR_SUBFOLDERS = 0x360A000B;
constexpr uint32_t PR_CONTAINER_CLASS = 0x3613001F;
constexpr uint32_t PR_ATTACH_DATA_BIN = 0x37010102;
constexpr uint32_t PR_ATTACH_FILENAME = 0x3704001F;
constexpr uint32_t PR_ATTACH_LONG_FILENAME = 0x3707001F;
constexpr uint32_t PR_ATTACH_PATHNAME = 0x3708001F;
constexpr uint32_t PR_ATTACH_LONG_PATHNAME = 0x370D001F;
constexpr uint32_t PR_LONGTERM_ENTRYID_FROM_TABLE = 0x66700102;
constexpr uint32_t PR_SENT_REPRESENTING_NAME = 0x0042001F;
constexpr uint32_t PR_SENT_REPRESENTING_ADDRTYPE = 0x0064001F;
constexpr uint32_t PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065001F;
constexpr uint32_t PR_TRANSPORT_MESSAGE_HEADERS = 0x007D001F;
constexpr uint32_t PR_SENDER_NAME = 0x0C1A001F;
constexpr uint32_t PR_SENDER_ADDRTYPE = 0x0C1E001F;
constexpr uint32_t PR_SENDER_EMAIL_ADDRESS = 0x0C1F001F;
constexpr uint32_t PR_RECIPIENT_TYPE = 0x0C150003;
constexpr uint32_t PR_DISPLAY_BCC = 0x0E02001F;
constexpr uint32_t PR_DISPLAY_CC = 0x0E03001F;
constexpr uint32_t PR_DISPLAY_TO = 0x0E04001F;
constexpr uint32_t PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
constexpr uint32_t PR_HASATTACH = 0x0E1B000B;
constexpr uint32_t PR_ATTACH_SIZE = 0x0E200003;
constexpr uint32_t PR_ADDRTYPE = 0x3002001F;
constexpr uint32_t PR_EMAIL_ADDRESS = 0x3003001F;
constexpr uint32_t PR_ATTACH_EXTENSION = 0x3703001F;
constexpr uint32_t PR_ATTACH_METHOD = 0x37050003;
constexpr uint32_t PR_RENDERING_POSITION = 0x370B0003;
constexpr uint32_t PR_ATTACH_MIME_TAG = 0x370E001F;
constexpr uint32_t PR_ATTACH_CONTENT_ID = 0x3712001F;
constexpr uint32_t PR_SMTP_ADDRESS = 0x39FE001F;
constexpr uint32_t PR_INTERNET_CPID = 0x3FDE0003;
constexpr uint32_t PR_SENDER_SMTP_ADDRESS = 0x5D01001F;
constexpr uint32_t PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02001F;
constexpr uint32_t PR_ATTACHMENT_HIDDEN = 0x7FFE000B;

constexpr int32_t MSGFLAG_READ = 0x1;
constexpr int32_t MSGFLAG_UNSENT = 0x8;

// One value. Integers, booleans and times (FILETIME, 100 ns since 1601, UTC)
// use `number`; strings of either type `text`; binaries `bytes`.
struct PropValue {
  uint32_t tag = 0;
  int64_t number = 0;
  double real = 0;
  std::wstring text;
  std::string bytes;

  uint16_t Type() const { return TagType(tag); }
  uint16_t Id() const { return TagId(tag); }

  static PropValue Long(uint32_t tag, int32_t v);
  static PropValue Bool(uint32_t tag, bool v);
  static PropValue Text(uint32_t tag, std::wstring v);
  static PropValue Binary(uint32_t tag, std::string v);
  static PropValue Time(uint32_t tag, int64_t fileTime);
  static PropValue Double(uint32_t tag, double v);

  // Bytes it takes in a store, roughly; used for the size cap.
  size_t StoredSize() const;
};

// Properties by property id (the high word of the tag).
using PropMap = std::map<uint16_t, PropValue>;

// A message as the store keeps it: its properties, recipient rows and attachments
// (each with its own properties; PR_ATTACH_DATA_BIN holds an attachment's data).
struct MessageContent {
  PropMap props;
  std::vector<PropMap> recipients;
  std::vector<PropMap> attachments;
  // The RFC 822 bytes the message was imported from, for a store that keeps
  // messages in that form (a mail server); empty for a message built otherwise.
  std::shared_ptr<const std::string> source;

  // The property with this id, or null.
  const PropValue* Find(uint16_t id) const;
  void Set(const PropValue& value) { props[value.Id()] = value; }
  size_t StoredSize() const;
};

// The value of `stored` as the type that `tag` asks for: strings convert between
// the two string types (PT_STRING8 goes through the ANSI code page, so it is lossy);
// PT_UNSPECIFIED takes the stored type; other differing types give false.
bool ConvertForTag(const PropValue& stored, uint32_t tag, PropValue& out);

// OLE automation date (days since 30 December 1899) and FILETIME.
double OleDateFromFileTime(int64_t fileTime);
int64_t FileTimeFromOleDate(double oleDate);

}  // namespace mapi
