/*
 * Holds the expected import result of each EML fixture and the small helpers with which the tests
 * read results back. The table is built once and handed out by reference; its entries name files
 * that FixturePath turns into full paths. The property helpers all go through FindProperty and
 * turn a missing value into an empty one, which keeps comparisons short but hides absence unless
 * Has is asked. Two more helpers run a shell command and read a file whole, reporting failure only
 * as empty output.
 */
#include "FixtureSupport.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "win/Text.h"

namespace fixtures {
namespace {

// Gives all byte values from 0 to 255 in order, repeated; 3 times makes 768 bytes. Null bytes,
// line ends and high bytes are all in it, so data treated as text on the way would no longer
// match.
std::string Repeated256(int times) {
  std::string s;
  for (int t = 0; t < times; ++t) {
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  }
  return s;
}

const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
    0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00,
    0x05, 0xff, 0x02, 0xfe, 0xa7, 0xd3, 0xc1, 0xe5, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
    0x42, 0x60, 0x82};
// The literal is split before the D because a hex escape takes in every hex digit that follows:
// joined, \x02 and D would be read as one escape.
const char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
    "\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";

std::string Png() { return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng)); }
// The length is given because the data holds null bytes, at which a plain conversion would stop.
// One is taken off for the null that ends a string literal; the PNG is a plain array and has none.
std::string Gif() { return std::string(kGif, sizeof(kGif) - 1); }

}  // namespace

const std::vector<ExpectedMessage>& Expectations() {
  // Built on the first call, and the language makes that safe when several threads call at once.
  // Afterwards it is only read, so the tests may share the reference.
  static const std::vector<ExpectedMessage> all = [] {
    std::vector<ExpectedMessage> v;
    ExpectedMessage m;

    // The one object is reset before each entry; otherwise a field set for one fixture, such as cc
    // or attachments, would carry over to the next.
    m = {};
    m.file = "mime-html-only.eml";
    m.subject = L"Caf\u00e9 menu";
    m.senderName = L"H\u00e9l\u00e8ne Dupont";
    m.senderAddress = L"helene@example.org";
    m.to = {L"bob@example.com"};
    m.displayTo = L"Bob Stone";
    m.messageId = L"<html-only.1@example.org>";
    m.unixTime = 1672648200;
    // No plain body is set here, and the test takes that to mean that PR_BODY must be absent, not
    // just empty.
    m.htmlPart = L"<p>Caf\u00e9 au lait &amp; cr\u00e8me</p>";
    v.push_back(m);

    m = {};
    m.file = "mime-alternative.eml";
    m.subject = L"Both bodies";
    m.senderName = L"Ann Smith";
    m.senderAddress = L"ann@example.com";
    m.to = {L"bob@example.com", L"carol@example.com"};
    m.cc = {L"dan@example.com"};
    // Names are joined with a semicolon, so the comma inside the second name does not make a third
    // recipient. The Cc address below stands in for a display name.
    m.displayTo = L"Bob Stone; Carol, Jr.";
    m.displayCc = L"dan@example.com";
    m.messageId = L"<alt.2@example.com>";
    m.unixTime = 1676415909;
    m.body = L"Plain side: na\u00efve \u20ac5";
    m.htmlPart = L"<b>HTML side</b>: na\u00efve \u20ac5";
    v.push_back(m);

    m = {};
    m.file = "mime-nested.eml";
    m.subject = L"Nested parts with \u00fcmlauts words";
    m.senderName = L"Jos\u00e9 Ruiz";
    m.senderAddress = L"jose@example.net";
    m.to = {L"team@example.net"};
    m.bcc = {L"hidden@example.net"};
    m.displayTo = L"Team";
    m.messageId = L"<nested.3@example.net>";
    m.unixTime = 1685577599;
    m.body = L"Report attached. Se\u00f1or.";
    m.htmlPart = L"<p>Report attached. Se\u00f1or.</p><img src=\"cid:chart@nested\">";
    // Listed in the order the import must give. The first part has a content id but no file name,
    // and the PDF's data is 768 bytes long.
    m.attachments = {{L"", L"image/png", L"chart@nested", Png()},
                     {L"\u20ac budget r\u00e9sum\u00e9.pdf", L"application/pdf", L"", Repeated256(3)},
                     {L"\u30e1\u30e2 f\u00fcr dich.txt", L"text/plain", L"", "remember the milk"}};
    v.push_back(m);

    m = {};
    m.file = "mime-attached-message.eml";
    m.subject = L"Fwd: the original";
    m.senderName = L"Fred";
    m.senderAddress = L"fred@example.com";
    m.to = {L"gina@example.com"};
    m.displayTo = L"Gina";
    m.messageId = L"<outer.4@example.com>";
    m.unixTime = 1688724000;
    m.body = L"See the message below.";
    m.htmlPart = L"See the message below.";
    // The final true marks an embedded message, so the fourth value is its subject.
    m.attachments = {{L"original.eml", L"message/rfc822", L"", "the original", true}};
    v.push_back(m);

    m = {};
    m.file = "mime-inline-images.eml";
    m.subject = L"Pictures inline";
    m.senderName = L"Iris";
    m.senderAddress = L"iris@example.com";
    m.to = {L"jack@example.com"};
    m.displayTo = L"Jack";
    m.messageId = L"<inline.5@example.com>";
    m.unixTime = 1691221500;
    m.htmlPart = L"<img src=\"cid:one@x\"><img src=\"cid:two@x\">";
    m.attachments = {{L"one.png", L"image/png", L"one@x", Png()}, {L"", L"image/gif", L"two@x", Gif()}};
    v.push_back(m);

    m = {};
    m.file = "mime-body-only.eml";
    m.body = L"A file without a header block: only this text.\r\nSecond line.";
    // Only the first line is looked for, so the match does not depend on how the line break
    // appears in the HTML.
    m.htmlPart = L"A file without a header block: only this text.";
    v.push_back(m);
    return v;
  }();
  return all;
}

