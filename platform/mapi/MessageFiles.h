#pragma once
// A store message and the files outside the store: an RFC 822 file imported into
// a message's content, and a message written as a message file.
#include <cstdint>
#include <string>

#include "mapi/msgfile/Property.h"
#include "mapi/StoreFile.h"

namespace mapi {

// The formats that Import reads and SaveAs writes.
constexpr int32_t kImportRfc822 = 1024;
constexpr int32_t kImportRfc822Alt = 1030;
constexpr int32_t kSaveAsMsg = 3;
constexpr int32_t kSaveAsMsgUnicode = 9;

// Fills content from the RFC 822 file at path: properties, recipients and
// attachments as the file has them. The message keeps its read and sent state and
// the properties that the file does not give. Throws MapiError (MAPI_E_NOT_FOUND for
// a missing file, MAPI_E_NO_ACCESS for one that cannot be read,
// MAPI_E_NO_SUPPORT for another format).
void ImportRfc822Content(const std::wstring& path, int32_t format, MessageContent& content);

// The content that the RFC 822 bytes give, as an import of them would.
MessageContent ContentFromRfc822Bytes(const std::string& bytes);

// Writes content as a message file (kSaveAsMsgUnicode or kSaveAsMsg) at path,
// replacing a file that is there; its named properties take their names from store.
// Throws MapiError.
void SaveContentAsMsgFile(StoreFile& store, const MessageContent& content, const std::wstring& path, int32_t type);

}  // namespace mapi
