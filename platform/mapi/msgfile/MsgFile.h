#pragma once
// Writing Outlook message files: an OLE compound file with the property stream,
// recipient and attachment storages and the named-property mapping.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapi/msgfile/Property.h"

namespace mapi {

struct MsgContent;

struct MsgAttachment {
  std::vector<PropValue> props;           // method, file names, MIME tag, data ...
  std::shared_ptr<MsgContent> embedded;     // an attached message (method 5)
};

struct MsgContent {
  std::vector<PropValue> props;
  std::vector<std::vector<PropValue>> recipients;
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

// The HTML form of a plain-text body, for a reader that asks for the HTML body of a
// message that has none: the text escaped in a preformatted block.
std::wstring HtmlFromPlainText(const std::wstring& plain);

// FILETIME (100 ns since 1601) of a Unix time in seconds.
int64_t FileTimeFromUnix(int64_t seconds);

}  // namespace mapi