std::wstring FixturePath(const std::string& file) {
  return win::FromUtf8(std::string(PELMARK_TESTDATA_DIR) + "/eml/" + file);
}

std::wstring Text(const std::vector<mapi::PropValue>& props, uint32_t tag) {
  const mapi::PropValue* p = mapi::FindProperty(props, tag);
  return p ? p->text : std::wstring();
}

bool Has(const std::vector<mapi::PropValue>& props, uint32_t tag) {
  return mapi::FindProperty(props, tag) != nullptr;
}

// Falls back to HTML made from the plain body, and to an empty string when there is neither.
// Without a code page property the decoder is given 0.
std::wstring HtmlText(const mapi::MsgContent& m) {
  const mapi::PropValue* html = mapi::FindProperty(m.props, mapi::PR_HTML);
  const mapi::PropValue* cpid = mapi::FindProperty(m.props, mapi::PR_INTERNET_CPID);
  const mapi::PropValue* body = mapi::FindProperty(m.props, mapi::PR_BODY);
  if (!html) return body ? mapi::HtmlFromPlainText(body->text) : std::wstring();
  return mapi::DecodeHtmlBody(html->bytes, cpid ? static_cast<int32_t>(cpid->number) : 0);
}

std::vector<std::wstring> Recipients(const mapi::MsgContent& m, int type) {
  std::vector<std::wstring> out;
  for (const auto& r : m.recipients) {
    const mapi::PropValue* t = mapi::FindProperty(r, mapi::PR_RECIPIENT_TYPE);
    // A recipient without a type is left out, while one without an SMTP address still adds an
    // empty string, so a comparison shows the gap.
    if (t && t->number == type) out.push_back(Text(r, mapi::PR_SMTP_ADDRESS));
  }
  return out;
}

// Turns each CR LF pair into LF and then trims the end of the whole text; blanks at the end of
// inner lines stay.
std::wstring Normalised(const std::wstring& text) {
  std::wstring out = win::Replaced(text, L"\r\n", L"\n");
  return win::TrimRight(out);
}

// Runs through the shell, so callers must quote paths. Only standard output is caught, which is
// why callers add 2>&1. The exit status is dropped: callers have to judge by the text, which is
// empty when the pipe could not be opened.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace fixtures
