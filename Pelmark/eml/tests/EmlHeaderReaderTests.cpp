/*
 * Checks the header reader from single header blocks up to files of several megabytes. Small
 * tables fix the rules for fields, dates and attachment names, and the large files place fields,
 * folds and zero bytes on the edges where one read ends and the next begins. Where a literal
 * result would be hard to write down, the same bytes go through ReferenceReader and both sets of
 * fields must agree. Other tests cover reuse of one reader, its stop state, memory growth and
 * several threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "NoBlock.h"
#include "EmlTestSupport.h"
#include "eml/EmlHeaderReader.h"
#include "eml/StopState.h"

using namespace emltest;

namespace {

// Holds every field the tests compare except an attachment, and ends with the empty line that
// closes a header. As an array its sizeof also counts the terminating zero, which the size sums
// further down have to add back.
const char kHeader[] =
    "From: Big Sender <big@example.com>\r\n"
    "To: Reader <reader@example.com>\r\n"
    "Subject: A large message\r\n"
    "Date: Thu, 25 Jan 2024 10:00:00 +0000\r\n"
    "Message-ID: <big.1@example.com>\r\n"
    "\r\n";

// Exactly `bytes` bytes of whole body lines that hold no field name.
std::string Filler(size_t bytes, const std::string& lineEnd = "\r\n") {
  // With CR LF this line is 57 bytes. Filler(200) adds it while two more would still fit, so
  // twice, which leaves 86 bytes: 84 times "x" and the line end. The total is therefore exact,
  // which the boundary tests rely on.
  const std::string line = "lorem ipsum dolor sit amet, consectetur adipiscing elit" + lineEnd;
  std::string out;
  while (out.size() + 2 * line.size() <= bytes) out += line;
  // For a request shorter than two lines the loop adds nothing and this is the whole request, so
  // it must be at least as long as the line end or the subtraction below wraps around.
  const size_t rest = bytes - out.size();  // between one and two lines
  out += std::string(rest - lineEnd.size(), 'x') + lineEnd;
  return out;
}

}  // namespace

// The expected dates are written in UTC, while the reader gives local time, so tests that compare
// dates build on UtcTest.
class HeaderReaderFixtures : public UtcTest {};

TEST_F(HeaderReaderFixtures, DecodedFieldsOfEachFixture) {
  struct Case {
    const char* file;
    // Filled in the order From, date, Subject, To, attachments, Message-ID, which is not the order
    // of a usual header. An empty string means that the field was not found.
    HeaderFields fields;
  };
  // The date text is the reader's own form: no blank after the comma, and the time moved to UTC.
  // Quoted names lose their quotes and the blank before the address, but a list of several
  // recipients keeps its very first quote, as in the first row.
  const Case cases[] = {
      {"encoded-utf8.eml",
       {L"Anna M\u00fcller <anna@example.org>", L"Mon,15 Jan 2024 04:30:00", L"caf\u00e9 au lait \u2615",
        L"\"Bob Smith<bob@example.com>Carol Jones<carol@example.com>", L"", L"<utf8.1@example.org>"}},
      {"encoded-latin.eml",
       {L"Fran\u00e7ois Dupr\u00e9 <fd@example.fr>", L"Tue,16 Jan 2024 13:30:00",
        L"Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144", L"Pawe\u0142 <pawel@example.pl>", L"",
        L"<latin.1@example.fr>"}},
      {"encoded-cyrillic.eml",
       {L"\u0418\u0432\u0430\u043d <ivan@example.ru>", L"Wed,17 Jan 2024 09:00:00",
        L"\u041f\u0440\u0438\u0432\u0435\u0442", L"\u041f\u0451\u0442\u0440 <petr@example.ru>", L"",
        L"<cyr.1@example.ru>"}},
      {"encoded-cjk.eml",
       {L"\u5c71\u7530 <yamada@example.jp>", L"Thu,18 Jan 2024 00:00:00",
        L"\u65e5\u672c\u8a9e\u306e\u4ef6\u540d", L"\u738b <wang@example.cn>", L"", L"<cjk.1@example.jp>"}},
      {"folded.eml",
       {L"Folder <f@example.com>", L"Fri,19 Jan 2024 10:00:00", L"HelloWorld",
        L"\"Ann<ann@example.com>Ben<ben@example.com>", L"", L"<folded.1@example.com>"}},
      {"duplicates.eml",
       {L"First <first@example.com>", L"Sat,20 Jan 2024 10:00:00", L"First subject", L"one@example.com", L"",
        L"<dup.1@example.com>"}},
      {"from-without-to.eml",
       {L"Lonely <lonely@example.com>", L"Sat,20 Jan 2024 10:00:00", L"Nobody in To", L"", L"", L""}},
      {"forwarded-to.eml",
       {L"Fwd <fwd@example.com>", L"Sat,20 Jan 2024 10:00:00", L"Fw: old news", L"Quoted <quoted@example.com>",
        L"", L""}},
      {"sender-without-from.eml",
       {L"List Robot<robot@example.com>", L"Sun,21 Jan 2024 10:00:00", L"Sent by the list", L"list@example.com",
        L"", L""}},
      {"date-named-zone.eml",
       {L"a@example.com", L"Mon,22 Jan 2024 15:00:00", L"Named zone", L"b@example.com", L"", L""}},
      {"date-malformed.eml", {L"a@example.com", L"sometime next week", L"Bad date", L"b@example.com", L"", L""}},
      {"lf-only.eml",
       {L"Unix <unix@example.com>", L"Tue,23 Jan 2024 09:00:00", L"Line feedsonly", L"lf@example.com", L"",
        L"<lf.1@example.com>"}},
      {"no-header.eml", {}},
      {"first-line-disposition.eml", {L"", L"", L"Starts with a disposition", L"", L"", L""}},
      // Inline parts and RFC 2231 names give no entry; a name seen twice counts once.
      {"attachments.eml",
       {L"Files <files@example.com>", L"Wed,24 Jan 2024 10:00:00", L"Attachments", L"you@example.com",
        L"plain.pdf <;> Quoted Name.docx <;> \u00dcbersicht.xlsx", L"<att.1@example.com>"}},
  };
  // A new reader for each file, so that no field or kept value of one fixture can help the next
  // one pass.
  for (const auto& c : cases) {
    CEmlHeaderReader reader;
    const std::wstring path = win::FromUtf8(TestDataPath(c.file));
    reader.ReadEmlHeaders(path);
    EXPECT_EQ(FieldsOf(reader), c.fields) << c.file;
    EXPECT_EQ(reader.GetLastPath(), path);
  }
}

// Values kept from earlier files come back only for the same line in the same
// field: a reader that has read the other files gives each its own fields.
TEST_F(HeaderReaderFixtures, ValuesKeptFromEarlierFilesMatchAFreshRead) {
  // The folder has to outlive the loops below, as the paths collected here are read again in the
  // second round.
  ScratchFolder folder;
  std::vector<std::wstring> paths;
  for (const char* name : {"encoded-utf8.eml", "encoded-latin.eml", "folded.eml", "sender-without-from.eml",
                           "attachments.eml"})
    paths.push_back(win::FromUtf8(TestDataPath(name)));
  // The same values under other names and in other cases, and a Sender that holds a From.
  const std::string messages[] = {
      "Sender: Robot <r@x> from: list\r\nTo: Robot <r@x>\r\nSubject: =?utf-8?Q?caf=C3=A9?=\r\n\r\n",
      "From: Robot <r@x>\r\nTO: Robot <r@x>\r\nsubject: =?utf-8?Q?caf=C3=A9?=\r\n\r\n",
      "Sender: Robot <r@x> from: list\r\nFrom: =?utf-8?Q?caf=C3=A9?=\r\n\r\n",
      "To: Robot <r@x>\r\nSubject: Robot <r@x>\r\nFrom: \"Robot\" <r@x>\r\n\r\n",
  };
  // Some of these lines have equal values under different names, such as Robot <r@x> in From, To
  // and Subject. A value looked up by its text alone would come back in the wrong field's form.
  for (const std::string& message : messages)
    paths.push_back(folder.Write(std::to_string(paths.size()) + ".eml", message));
  // More lines than the reader keeps, all of one length: slots are shared.
  for (int i = 100; i < 300; ++i) {
    // Numbers from 100 to 299 have three digits each, so all the From lines have one length and so
    // have all the Subject lines. The file names also stay clear of the messages above, which are
    // numbered from 5.
    const std::string n = std::to_string(i);
    paths.push_back(folder.Write(n + ".eml", "From: P" + n + " <p@x>\r\nSubject: S" + n + "\r\n\r\n"));
  }
  CEmlHeaderReader shared;
  // In the first round the shared reader meets each file for the first time. By the second it has
  // read all of them, so values may come from what it kept or may have been pushed out since; both
  // must match the fresh reader.
  for (int round = 0; round < 2; ++round) {
    for (const auto& path : paths) {
      CEmlHeaderReader fresh;
      fresh.ReadEmlHeaders(path);
      shared.ReadEmlHeaders(path);
      EXPECT_EQ(FieldsOf(shared), FieldsOf(fresh)) << win::ToUtf8(path) << ", round " << round;
    }
  }
}

TEST_F(HeaderReaderFixtures, DateValueAndItsAbsence) {
  CEmlHeaderReader reader;
  reader.ReadEmlHeaders(win::FromUtf8(TestDataPath("encoded-utf8.eml")));
  EXPECT_TRUE(reader.IsDateSet());
  EXPECT_EQ(reader.GetDate().Format(L"%Y-%m-%d %H:%M:%S"), L"2024-01-15 04:30:00");

  // Taken before the read, so a date set by that read cannot be earlier. The date of the previous
  // message, in January 2024, would fail the comparison, which shows that it does not linger when
  // the new date cannot be read.
  const win::DateTime before = win::DateTime::Now();
  reader.ReadEmlHeaders(win::FromUtf8(TestDataPath("date-malformed.eml")));
  EXPECT_FALSE(reader.IsDateSet());
  EXPECT_GE(reader.GetDate().GetSeconds(), before.GetSeconds());  // the time of the reset
}

TEST_F(HeaderReaderFixtures, PresetAndMissingFile) {
  CEmlHeaderReader reader;
  // The preset becomes the first entry of the attachment list and is used up by one read: the
  // getter is empty afterwards, and the next read needs it set again.
  reader.SetAttachmentsPreset(L"temp");
  reader.ReadEmlHeaders(win::FromUtf8(TestDataPath("attachments.eml")));
  EXPECT_EQ(reader.GetAttachments(), L"temp <;> plain.pdf <;> Quoted Name.docx <;> \u00dcbersicht.xlsx");
  EXPECT_EQ(reader.GetAttachmentsPreset(), L"");

  reader.SetAttachmentsPreset(L"temp");
  // The reader still holds the fields and path of attachments.eml here. A file that cannot be
  // opened must clear them all, yet it still moves the preset into the attachment list and uses it
  // up.
  reader.ReadEmlHeaders(L"/nonexistent/folder/missing.eml");
  EXPECT_EQ(FieldsOf(reader), (HeaderFields{L"", L"", L"", L"", L"temp", L""}));
  EXPECT_EQ(reader.GetLastPath(), L"");
  EXPECT_EQ(reader.GetAttachmentsPreset(), L"");

  ScratchFolder folder;
  // An empty file can be opened, and no preset is left by now, so all six fields come back empty,
  // with nothing of the earlier "temp".
  reader.ReadEmlHeaders(folder.Write("empty.eml", ""));
  EXPECT_EQ(FieldsOf(reader), HeaderFields{});
}

TEST_F(HeaderReaderFixtures, DateHeaderTable) {
  struct Case {
    const wchar_t* value;
    const wchar_t* text;
    bool set;
  };
  // The offset is subtracted to reach UTC: 10:00 at +0530 becomes 04:30, and 23:30 at -0100
  // becomes 00:30 on the next day, with weekday, month and year moved along. A number after a zone
  // name decides, so GMT-0200 gives 12:00. Text that cannot be read as a date is kept, trimmed,
  // with the date left unset.
  const Case cases[] = {
      {L"Mon, 15 Jan 2024 10:00:00 +0530", L"Mon,15 Jan 2024 04:30:00", true},
      {L"Mon, 15 Jan 2024 10:00:00 -0500", L"Mon,15 Jan 2024 15:00:00", true},
      {L"Mon, 15 Jan 2024 10:00:00 -0500 (EST)", L"Mon,15 Jan 2024 15:00:00", true},
      {L"Mon, 15 Jan 2024 10:00:00 +0000 (UTC)", L"Mon,15 Jan 2024 10:00:00", true},
      {L"Mon, 15 Jan 2024 10:00:00 GMT", L"Mon,15 Jan 2024 10:00:00", true},
      {L"Mon, 15 Jan 2024 10:00:00 PST", L"Mon,15 Jan 2024 18:00:00", true},
      {L"Mon, 15 Jan 2024 10:00:00 GMT-0200", L"Mon,15 Jan 2024 12:00:00", true},
      {L"15 Jan 2024 10:00 +0100", L"Mon,15 Jan 2024 09:00:00", true},       // no weekday, no seconds
      {L"Sun, 31 Dec 2023 23:30:00 -0100", L"Mon,01 Jan 2024 00:30:00", true},
      {L"Mon, 15 Jan 24 10:00:00 +0000", L"Mon,15 Jan 2024 10:00:00", true},  // two-digit year
      {L"Mon, 15 Jan 2024 10:00:00 +2500", L"Mon,15 Jan 2024 10:00:00", true},  // 25 hours: no offset
      {L"Mon, 15 Jan 2024 10:00:00 +05", L"Mon,15 Jan 2024 05:00:00", true},
      // The last "-" is taken for the zone: an RFC 850 date is not read.
      {L"Sunday, 06-Nov-94 08:49:37 GMT", L"Sunday, 06-Nov-94 08:49:37 GMT", false},
      {L"  garbage  ", L"garbage", false},
      {L"", L"", false},
  };
  for (const auto& c : cases) {
    CEmlHeaderReader reader;
    reader.ParseDateHeader(c.value);
    EXPECT_EQ(reader.GetDateText(), c.text) << c.value;
    EXPECT_EQ(reader.IsDateSet(), c.set) << c.value;
  }
  CEmlHeaderReader reader;  // the first Date wins
  reader.ParseDateHeader(L"Mon, 15 Jan 2024 10:00:00 +0000");
  reader.ParseDateHeader(L"Tue, 16 Jan 2024 10:00:00 +0000");
  EXPECT_EQ(reader.GetDateText(), L"Mon,15 Jan 2024 10:00:00");
}

TEST(HeaderReaderLocalTime, DaylightSavingOfTheDateItself) {
  // The zone is set for the whole process. New York is five hours behind UTC in January and four
  // in July, so noon UTC must give 07:00 and 08:00. Using today's offset for both would get one of
  // them wrong, whatever the season the test runs in.
  setenv("TZ", "America/New_York", 1);
  tzset();
  CEmlHeaderReader winter, summer;
  winter.ParseDateHeader(L"Mon, 15 Jan 2024 12:00:00 +0000");
  summer.ParseDateHeader(L"Mon, 15 Jul 2024 12:00:00 +0000");
  EXPECT_EQ(winter.GetDateText(), L"Mon,15 Jan 2024 07:00:00");
  EXPECT_EQ(summer.GetDateText(), L"Mon,15 Jul 2024 08:00:00");
  // Puts UTC back, as the New York zone would otherwise stay in force for tests that run later in
  // the same process.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(HeaderReaderBlocks, FieldRulesTable) {
  struct Case {
    const char* name;
    const wchar_t* block;
    HeaderFields fields;
  };
  // Each block is a whole header of its own. In the continuation row, the one-letter line " x" is
  // not joined and ends the value, so " there" after it is lost too. In the Sender row, From wins
  // although Sender comes first.
  const Case cases[] = {
      {"empty line ends the last field", L"Subject: Last\r\n\r\n body line\r\n",
       {L"", L"", L"Last", L"", L"", L""}},
      {"To only at a line start", L"Reply-To: r@x\r\nIn-Reply-To: <i@x>\r\nCc: c@x\r\n",
       {L"", L"", L"", L"", L"", L""}},
      {"a bare CR ends lines too", L"Subject: Mac\rTo: m@x\r", {L"", L"", L"Mac", L"m@x", L"", L""}},
      {"field name without its blank", L"Subject:NoBlank\r\nTo:\tx@y\r\n", {}},
      {"empty value is not stored", L"Subject: \r\nFrom: f@x\r\n", {L"f@x", L"", L"", L"", L"", L""}},
      {"short continuation line is not added", L"Subject: Hi\r\n x\r\n there\r\n", {L"", L"", L"Hi", L"", L"", L""}},
      {"quoted recipients", L"From: \"Q\" <q@x>\r\nTo: \"A\" <a@x>, \"B\" <b@x>\r\n",
       {L"Q<q@x>", L"", L"", L"\"A<a@x>B<b@x>", L"", L""}},
      {"Sender only when From is absent", L"Sender: s@x\r\nFrom: f@x\r\n", {L"f@x", L"", L"", L"", L"", L""}},
  };
  for (const auto& c : cases) {
    CEmlHeaderReader reader;
    std::wstring block = c.block;
    // The block is passed by reference and cut down to the text to carry into the next piece. With
    // true it is the last block, so nothing may remain.
    reader.ParseHeaderBlock(block, true);
    EXPECT_EQ(FieldsOf(reader), c.fields) << c.name;
    EXPECT_EQ(block, L"") << c.name;
  }
}

TEST(HeaderReaderBlocks, CarryStartsAtTheLastFieldFound) {
  CEmlHeaderReader reader;
  // The second argument is false, so more text is to follow. The carry begins at "To: ", the last
  // field found, so that a value cut off by the end of the piece can be read again in full.
  std::wstring block = L"X: 1\r\nSubject: S\r\nTo: t@x\r\nbody";
  reader.ParseHeaderBlock(block, false);
  EXPECT_EQ(block, L"To: t@x\r\nbody");
  block = L"X: 1\r\nContent-Disposition: attachment; filename=a.txt\r\nmore";
  // The name is recorded in this same call, before the next text arrives. The carry starts at the
  // last letter of "a.txt", past the field name, so the next call does not meet the same
  // disposition again.
  reader.ParseHeaderBlock(block, false);
  EXPECT_EQ(block, L"t\r\nmore");  // one before the end of the disposition value
  EXPECT_EQ(reader.GetAttachments(), L"a.txt");
  // Without a field there is no place to carry from, and the text is dropped as a whole. This
  // keeps long bodies from piling up in memory.
  block = L"nothing here";
  reader.ParseHeaderBlock(block, false);
  EXPECT_EQ(block, L"");
}

TEST(HeaderReaderBlocks, DecodingPollsTheReadersStopState) {
  CEmlHeaderReader reader;
  // Set before any value is stored, so that decoding is already stopped when it begins. The fields
  // are still stored, only with their encoded words left as they are.
  reader.SetReaderStopState(STOP_STATE_STOP);
  reader.StoreHeaderField(L"Subject: =?utf-8?Q?caf=C3=A9?=");
  reader.AddAttachmentEntry(L"Content-Disposition: attachment; filename=\"=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?=\"");
  EXPECT_EQ(reader.GetSubject(), L"=?utf-8?Q?caf=C3=A9?=");  // stopped: left as written
  EXPECT_EQ(reader.GetAttachments(), L"=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?=");

  // A value left undecoded by the stop is not kept for the next message.
  const wchar_t* const from = L"From: =?utf-8?Q?Ren=C3=A9?= <r@x>";
  // Stored while the reader is still stopped, so both lines have been seen once with an undecoded
  // result. The loop below then stores the very same lines, which would show that result if it had
  // been kept.
  const wchar_t* const to = L"To: =?utf-8?Q?Zo=C3=AB?= <z@x>";
  reader.StoreHeaderField(from);
  reader.StoreHeaderField(to);
  EXPECT_EQ(reader.GetFrom(), L"=?utf-8?Q?Ren=C3=A9?= <r@x>");
  reader.SetReaderStopState(STOP_STATE_RUN);
  for (int message = 0; message < 2; ++message) {  // the second time from the values kept
    // Empties the fields, so that the checks below see what this pass stored. The Subject line was
    // also met in the stopped state above and must now come out decoded.
    reader.Reset();
    reader.StoreHeaderField(from);
    reader.StoreHeaderField(to);
    reader.StoreHeaderField(L"Subject: =?utf-8?Q?caf=C3=A9?=");
    EXPECT_EQ(reader.GetFrom(), L"Ren\u00e9 <r@x>");
    EXPECT_EQ(reader.GetTo(), L"Zo\u00eb <z@x>");
    EXPECT_EQ(reader.GetSubject(), L"caf\u00e9");
  }
}

TEST(HeaderReaderBlocks, AttachmentEntryTable) {
  struct Case {
    const wchar_t* field;
    const wchar_t* attachments;
  };
  // Only an attachment with a plain filename= that is not empty gives an entry. Inline parts in
  // upper or lower case, name= and the filename*= form give none. Parameters after the file name
  // are cut off, and encoded words in it are decoded.
  const Case cases[] = {
      {L"Content-Disposition: attachment; filename=a.pdf", L"a.pdf"},
      {L"Content-Disposition: attachment; filename=\"My File.pdf\"", L"My File.pdf"},
      {L"Content-Disposition: attachment; filename=\"a.pdf\"; size=12; x=\"y\"", L"a.pdf"},
      {L"Content-Disposition: attachment; filename=\"a.pdf\"; creation-date=\"Mon\"", L"a.pdf"},
      {L"Content-Disposition: attachment; filename=\"=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?=\"", L"r\u00e9sum\u00e9.pdf"},
      {L"Content-Disposition: attachment; filename=\"=?utf-8?B?0JTQvtC6LnR4dA==?=\"", L"\u0414\u043e\u043a.txt"},
      {L"Content-Disposition: inline; filename=\"pic.png\"", L""},
      {L"Content-Disposition:   INLINE; filename=\"pic.png\"", L""},
      {L"Content-Disposition: attachment; filename*=utf-8''a%20b.txt", L""},
      {L"Content-Disposition: attachment; name=\"a.pdf\"", L""},
      {L"Content-Disposition: attachment; filename=", L""},
  };
  for (const auto& c : cases) {
    CEmlHeaderReader reader;
    reader.AddAttachmentEntry(c.field);
    EXPECT_EQ(reader.GetAttachments(), c.attachments) << c.field;
  }
  CEmlHeaderReader reader;
  // Names are compared without regard to case and the first spelling stays: a.PDF is taken for
  // A.pdf, so three headers give two entries.
  reader.AddAttachmentEntry(L"Content-Disposition: attachment; filename=A.pdf");
  reader.AddAttachmentEntry(L"Content-Disposition: attachment; filename=b.docx");
  reader.AddAttachmentEntry(L"Content-Disposition: attachment; filename=a.PDF");
  EXPECT_EQ(reader.GetAttachments(), L"A.pdf <;> b.docx");
}

class HeaderReaderLargeFiles : public UtcTest {};

TEST_F(HeaderReaderLargeFiles, SeveralMegabytesWithoutAttachment) {
  ScratchFolder folder;
  // Six pieces of 0x100000 bytes and part of a seventh. With no attachment to find, the body gives
  // the reader text to carry on from again and again, so a carry that grew with the file would
  // break the limit below.
  const std::string bytes = std::string(kHeader) + Filler(6 * 0x100000 + 12345);
  const std::wstring path = folder.Write("large.eml", bytes);
  ProbeReader reader;
  reader.ReadEmlHeaders(path);
  const HeaderFields expected{L"Big Sender <big@example.com>", L"Thu,25 Jan 2024 10:00:00", L"A large message",
                              L"Reader <reader@example.com>", L"", L"<big.1@example.com>"};
  EXPECT_EQ(FieldsOf(reader), expected);
  // The text carried between pieces stays within about two pieces.
  EXPECT_LT(reader.LargestCarry(), 2u * 0x100000);
  // The reference has to give the literal fields as well, which ties it to a known result before
  // other tests use it as the measure.
  ReferenceReader reference;
  EXPECT_EQ(reference.Read(bytes), expected);
}

TEST_F(HeaderReaderLargeFiles, PresetEndsTheReadOnceTheHeaderIsFound) {
  ScratchFolder folder;
  // The filler is one and a half pieces long, so the attachment lies in the second piece while all
  // the other fields are in the first.
  const std::wstring path = folder.Write(
      "later.eml", std::string(kHeader) + Filler(0x180000) + "Content-Disposition: attachment; filename=late.zip\r\n");
  CEmlHeaderReader reader;
  reader.ReadEmlHeaders(path);
  EXPECT_EQ(reader.GetAttachments(), L"late.zip");
  // With the preset in place the attachment list is already filled, and the first piece supplies
  // the rest. The read ends there, so late.zip is not listed this time, though the file is the
  // same.
  reader.SetAttachmentsPreset(L"temp");
  reader.ReadEmlHeaders(path);
  EXPECT_EQ(reader.GetAttachments(), L"temp");
  EXPECT_EQ(reader.GetTo(), L"Reader <reader@example.com>");
}

TEST_F(HeaderReaderLargeFiles, AttachmentHeaderAcrossThePieceBoundary) {
  const std::string disposition = "Content-Disposition: attachment; filename=\"split-report.pdf\"\r\n";
  const std::string head = std::string(kHeader) + "--B\r\nContent-Type: application/pdf\r\n";
  // The line is 62 bytes long. One byte leaves only the "C" in the first piece, 30 cuts the word
  // "attachment", and 50 cuts the file name after "split-r". The last two leave the closing quote
  // with its CR LF, or the LF alone, to the second piece.
  for (size_t inside : {size_t{1}, size_t{30}, size_t{50}, disposition.size() - 3, disposition.size() - 1}) {
    ScratchFolder folder;
    // The boundary falls `inside` bytes into the disposition line.
    const std::string filler = Filler(0x100000 - inside - head.size());
    const std::string bytes = head + filler + disposition + "\r\nJVBERi0=\r\n--B--\r\n" + Filler(400000);
    // Guards the size sum above: if the header or filler changed length, the cut would move
    // elsewhere and the test would pass without testing it. The text before holds only
    // Content-Type, so the first match is the right one.
    ASSERT_EQ(bytes.find("Content-Disposition"), 0x100000 - inside);
    CEmlHeaderReader reader;
    reader.ReadEmlHeaders(folder.Write("split.eml", bytes));
    EXPECT_EQ(reader.GetAttachments(), L"split-report.pdf") << inside;
    EXPECT_EQ(reader.GetSubject(), L"A large message") << inside;
  }
}

TEST_F(HeaderReaderLargeFiles, SameFieldsAsTheFirstDesignAcrossPieces) {
  // Messages whose fields lie in several pieces: a header without To and
  // Message-ID (so that the first design's carry would hold the whole file),
  // forwarded headers and attachments further on, LF-only lines.
  const std::string att = "Content-Disposition: attachment; filename=\"part";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Without To and Message-ID the header is never complete, so the reader has a reason to go on
  // into the later pieces.
  const std::string noTo = "From: f@x\r\nSubject: s\r\nDate: Thu, 25 Jan 2024 10:00:00 +0000\r\n\r\n";
  const Case cases[] = {
      {"no To, nothing later", noTo + Filler(3 * 0x100000)},
      {"no To, To in the third piece", noTo + Filler(2 * 0x100000 + 777) + "\r\nTo: late@x\r\n" + Filler(500000)},
      {"attachments in every piece",
       std::string(kHeader) + Filler(900000) + "\r\n" + att + "1.txt\"\r\n" + Filler(1200000) + "\r\n" + att +
           "2.txt\"\r\n" + Filler(1100000) + "\r\n" + att + "3.txt\"\r\n"},
      {"LF only", "From: f@x\nTo: t@x\nSubject: s\n\n" + Filler(2500000, "\n") + "\n" + att + "4.txt\"\n"},
      {"forwarded headers", noTo + Filler(1500000) + "\r\nFrom: old@x\r\nTo: fwd@x\r\nSubject: old\r\n" +
                                Filler(1500000) + "\r\n" + att + "5.txt\"\r\n"},
      // A body line of several pieces with no break in it (Base64 written
      // without line breaks), then fields after it.
      {"a line longer than a piece", noTo + std::string(5 * 0x100000 + 99, 'A') + "\r\nTo: late@x\r\n" + att +
                                         "6.txt\"\r\n" + Filler(1000)},
      {"a line longer than a piece, to the end", noTo + Filler(700000) + std::string(4 * 0x100000, 'B')},
      // Zero bytes end the text of a piece wherever they lie: past its first
      // parts, in the unfinished line at its end, or before that line.
      {"a zero byte deep in a piece",
       noTo + Filler(300000) + std::string(1, '\0') + "\r\nTo: hidden@x\r\n" + Filler(900000) + "\r\nTo: late@x\r\n"},
      {"a zero byte in the line cut by the piece's end",
       [&] {
         // The filler makes the text longer than the cut, so resize shortens it and adds no zero
         // bytes of its own. After the cut at 0x100000 - 8, the CR LF and "To: a" take 7 bytes and
         // the zero byte is the last of the first piece; "b:c" opens the second.
         std::string b = noTo + Filler(0x100000);
         b.resize(0x100000 - 8);
         return b + "\r\nTo: a" + std::string(1, '\0') + "b:c\r\nTo: late@x\r\n" + att + "7.txt\"\r\n" + Filler(1000);
       }()},
      {"a zero byte before the line cut by the piece's end",
       [&] {
         // Here the zero byte lies about halfway into the piece. The cut at 0x100000 - 6 leaves
         // room for CR LF and "To: ", so the piece ends right before "cut@x", in a line that comes
         // after the zero byte.
         std::string b = noTo + Filler(500000) + std::string(1, '\0') + Filler(0x100000);
         b.resize(0x100000 - 6);
         return b + "\r\nTo: cut@x\r\n" + att + "8.txt\"\r\n" + Filler(1000);
       }()},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    ProbeReader reader;
    reader.ReadEmlHeaders(folder.Write("m.eml", c.bytes));
    ReferenceReader reference;
    EXPECT_EQ(FieldsOf(reader), reference.Read(c.bytes)) << c.name;
    // The limit holds for the lines longer than a piece as well, where no line break offers a
    // place to cut the carried text.
    EXPECT_LE(reader.LargestCarry(), 2u * 0x100000) << c.name;
  }
}

TEST_F(HeaderReaderLargeFiles, AttachmentListGrowsLinearly) {
  ScratchFolder folder;
  auto file = [&folder](size_t names) {
    // All names are different, since an entry seen before would not be added and the list would
    // stay short.
    std::string bytes = kHeader;
    for (size_t i = 0; i < names; ++i)
      bytes += "--B\r\nContent-Disposition: attachment; filename=\"file" + std::to_string(i) + ".txt\"\r\n\r\n";
    return folder.Write("names" + std::to_string(names) + ".eml", bytes);
  };
  const size_t n = 2000;
  // Both files are written before the counting starts, so the memory used to build them is not
  // counted with the reads.
  const std::wstring smallFile = file(n), largeFile = file(4 * n);
  CEmlHeaderReader reader;
  const size_t smallBytes = BytesAllocatedBy([&] { reader.ReadEmlHeaders(smallFile); });
  const size_t largeBytes = BytesAllocatedBy([&] { reader.ReadEmlHeaders(largeFile); });
  // Between 8000 names there are 7999 separators with one semicolon each, and the names hold none.
  // Counting from zero makes file7999.txt the last.
  EXPECT_EQ(std::count(reader.GetAttachments().begin(), reader.GetAttachments().end(), L';'), 4 * n - 1);
  EXPECT_TRUE(reader.GetAttachments().ends_with(L" <;> file7999.txt"));
  // Four times the names: about four times the memory asked for, not sixteen.
  EXPECT_LT(largeBytes, 6 * smallBytes);
}

TEST_F(HeaderReaderLargeFiles, SameFieldsAsTheFirstDesignAroundTheFirstRead) {
  // The first read of a file is shorter than a piece: files that end just
  // before, at or after it, or at a piece's end, and fields cut by it, must
  // read as the pieces always read.
  constexpr size_t kChunk = 0x10000;
  const std::string att = "Content-Disposition: attachment; filename=\"chunk.txt\"\r\n";
  // Makes a message of exactly `size` bytes that ends in `tail`; the + 1 gives back the
  // terminating zero in sizeof. For 65536 bytes and the 55 bytes of `att`, the header is 169 and
  // the filler 65312, which add up to 65536.
  auto ending = [&](size_t size, const std::string& tail) {
    return std::string(kHeader) + Filler(size - sizeof(kHeader) + 1 - tail.size()) + tail;
  };
  // A header that outgrows the first read: its fields come after 70 KB of trace lines.
  std::string traces;
  while (traces.size() < kChunk + 6000) traces += "Received: from relay.example.com by mx.example.org; Mon, 1 Jan 2024\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first five rows step over the ends of the first read and of a piece by one byte. In the
  // row with the cut disposition, exactly the 20 bytes of "Content-Disposition:" lie before the
  // end of the first read and its value comes after.
  const Case cases[] = {
      {"one byte short of the first read", ending(kChunk - 1, att)},
      {"exactly the first read", ending(kChunk, att)},
      {"one byte over the first read", ending(kChunk + 1, att)},
      {"exactly one piece", ending(0x100000, att)},
      {"one byte over a piece", ending(0x100000 + 1, att)},
      {"a disposition cut by the first read",
       std::string(kHeader) + Filler(kChunk - sizeof(kHeader) + 1 - 20) + att + Filler(3000)},
      {"a header longer than the first read",
       traces + "From: f@x\r\nTo: t@x\r\nSubject: late header\r\n\tfolded\r\n\r\n" + att + Filler(500)},
      {"a header without an end", std::string("Subject: s\r\nFrom: f@x\r\nTo: t@x")},
      {"a header without an end, longer than the first read", traces + "From: f@x\r\nSubject: never ends"},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    CEmlHeaderReader reader;
    reader.ReadEmlHeaders(folder.Write("m.eml", c.bytes));
    ReferenceReader reference;
    const HeaderFields expected = reference.Read(c.bytes);
    EXPECT_EQ(FieldsOf(reader), expected) << c.name;
    EXPECT_FALSE(expected.from.empty()) << c.name;  // the case reaches the fields
  }
}

TEST_F(HeaderReaderFixtures, FoldersAndPipesReadAsFilesThatCannotBeOpened) {
  ScratchFolder scratch;
  const std::wstring file = scratch.Write("m.eml", kHeader);
  const std::string folder = win::ToUtf8(file.substr(0, file.rfind(L'/')));
  const std::string pipe = folder + "/pipe.eml";
  // Opening a pipe for reading normally waits until someone opens it for writing, so a reader that
  // treated it like a file would hang here instead of failing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((folder + "/box.eml").c_str(), 0700), 0);
  CEmlHeaderReader reader;
  for (const std::string& path : {pipe, folder + "/box.eml"}) {
    // Set again for each path, since the read before has used it up. That it shows up in the
    // fields proves that the read ran as for a missing file and did not just return.
    reader.SetAttachmentsPreset(L"temp");
    EXPECT_TRUE(ReturnsWithoutBlocking(pipe, [&] { reader.ReadEmlHeaders(win::FromNativeName(path)); })) << path;
    EXPECT_EQ(FieldsOf(reader), (HeaderFields{L"", L"", L"", L"", L"temp", L""})) << path;
    EXPECT_EQ(reader.GetLastPath(), L"") << path;
  }
}

TEST_F(HeaderReaderLargeFiles, FoldedSubjectAcrossThePieceKeepsItsFirstPart) {
  ScratchFolder folder;
  const std::string head = "From: f@x\r\nTo: t@x\r\n";
  // The 10 bytes of "X-Filler: " and the 2 of the line end are taken off, so this line ends 20
  // bytes before the boundary. "Subject: First part" and its CR fill those 20, and the LF with the
  // folded line falls into the next piece.
  const std::string filler = "X-Filler: " + Filler(0x100000 - head.size() - 10 - 2 - 20) + "\r\n";
  const std::string bytes = head + filler + "Subject: First part\r\n\tsecond part\r\n\r\n" + Filler(1000);
  ASSERT_LT(bytes.find("Subject"), 0x100000u);
  ASSERT_GT(bytes.find("second"), 0x100000u);
  CEmlHeaderReader reader;
  reader.ReadEmlHeaders(folder.Write("fold.eml", bytes));
  // Within one piece the tab would join the second line to the value. Across the boundary the
  // subject keeps what the first piece showed, and the rest is not added later.
  EXPECT_EQ(reader.GetSubject(), L"First part");
}

TEST_F(HeaderReaderLargeFiles, StopAndPause) {
  ScratchFolder folder;
  const std::wstring path = folder.Write("big.eml", std::string(kHeader) + Filler(3 * 0x100000));

  CEmlHeaderReader stopped;
  // The state is set before the read starts, so not even the header at the top is taken. The path
  // is still recorded, unlike for a file that cannot be opened.
  stopped.SetReaderStopState(STOP_STATE_STOP);
  stopped.ReadEmlHeaders(path);
  EXPECT_EQ(FieldsOf(stopped), HeaderFields{});
  EXPECT_EQ(stopped.GetLastPath(), path);

  CEmlHeaderReader paused;
  paused.SetReaderStopState(STOP_STATE_PAUSED);
  // Written by the worker and read by the test while both run, hence atomic. The reader's fields
  // have no such protection here and are read only after the join.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    paused.ReadEmlHeaders(path);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done.load());  // held in its sleeps
  // Changed from this thread while the read is under way on the other. The paused read has to
  // notice it by itself and then go through the whole file as if it had never waited.
  paused.SetReaderStopState(STOP_STATE_RUN);
  worker.join();
  EXPECT_EQ(paused.GetSubject(), L"A large message");
  EXPECT_EQ(paused.GetAttachments(), L"");
}

TEST_F(HeaderReaderFixtures, ReadersOnSeveralThreadsAtOnce) {
  // Each thread has its own reader, as each scanner does; conversions and
  // local time are shared underneath.
  const char* files[] = {"encoded-cjk.eml", "encoded-cyrillic.eml", "encoded-latin.eml", "attachments.eml"};
  // Read one after another before any thread starts, so these are the results without any overlap.
  // The threads only read this list.
  std::vector<HeaderFields> expected;
  for (const char* f : files) {
    CEmlHeaderReader reader;
    reader.ReadEmlHeaders(win::FromUtf8(TestDataPath(f)));
    expected.push_back(FieldsOf(reader));
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CEmlHeaderReader reader;
      for (int i = 0; i < 50; ++i) {
        // Each thread starts at a different file and moves on in turn: thread 1 reads files 1, 2,
        // 3, 0 and so on. Different character sets are thus converted at the same time.
        const size_t k = static_cast<size_t>(t + i) % std::size(files);
        reader.ReadEmlHeaders(win::FromUtf8(TestDataPath(files[k])));
        // The threads only count, and the check waits until all are joined, so a failure is
        // reported once from the test's own thread.
        if (!(FieldsOf(reader) == expected[k])) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}
