#pragma once
// What the fixture tests share: the EML fixtures of testdata/eml and what each
// must give after an import.
#include <cstdint>
#include <string>
#include <vector>

#include "mapi/msgfile/Rfc822Import.h"

namespace fixtures {

struct ExpectedAttachment {
  std::wstring name;       // long file name, empty when the part has none
  std::wstring mimeType;
  std::wstring contentId;  // empty when the part has none
  std::string data;        // the decoded bytes; for an attached message its subject
  bool embedded = false;
};

struct ExpectedMessage {
  std::string file;        // below testdata/eml
  std::wstring subject;
  std::wstring senderName, senderAddress;
  std::vector<std::wstring> to, cc, bcc;  // addresses
  std::wstring displayTo, displayCc;
  std::wstring messageId;
  int64_t unixTime = 0;    // 0: no Date
  std::wstring body;       // plain body, line ends as in the file; empty: none
  std::wstring htmlPart;   // text the HTML body must hold
  std::vector<ExpectedAttachment> attachments;
};

const std::vector<ExpectedMessage>& Expectations();
std::wstring FixturePath(const std::string& file);

// Reading back what an import gave.
std::wstring Text(const std::vector<mapi::PropValue>& props, uint32_t tag);
bool Has(const std::vector<mapi::PropValue>& props, uint32_t tag);
// The HTML body as a reader asks for it: made from the plain body when there is none.
std::wstring HtmlText(const mapi::MsgContent& m);
// Addresses of the recipients of one type (1 To, 2 Cc, 3 Bcc), in order.
std::vector<std::wstring> Recipients(const mapi::MsgContent& m, int type);
// Line ends made uniform and trailing blanks dropped, for comparing bodies that
// another program wrote back.
std::wstring Normalised(const std::wstring& text);

std::string RunCommand(const std::string& command);
std::string ReadFile(const std::string& path);

}  // namespace fixtures
