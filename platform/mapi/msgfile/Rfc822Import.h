#pragma once
// Reading a whole RFC 822 message into message properties, recipients and
// attachments: what a store item holds after an import.
#include <memory>
#include <string>

#include "mapi/msgfile/MsgFile.h"

namespace mapi {

constexpr int32_t kAttachByValue = 1;
constexpr int32_t kAttachEmbeddedMsg = 5;
constexpr int32_t kMsgFlagUnsent = 0x08;
constexpr int32_t kMsgFlagHasAttach = 0x10;

// Parses the file at path into message. A missing or unreadable file fails with
// a text; an empty or malformed file still gives a message, mostly empty.
// `source`, when given, gets the file's bytes, read through the same descriptor
// (left empty when they could not be read whole).
bool ImportRfc822File(const std::wstring& path, MsgContent& message, std::wstring& error,
                      std::shared_ptr<const std::string>* source = nullptr);
// The same for message bytes already in memory.
void ImportRfc822Bytes(const std::string& bytes, MsgContent& message);

// Attachments of method kAttachEmbeddedMsg that hold only the message's bytes in
// PR_ATTACH_DATA_BIN (as a store keeps them) get their parsed message back, at every level.
void ExpandEmbeddedMessages(MsgContent& message);

// The value of a property, or nullptr.
const PropValue* FindProperty(const std::vector<PropValue>& props, uint32_t tag);

}  // namespace mapi
