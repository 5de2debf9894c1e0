#pragma once
// Reading a whole RFC 822 message into message properties, recipients and
// attachments: what a store item holds after an import.
#include <string>

#include "mapi/msgfile/MsgFile.h"

namespace mapi {

// Property tags that the import fills.
namespace tags {
constexpr uint32_t PR_MESSAGE_CLASS = 0x001A001F;
constexpr uint32_t PR_SUBJECT = 0x0037001F;
constexpr uint32_t PR_CLIENT_SUBMIT_TIME = 0x00390040;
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
constexpr uint32_t PR_MESSAGE_FLAGS = 0x0E070003;
constexpr uint32_t PR_HASATTACH = 0x0E1B000B;
constexpr uint32_t PR_ATTACH_SIZE = 0x0E200003;
constexpr uint32_t PR_BODY = 0x1000001F;
constexpr uint32_t PR_HTML = 0x10130102;
constexpr uint32_t PR_INTERNET_MESSAGE_ID = 0x1035001F;
constexpr uint32_t PR_DISPLAY_NAME = 0x3001001F;
constexpr uint32_t PR_ADDRTYPE = 0x3002001F;
constexpr uint32_t PR_EMAIL_ADDRESS = 0x3003001F;
constexpr uint32_t PR_ATTACH_DATA_BIN = 0x37010102;
constexpr uint32_t PR_ATTACH_EXTENSION = 0x3703001F;
constexpr uint32_t PR_ATTACH_FILENAME = 0x3704001F;
constexpr uint32_t PR_ATTACH_METHOD = 0x37050003;
constexpr uint32_t PR_ATTACH_LONG_FILENAME = 0x3707001F;
constexpr uint32_t PR_ATTACH_PATHNAME = 0x3708001F;
constexpr uint32_t PR_RENDERING_POSITION = 0x370B0003;
constexpr uint32_t PR_ATTACH_MIME_TAG = 0x370E001F;
constexpr uint32_t PR_ATTACH_CONTENT_ID = 0x3712001F;
constexpr uint32_t PR_SMTP_ADDRESS = 0x39FE001F;
constexpr uint32_t PR_INTERNET_CPID = 0x3FDE0003;
constexpr uint32_t PR_SENDER_SMTP_ADDRESS = 0x5D01001F;
constexpr uint32_t PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02001F;
constexpr uint32_t PR_ATTACHMENT_HIDDEN = 0x7FFE000B;
}  // namespace tags

constexpr int32_t kAttachByValue = 1;
constexpr int32_t kAttachEmbeddedMsg = 5;
constexpr int32_t kMsgFlagUnsent = 0x08;
constexpr int32_t kMsgFlagHasAttach = 0x10;

// Parses the file at path into message. A missing or unreadable file fails with
// a text; an empty or malformed file still gives a message, mostly empty.
bool ImportRfc822File(const std::wstring& path, MsgContent& message, std::wstring& error);
// The same for message bytes already in memory.
void ImportRfc822Bytes(const std::string& bytes, MsgContent& message);

// Attachments of method kAttachEmbeddedMsg that hold only the message's bytes in
// PR_ATTACH_DATA_BIN (as a store keeps them) get their parsed message back, at every level.
void ExpandEmbeddedMessages(MsgContent& message);

// The value of a property, or nullptr.
const PropValue* FindProperty(const std::vector<PropValue>& props, uint32_t tag);

}  // namespace mapi
