/*
 * Feeds messages to the importer as bytes or as files and checks the properties, recipients and
 * attachments that come out. The cases run from a full mixed message through encoded words,
 * missing blank lines and broken input to very large, deeply nested and unreadable files. Two
 * tests go on to write a message file, which is then read by the layout reader or converted back
 * by msgconvert. Temporary names contain the process ID, and the tests remove what they create.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "MsgLayoutReader.h"
#include "mapi/msgfile/Rfc822Import.h"
#include "win/Text.h"

namespace fs = std::filesystem;
using namespace mapi;

namespace {

// The marker keeps a missing property apart from an empty one; tests that expect an empty text
// thereby also demand that the property exists.
std::wstring Text(const MsgContent& m, uint32_t tag) {
  const PropValue* p = FindProperty(m.props, tag);
  return p ? p->text : L"<none>";
}

// HTML is held as bytes in its own charset, not as text, so callers decode it before comparing.
std::string Html(const MsgContent& m) {
  const PropValue* p = FindProperty(m.props, mapi::PR_HTML);
  return p ? p->bytes : "";
}

// Shared by the first and the last test. The outer multipart holds the body, itself a choice of
// plain text and HTML, and then four attachments, which the tests address by position: a file with
// an RFC 2231 name, a text file with an encoded-word name, an inline image and an attached
// message. There are four recipients: two To, one Cc and one Bcc.
const char kMixed[] =
    "From: =?UTF-8?B?SsO2cmc=?= <jorg@example.com>\r\n"
    "To: Bob <bob@example.com>, carol@example.com\r\n"
    "Cc: Dan <dan@example.com>\r\n"
    "Bcc: eve@example.com\r\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= from here\r\n"
    "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
    "Message-ID: <m1@example.com>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
    "\r\n"
    "--b2\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Hello <plain> \xc3\xa9\r\n"
    "--b2\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Hello html</p>\r\n"
    "--b2--\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQF\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; name=\"=?UTF-8?B?bm90ZXMudHh0?=\"\r\n"
    "Content-Disposition: attachment; filename=\"=?UTF-8?B?bm90ZXMudHh0?=\"\r\n"
    "\r\n"
    "notes\r\n"
    "--b1\r\n"
    "Content-Type: image/png; name=\"logo.png\"\r\n"
    "Content-Disposition: inline; filename=\"logo.png\"\r\n"
    "Content-ID: <logo@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw==\r\n"
    "--b1\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: Inner one\r\n"
    "From: in@example.com\r\n"
    "\r\n"
    "inner text\r\n"
    "--b1--\r\n";

}  // namespace

TEST(Rfc822Import, MixedMessageGivesEveryProperty) {
  MsgContent m;
  ImportRfc822Bytes(kMixed, m);
  EXPECT_EQ(Text(m, mapi::PR_MESSAGE_CLASS), L"IPM.Note");
  EXPECT_EQ(Text(m, mapi::PR_SUBJECT), L"Gr\u00fc\u00dfe from here");
  EXPECT_EQ(Text(m, mapi::PR_SENDER_NAME), L"J\u00f6rg");
  EXPECT_EQ(Text(m, mapi::PR_SENDER_EMAIL_ADDRESS), L"jorg@example.com");
  // A display list takes the name where there is one and the address otherwise, joined by "; ".
  EXPECT_EQ(Text(m, mapi::PR_DISPLAY_TO), L"Bob; carol@example.com");
  EXPECT_EQ(Text(m, mapi::PR_DISPLAY_CC), L"Dan");
  EXPECT_EQ(Text(m, mapi::PR_DISPLAY_BCC), L"eve@example.com");
  ASSERT_EQ(m.recipients.size(), 4u);
  // Recipients come in the order To, Cc, Bcc, so the fourth is the Bcc one, whose type is 3.
  EXPECT_EQ(FindProperty(m.recipients[3], mapi::PR_RECIPIENT_TYPE)->number, 3);
  EXPECT_EQ(Text(m, mapi::PR_INTERNET_MESSAGE_ID), L"<m1@example.com>");
  // 1700000000 is the Unix time of the Date header, 14 November 2023 22:13:20 UTC.
  EXPECT_EQ(FindProperty(m.props, mapi::PR_CLIENT_SUBMIT_TIME)->number, FileTimeFromUnix(1700000000));
  EXPECT_NE(Text(m, mapi::PR_TRANSPORT_MESSAGE_HEADERS).find(L"Message-ID: <m1@example.com>"), std::wstring::npos);
  EXPECT_EQ(win::Trim(Text(m, mapi::PR_BODY)), L"Hello <plain> \u00e9");
  EXPECT_EQ(win::Trim(win::FromUtf8(Html(m))), L"<p>Hello html</p>");

  ASSERT_EQ(m.attachments.size(), 4u);
  const auto& pdf = m.attachments[0].props;
  EXPECT_EQ(FindProperty(pdf, mapi::PR_ATTACH_LONG_FILENAME)->text, L"r\u00e9sum\u00e9.pdf");
  // The data starts with a zero byte, so the length must be given; without it the expected string
  // would be empty.
  EXPECT_EQ(FindProperty(pdf, mapi::PR_ATTACH_DATA_BIN)->bytes, std::string("\0\1\2\3\4\5", 6));
  EXPECT_EQ(FindProperty(pdf, mapi::PR_ATTACH_MIME_TAG)->text, L"application/octet-stream");
  EXPECT_EQ(FindProperty(m.attachments[1].props, mapi::PR_ATTACH_LONG_FILENAME)->text, L"notes.txt");
  // The Content-ID loses its angle brackets, while the Message-ID above keeps them.
  EXPECT_EQ(FindProperty(m.attachments[2].props, mapi::PR_ATTACH_CONTENT_ID)->text, L"logo@x");
  ASSERT_TRUE(m.attachments[3].embedded);
  EXPECT_EQ(FindProperty(m.attachments[3].props, mapi::PR_ATTACH_METHOD)->number, kAttachEmbeddedMsg);
  EXPECT_EQ(Text(*m.attachments[3].embedded, mapi::PR_SUBJECT), L"Inner one");
  EXPECT_NE(FindProperty(m.props, mapi::PR_MESSAGE_FLAGS)->number & kMsgFlagHasAttach, 0);
}

// The message class follows from the top content type: a signed multipart and a delivery report
// get classes of their own, and the rest are ordinary notes. Empty input and input without headers
// must also yield a note and not fail.
TEST(Rfc822Import, ClassesAndLenientInput) {
  struct Case {
    std::string source;
    std::wstring messageClass;
    std::wstring subject;
  };
  const Case cases[] = {
      {"Subject: plain\r\n\r\nbody", L"IPM.Note", L"plain"},
      {"Subject: s\r\nContent-Type: multipart/signed; boundary=x\r\n\r\n--x\r\n\r\na\r\n--x--\r\n",
       L"IPM.Note.SMIME.MultipartSigned", L"s"},
      {"Subject: r\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=x\r\n\r\n--x\r\n\r\na\r\n--x--\r\n",
       L"REPORT.IPM.Note.NDR", L"r"},
      {"", L"IPM.Note", L"<none>"},
      {"\x01\x02 garbage without headers", L"IPM.Note", L"<none>"},
  };
  for (const auto& c : cases) {
    MsgContent m;
    ImportRfc822Bytes(c.source, m);
    EXPECT_EQ(Text(m, mapi::PR_MESSAGE_CLASS), c.messageClass) << c.source;
    std::wstring subject = Text(m, mapi::PR_SUBJECT);
    // Where no subject is expected, a missing property and an empty one are both accepted.
    EXPECT_TRUE(subject == c.subject || (c.subject == L"<none>" && subject.empty())) << c.source;
  }
}

// A plain-text message keeps its text once, in the import as in its message file;
// the HTML form a reader asks for is made from the text, escaped.
TEST(Rfc822Import, PlainTextIsKeptOnceAndItsHtmlMadeOnRequest) {
  MsgContent m;
  ImportRfc822Bytes("Subject: x\r\nContent-Type: text/plain\r\n\r\na < b & \"c\"\r\n", m);
  EXPECT_FALSE(FindProperty(m.props, mapi::PR_HTML));
  std::wstring html = HtmlFromPlainText(Text(m, mapi::PR_BODY));
  EXPECT_NE(html.find(L"a &lt; b &amp; &quot;c&quot;"), std::wstring::npos) << win::ToUtf8(html);
  // Its lines wrap in a reader's window: no scrolling to the side.
  EXPECT_NE(html.find(L"<pre style=\"white-space: pre-wrap\">"), std::wstring::npos) << win::ToUtf8(html);

  fs::path file = fs::temp_directory_path() / ("rfc822-plain-" + std::to_string(::getpid()) + ".msg");
  std::wstring error;
  ASSERT_TRUE(WriteMsgFile(file.wstring(), m, {}, true, error));
  layout::File read;
  std::vector<std::string> problems;
  ASSERT_TRUE(layout::ReadMsgLayout(file.string(), read, problems));
  fs::remove(file);
  // This tag is the body text in its Unicode form, as the file was written with the Unicode flag
  // set. The HTML stream must be absent, so the text is not stored twice.
  EXPECT_TRUE(read.message.Value(0x1000001F));
  EXPECT_FALSE(read.message.Value(mapi::PR_HTML));
}

// White space between two neighbouring encoded words is dropped, even across a folded line, but it
// stays between a word and plain text. A character may also be split over two words: "caf=C3" and
// "=A9_noir" give the é only when their bytes are joined before decoding. Charset names match in
// either case, and words in different charsets are decoded apart.
TEST(Rfc822Import, AdjacentEncodedWordsDecodeWhole) {
  struct Case {
    std::string encoded;
    std::wstring text;
  };
  const Case cases[] = {
      {"=?utf-8?B?TWFpbCDwn5OnIGY=?= =?utf-8?B?w7w=?=", L"Mail \U0001F4E7 f\u00fc"},
      {"=?windows-1251?B?xO7h8PvpIA==?=\r\n =?windows-1251?B?5OXt/A==?=",
       L"\u0414\u043e\u0431\u0440\u044b\u0439 \u0434\u0435\u043d\u044c"},
      {"=?UTF-8?B?0JTQvtCz0L7Qsg==?= =?utf-8?b?0L7RgC5wZGY=?=", L"\u0414\u043e\u0433\u043e\u0432\u043e\u0440.pdf"},
      {"=?utf-8?B?ZsM=?= =?utf-8?B?vA==?=", L"f\u00fc"},
      {"=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9_noir?=", L"caf\u00e9 noir"},
      {"=?koi8-r?Q?=F0=D2=C9?= =?KOI8-R?Q?=D7=C5=D4?=", L"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"=?iso-8859-1?Q?Gr=FC?= =?utf-8?B?w58=?= =?iso-8859-1?q?e?=", L"Gr\u00fc\u00dfe"},
      {"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?= =?iso-2022-jp?B?GyRCOGwbKEI=?=", L"\u65e5\u672c\u8a9e"},
      {"=?shift_jis?B?k/qWew==?= =?shift_jis?B?jOo=?=", L"\u65e5\u672c\u8a9e"},
      {"Mr =?utf-8?B?w7w=?= and =?utf-8?Q?x?= end", L"Mr \u00fc and x end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    // The same encoded text stands in five places: sender, recipient, subject, the name parameter
    // of one part and the filename parameter of another. The second recipient shows that the
    // decoded name does not swallow the address after the comma.
    std::string source = "From: " + c.encoded + " <a@example.com>\r\n"
                         "To: " + c.encoded + " <b@example.com>, c@example.com\r\n"
                         "Subject: " + c.encoded + "\r\n"
                         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                         "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                         "--b\r\nContent-Type: application/octet-stream; name=\"" + c.encoded + "\"\r\n\r\nx\r\n"
                         "--b\r\nContent-Type: application/pdf\r\n"
                         "Content-Disposition: attachment; filename=\"" + c.encoded + "\"\r\n\r\ny\r\n"
                         "--b--\r\n";
    MsgContent m;
    ImportRfc822Bytes(source, m);
    EXPECT_EQ(Text(m, mapi::PR_SUBJECT), c.text);
    EXPECT_EQ(Text(m, mapi::PR_SENDER_NAME), c.text);
    EXPECT_EQ(Text(m, mapi::PR_DISPLAY_TO), c.text + L"; c@example.com");
    ASSERT_EQ(m.recipients.size(), 2u);
    EXPECT_EQ(FindProperty(m.recipients[0], mapi::PR_DISPLAY_NAME)->text, c.text);
    // The part that has only a name parameter and no disposition counts as an attachment too.
    ASSERT_EQ(m.attachments.size(), 2u);
    for (const MsgAttachment& a : m.attachments) {
      const PropValue* name = FindProperty(a.props, mapi::PR_ATTACH_LONG_FILENAME);
      ASSERT_TRUE(name);
      EXPECT_EQ(name->text, c.text);
    }
  }
}

// Text that no blank line parts from the header lines is the body, as is a whole
// file without header lines; from a file as from bytes, and the file's bytes
// come back whole as its source.
TEST(Rfc822Import, TextWithoutABlankLineIsTheBody) {
  // The third case uses bare line feeds and a folded To line: the indented line continues the
  // header and adds a recipient, and the first line that is no header begins the body. In the last
  // case the headers run to the end and the body is empty but present.
  struct Case {
    std::string source;
    std::wstring subject, body;
    size_t recipients;
  };
  const Case cases[] = {
      {"Just some text\r\nmore text\r\n", L"", L"Just some text\r\nmore text", 0},
      {"Subject: x\r\nbody text without blank line\r\nmore\r\n", L"x", L"body text without blank line\r\nmore", 0},
      {"Subject: y\nTo: b@example.com,\n  c@example.com\nHello there, a body\n", L"y", L"Hello there, a body", 2},
      {"Subject: z\r\nTo: b@example.com\r\n", L"z", L"", 1},
  };
  fs::path file = fs::temp_directory_path() / ("rfc822-body-" + std::to_string(::getpid()) + ".eml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the import opens it. Truncating removes the text of the case before.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.source;
    MsgContent fromBytes, fromFile;
    std::wstring error;
    ImportRfc822Bytes(c.source, fromBytes);
    std::shared_ptr<const std::string> source;
    ASSERT_TRUE(ImportRfc822File(file.wstring(), fromFile, error, &source));
    ASSERT_TRUE(source);
    EXPECT_EQ(*source, c.source);
    for (const MsgContent* m : {&fromBytes, &fromFile}) {
      EXPECT_EQ(Text(*m, mapi::PR_SUBJECT), c.subject);
      EXPECT_EQ(win::TrimRight(Text(*m, mapi::PR_BODY)), c.body);
      EXPECT_EQ(m->recipients.size(), c.recipients);
    }
  }
  // Leaves the file empty. The import must still succeed and hand back a source, one of length
  // zero and not a null pointer.
  std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
  MsgContent empty;
  std::shared_ptr<const std::string> source;
  std::wstring error;
  ASSERT_TRUE(ImportRfc822File(file.wstring(), empty, error, &source));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->empty());
  fs::remove(file);
}

// The file is read as a stream: a message larger than GLib's 32-bit buffers
// (here a sparse file, with four GB of nothing inside an attachment) imports whole.
TEST(Rfc822Import, FileLargerThanFourGigabytesIsReadAsAStream) {
  fs::path file = fs::temp_directory_path() / ("rfc822-large-" + std::to_string(::getpid()) + ".eml");
  // The attachment's Base64 is cut in two around the gap. Each piece is a complete group of four
  // characters, and the decoded halves must join to "ABCDEF".
  const std::string head =
      "Subject: large\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsmall body\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=gap.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "QUJD\r\n";
  std::ofstream(file, std::ios::binary) << head;
  // The gap is 4 GiB plus 16 MiB, or 4311744512 bytes, which is more than a 32-bit length can
  // express. The head is added because resize_file takes the new total size.
  const uintmax_t size = head.size() + (uintmax_t(1) << 32) + (uintmax_t(1) << 24);
  fs::resize_file(file, size);  // zero bytes, which Base64 skips
  std::ofstream(file, std::ios::binary | std::ios::app) << "\r\nREVG\r\n--b--\r\n";
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // st_blocks counts units of 512 bytes. If more than 1 GiB is really allocated, the file system
  // has filled the gap with stored zeros, and the test is skipped.
  if (uintmax_t(info.st_blocks) * 512 > (uintmax_t(1) << 30)) {
    fs::remove(file);
    GTEST_SKIP() << "the temporary folder holds no sparse files";
  }
  MsgContent m;
  std::wstring error;
  // EXPECT and not ASSERT, so that a failed import still reaches the removal of the file.
  EXPECT_TRUE(ImportRfc822File(file.wstring(), m, error)) << win::ToUtf8(error);
  fs::remove(file);
  EXPECT_EQ(Text(m, mapi::PR_SUBJECT), L"large");
  EXPECT_EQ(win::TrimRight(Text(m, mapi::PR_BODY)), L"small body");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(FindProperty(m.attachments[0].props, mapi::PR_ATTACH_DATA_BIN)->bytes, "ABCDEF");
}

// Bytes held by a message and everything attached to it, at every level.
size_t HeldBytes(const MsgContent& m) {
  size_t n = 0;
  auto add = [&](const std::vector<PropValue>& props) {
    for (const PropValue& p : props) n += p.bytes.size() + p.text.size() * sizeof(wchar_t);
  };
  add(m.props);
  for (const auto& r : m.recipients) add(r);
  for (const MsgAttachment& a : m.attachments) {
    add(a.props);
    if (a.embedded) n += HeldBytes(*a.embedded);
  }
  return n;
}

// Messages attached inside each other are held once, not once per level: memory
// stays in proportion to the file, whether the file is imported or a store's
// attached message is parsed again for a message file.
TEST(Rfc822Import, NestedMessagesAreHeldOnce) {
  const int depth = 300;
  std::string message = "Subject: level 300\r\n\r\ninnermost\r\n";
  // Builds from the inside out: the text starts as level 300 and is wrapped 299 times, ending with
  // level 1 outside. Each level has its own boundary, so that an inner end line does not close an
  // outer part.
  for (int i = depth - 1; i >= 1; --i) {
    std::string b = "b" + std::to_string(i);
    message = "Subject: level " + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=" + b +
              "\r\n\r\n--" + b + "\r\nContent-Type: text/plain\r\n\r\ntext " + std::to_string(i) + "\r\n--" + b +
              "\r\nContent-Type: message/rfc822\r\n\r\n" + message + "\r\n--" + b + "--\r\n";
  }
  MsgContent m;
  ImportRfc822Bytes(message, m);
  MsgContent stored;  // what a store keeps: the outer attachment's properties only
  stored.props = m.props;
  // Leaves out the parsed inner message, so ExpandEmbeddedMessages has to rebuild the whole chain
  // from the bytes in the outer attachment's properties.
  for (const MsgAttachment& a : m.attachments) stored.attachments.push_back({a.props, nullptr});
  ExpandEmbeddedMessages(stored);
  for (const MsgContent* tree : {&m, &stored}) {
    const MsgContent* level = tree;
    // The outer message is level 1, so 299 steps down give 300. The first attachment is the inner
    // message, as the text part before it became the body.
    int levels = 1;
    while (!level->attachments.empty() && level->attachments[0].embedded) {
      level = level->attachments[0].embedded.get();
      ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(Text(*level, mapi::PR_SUBJECT), L"level 300");
    // If each level kept the bytes of all the levels inside it, the total would be near 150 times
    // the source, half the depth. The limit of 8 is far below that but leaves room for wide text.
    EXPECT_LT(HeldBytes(*tree), 8 * message.size());
  }
  // Level 2 is nearly the whole source, so its bytes must come to more than half of it.
  EXPECT_GT(FindProperty(m.attachments[0].props, mapi::PR_ATTACH_DATA_BIN)->bytes.size(), message.size() / 2)
      << "the outer attached message keeps its bytes for a store";
}

TEST(Rfc822Import, MissingOrUnreadableFileFailsWithText) {
  std::wstring folder = win::FromUtf8(fs::temp_directory_path().string());
  fs::path dir = fs::temp_directory_path() / ("rfc822-fifo-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe.eml").c_str(), 0600), 0);
  // A shared_ptr calls its deleter even for a null pointer, unlike unique_ptr. The folder with the
  // pipe is therefore removed on each way out, an early return from an ASSERT included.
  std::shared_ptr<void> cleanup(nullptr, [&](void*) { fs::remove_all(dir); });
  const std::wstring fifo = win::FromUtf8((dir / "pipe.eml").string());
  struct Case {
    std::wstring path, error;
  };
  // The missing file fails at the open. A folder, a pipe and a device exist but must be refused
  // with the text of a read error.
  const Case cases[] = {
      {L"/nonexistent/a.eml", L"Cannot open the file /nonexistent/a.eml: The system cannot find the file specified."},
      {folder, L"Cannot read the file " + folder + L": Access is denied."},
      {fifo, L"Cannot read the file " + fifo + L": Access is denied."},
      {L"/dev/null", L"Cannot read the file /dev/null: Access is denied."},
  };
  for (const Case& c : cases) {
    MsgContent m;
    std::wstring error;
    // Starts as true, so the check below passes only if the import really returned false.
    bool imported = true;
    // A pipe must not hold the caller: were it waited on, a writer that comes
    // and goes frees the open and the test fails instead of hanging.
    auto done = std::async(std::launch::async, [&] { imported = ImportRfc822File(c.path, m, error); });
    bool blocked = done.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    // imported, error and m belong to this round and are written by the other thread, so the loop
    // may not end before that thread has finished.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      // A non-blocking open for writing fails at once while nobody has the pipe open for reading.
      // It succeeds when the import is waiting there; that frees the import's open, and the close
      // then gives it the end of the data.
      int writer = ::open(win::ToUtf8(fifo).c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(blocked) << win::ToUtf8(c.path);
    EXPECT_FALSE(imported) << win::ToUtf8(c.path);
    EXPECT_EQ(error, c.error);
  }
}

TEST(Rfc822Import, ImportedMessageSurvivesTheMsgRoundTrip) {
  fs::path dir = fs::temp_directory_path() / ("rfc822-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path eml = dir / "in.eml";
  std::ofstream(eml, std::ios::binary) << kMixed;
  MsgContent m;
  std::wstring error;
  ASSERT_TRUE(ImportRfc822File(eml.wstring(), m, error));
  ASSERT_TRUE(WriteMsgFile((dir / "out.msg").wstring(), m, {}, true, error)) << win::ToUtf8(error);
  fs::create_directories(dir / "x");
  // msgconvert writes its result to the current folder under the input's name, so it runs in the
  // subfolder x and out.eml is read from there.
  std::string cmd = "cd '" + (dir / "x").string() + "' && msgconvert ../out.msg >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "x" / "out.eml", std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MsgContent again;
  ImportRfc822Bytes(back, again);
  EXPECT_EQ(Text(again, mapi::PR_SUBJECT), Text(m, mapi::PR_SUBJECT));
  EXPECT_EQ(Text(again, mapi::PR_SENDER_EMAIL_ADDRESS), L"jorg@example.com");
  // The attachment is looked up by name, since the converter's order of parts is not taken for
  // granted. The flag makes the test fail if no name matches, when the check of the bytes would
  // never run.
  bool foundPdf = false;
  for (const auto& a : again.attachments) {
    const PropValue* name = FindProperty(a.props, mapi::PR_ATTACH_LONG_FILENAME);
    if (name && name->text == L"r\u00e9sum\u00e9.pdf") {
      foundPdf = true;
      EXPECT_EQ(FindProperty(a.props, mapi::PR_ATTACH_DATA_BIN)->bytes, std::string("\0\1\2\3\4\5", 6));
    }
  }
  EXPECT_TRUE(foundPdf) << back;
  fs::remove_all(dir);
}
