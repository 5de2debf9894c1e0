#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "EmlTestSupport.h"
#include "eml/EmlHeaderFields.h"
#include "eml/EmlHeaderReader.h"
#include "eml/EncodedWords.h"
#include "win/InternetTime.h"
#include "win/Text.h"

namespace {

// Header values that reach the corners of word decoding and date reading:
// folded, mixed charsets, malformed words, obsolete dates, zones.
const wchar_t* const kTrickyValues[] = {
    // Words
    L"=?utf-8?B?QW5uYSBNw7xsbGVy?= <anna@example.org>",
    L"=?iso-8859-1?Q?Fran=E7ois_Dupr=E9?= <fd@example.fr>",
    L"=?windows-1251?B?z7jy8A==?= <petr@example.ru>",
    L"=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>",
    L"=?utf-8?Q?caf=C3=A9_au_lait?= =?utf-8?Q?_tomorrow?=",
    L"=?iso-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=",
    L"=?shift_jis?B?k/qWe4zqgsyMj5a8?=",
    L"=?utf-8?Q?first?=\r\n =?iso-8859-7?Q?=E1=E2?=\r\n\t=?koi8-r?B?8NLJ18XU?= end",
    L"Re: =?UTF-8?q?caf=C3=A9?= and =?Windows-1252?Q?=80_5?=",
    L"=?utf-8?b?SGk=?= =?utf-8?B?SGVsbG8=?=",     // "?b?" counts only without "?B?"
    L"=?utf-8?Q?a?==?utf-8?Q?b?=",                 // run together
    L"=?utf-8?Q?x=41=42= y=43?=",                  // a malformed "=" drops the rest
    L"=?utf-8?Q?=00=41?= =?utf-8?Q?ab=?=",         // "=00" and a trailing "="
    L"=?utf-8?Q?ab=FFcd?= =?utf-8?Q?=FFab?=",      // cut at U+FFFD; nothing left: ANSI
    L"=?utf-8?B?77u/YQ==?=",                       // a byte-order mark ends the text
    L"=?utf-8?Q?open",                             // unclosed
    L"=?utf-8?B?" L"?= =?x?Q?" L"?=",              // empty words
    L"=?x-unknown?Q?caf=E9?= =?utf-8*en?Q?caf=C3=A9?=",
    L"=?us-ascii?Q?a=80b?= =?ibm866?Q?=8F=E0=A8?= =?iso-8859-8-i?Q?=E0?=",
    L"=?windows-1255?Q?=E0=C4?= =?windows-1258?Q?a=CC?=",  // composing converters: no table
    L"=?iso-8859-2?Q?=B1?= =?iso-8859-5?Q?=B1?=",  // the same text in two charsets
    L"=?a?Q?b?= =?ab?Q?=?= =?a?Q?b=3F?=",          // keys that differ by where the charset ends
    L"=?utf-8?Q?a?b?c?= =?",                       // marks past the word
    L"\"=?utf-8?Q?Bob?=\" <bob@x>, \"Eve\" <eve@x>",
    L"  =?UTF-8?B?w5xiZXJzaWNodC5kb2N4?=  ",
    L"=?iso-8859-15?Q?=A4=A6=A8?= =?windows-1250?B?ue/4?= =?koi8-u?Q?=A4=A6?=",
    L"=?utf-16?B?SABpAD/Y?= =?utf-32?B?SAAAAGkAAAA=?= =?utf-7?Q?A+ImIDkQ-?=",  // lone surrogate, wide units
    L"=?shift_jis?Q?=93=FA=96?= =?shift_jis?Q?=FF=FE=93=FA?= =?euc-kr?Q?=B0?=",  // cut short, invalid bytes
    L"=?iso-2022-jp?Q?=1B$B$3?= =?big5?B?pKSk5Q==?= =?gb18030?Q?=81=30=81=30?=",
    // Dates
    L"Mon, 15 Jan 2024 10:00:00",
    L"15 Jan 2024 10:00",
    L"Thu, 18 Jan 24 09:00:00 GMT",
    L"Fri, 19 Apr 2024 23:59:59 UT",
    L"sat, 1 feb 1999 1:2:3 utc",
    L"Mon,  15  JAN  2024  10:00:00",
    L"Sun, 29 Feb 2024 12:00:00",
    L"Thu, 29 Feb 2023 12:00:00",       // no such day
    L"Mon, 15 Jan 49 10:00:00",
    L"Mon, 15 Jan 50 10:00:00",
    L"Mon, 15 Jan 1600 10:00:00",       // before the first year
    L"Mon, 15 Jan 1601 00:00:00",
    L"Mon, 15 Jan 124 10:00:00",        // three-digit year
    L"Mon, 15 Jan 2024 24:00:00",
    L"Mon, 15 Jan 2024 10:60:00",
    L"Mon, 15 Jan 2024 23:59:60",       // a leap second
    L"Mon, 15 Jan 2024 10:00:00 PST",
    L"Mon, 15 Jan 2024 10:00:00 EDT",
    L"Mon, 15 Jan 2024 10:00:00 (UTC)",
    L"Mon, 15 Jan 2024 10:00:00 GMT (comment)",
    L"Monday, 15 January 2024 10:00:00",
    L"Mon 15 Jan 2024 10:00:00",
    L"Mon ,15 Jan 2024 10:00:00",
    L"Mon, 15 Jan 2024\t10:00:00",
    L"Jan 15 2024 10:00:00",
    L"Mon, 15 Jan 2024 10:00:00.5",
    L"Mon, 015 Jan 2024 10:00:00",
    L"Mon, 15 Jan 02024 10:00:00",
    L"Mon, 15 Jan 2024 10:00:00:00",
    L"Mon, 15 Jan 2024 10",
    L"Mon, 15 Jan 2024",
    L"Sunday, 06-Nov-94 08:49:37",
    L"Sun Nov  6 08:49:37 1994",
    L"Mon, 15 Jan 9999 23:59:59",
    L"Mon, 15 Jan 2024 10:00:00 Z",
    L"Mon, 15 Jan 2024 10:00:00 GMTX",
    L"",
};

// Dates the hand-written reader must take itself, so that the comparison
// above covers its answers and not only its refusals.
const wchar_t* const kCommonDates[] = {
    L"Mon, 15 Jan 2024 10:00:00",   L"15 Jan 2024 10:00",          L"Thu, 18 Jan 24 09:00:00 GMT",
    L"Fri, 19 Apr 2024 23:59:59 UT", L"sat, 1 feb 1999 1:2:3 utc", L"Mon,  15  JAN  2024  10:00:00",
    L"Sun, 29 Feb 2024 12:00:00",   L"Mon, 15 Jan 1601 00:00:00",  L"Mon, 15 Jan 9999 23:59:59",
};

std::string Hex(unsigned char b) {
  char text[4];
  std::snprintf(text, sizeof(text), "=%02X", b);
  return text;
}

}  // namespace

TEST(HeaderFastPaths, AgreeWithTheGeneralPaths) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Every value is decoded twice: the second time from the words kept.
  for (const wchar_t* value : kTrickyValues) {
    const std::wstring general = DecodeEncodedWordsGeneral(value);
    EXPECT_EQ(DecodeEncodedWords(value), general) << value;
    EXPECT_EQ(DecodeEncodedWords(value), general) << value;
  }

  // Every byte of the charsets read through a table, and of some that are not.
  const char* const charsets[] = {"iso-8859-2", "iso-8859-5",  "iso-8859-7",   "iso-8859-8",   "iso-8859-9",
                                  "iso-8859-11", "iso-8859-15", "iso-8859-16", "windows-1250", "windows-1251",
                                  "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257",
                                  "windows-1258", "koi8-r",      "koi8-u",      "us-ascii",     "ibm437",
                                  "ibm850",      "ibm852",      "ibm866",       "windows-874",  "macintosh",
                                  "utf-8",       "iso-8859-1",  "windows-1252"};
  for (const char* charset : charsets) {
    for (unsigned first = 1; first < 256; first += 16) {
      std::string word = std::string("=?") + charset + "?Q?";
      for (unsigned b = first; b < first + 16 && b < 256; ++b) word += Hex(static_cast<unsigned char>(b));
      const std::wstring value = win::FromUtf8(word + "?=");
      EXPECT_EQ(DecodeEncodedWords(value), DecodeEncodedWordsGeneral(value)) << word;
    }
  }

  // A date is read by hand only where the general reader reads the same.
  for (const wchar_t* value : kTrickyValues) {
    win::DateTime fast, general;
    if (ReadCommonDate(TrimSpace(value), fast)) {
      EXPECT_TRUE(win::InternetTimeToSystemTime(TrimSpace(value), general)) << value;
      EXPECT_EQ(fast, general) << value;
    }
  }
  for (const wchar_t* value : kCommonDates) {
    win::DateTime fast;
    EXPECT_TRUE(ReadCommonDate(value, fast)) << value;
  }

  // A time from its seconds is the time from its parts, and its text written
  // by hand is the format's, from the first year to the last.
  const int64_t first = win::DateTime::FromParts(100, 1, 1, 0, 0, 0).GetSeconds();
  const int64_t last = win::DateTime::FromParts(9999, 12, 31, 23, 59, 59).GetSeconds();
  for (int64_t s = first; s <= last; s += 86400 * 97 + 3671) {
    const win::DateTime time = win::DateTime::FromSeconds(s);
    ASSERT_EQ(time, win::DateTime::FromParts(time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(),
                                             time.GetMinute(), time.GetSecond()));
    std::wstring text;
    AppendDateText(time, text);
    ASSERT_EQ(text, time.Format(L"%a,%d %b %Y %H:%M:%S")) << s;
  }
  for (const auto& time : {win::DateTime::FromSeconds(last), win::DateTime::FromParts(2024, 2, 29, 23, 59, 59),
                           win::DateTime::FromParts(1969, 12, 31, 23, 59, 59), win::DateTime()}) {
    std::wstring text;
    AppendDateText(time, text);
    EXPECT_EQ(text, time.Format(L"%a,%d %b %Y %H:%M:%S"));
  }
}

TEST(HeaderFastPaths, DateLinesOfAFileReadAsTheirText) {
  // A Date line read from a file is read as its text is, with each of the
  // values above behind a zone or none, and zones of every shape.
  struct Zone {
    Zone() { setenv("TZ", "Europe/Berlin", 1), tzset(); }
    ~Zone() { setenv("TZ", "UTC", 1), tzset(); }
  } berlin;
  const char* const zones[] = {"", " +0530", " -0500 (EST)", "+0100", " - 0100", " +01:30", " -2500", " +0000 (a-b)",
                               " +1 -2", " GMT+1", "\t+0100", " +0100 ", " +\xB0"};
  emltest::ScratchFolder folder;
  CEmlHeaderReader fromFile;
  for (const wchar_t* value : kTrickyValues) {
    const std::string bytes = win::TextToMultiByte(1252, value);
    if (bytes.find_first_of("\r\n") != std::string::npos) continue;
    for (const char* zone : zones) {
      const std::string date = bytes + zone;
      fromFile.ReadEmlHeaders(folder.Write("date.eml", "Date: " + date + "\r\nSubject: s\r\n\r\n"));
      CEmlHeaderReader fromText;
      fromText.ParseDateHeader(win::MultiByteToText(0, date));
      ASSERT_EQ(fromFile.GetDateText(), fromText.GetDateText()) << date;
      ASSERT_EQ(fromFile.IsDateSet(), fromText.IsDateSet()) << date;
      if (fromText.IsDateSet()) {
        ASSERT_EQ(fromFile.GetDate(), fromText.GetDate()) << date;
      }
    }
  }
}

TEST(HeaderFastPaths, OneLineFieldsOfAFileReadAsTheirText) {
  // White space of every kind around one-line values, and bytes beyond
  // ASCII, read from a file as the same text parsed as text.
  const char* const around[] = {"", " ", "\t", "\x0b", "\x0c", "\xa0", " \t\xa0 ", "\x85", "\x80"};
  emltest::ScratchFolder folder;
  CEmlHeaderReader reader;
  for (const char* before : around) {
    for (const char* after : around) {
      const std::string pad = std::string(before) + "x" + after;
      const std::string bytes = "From: " + std::string(before) + "<a@x>" + after + "\r\nTo:" + pad +
                                "\r\nSubject: " + pad + "\r\nDate: " + before + "15 Jan 2024 10:00 +0100" + after +
                                "\r\nMessage-ID: " + before + "<id@x>" + after + "\r\nX: last\r\n\r\n";
      reader.ReadEmlHeaders(folder.Write("pad.eml", bytes));
      emltest::ReferenceReader asText;
      ASSERT_EQ(emltest::FieldsOf(reader), asText.Read(bytes)) << bytes;
    }
  }
}

TEST(HeaderFastPaths, ScanFindsEveryColonBeforeTheFirstZero) {
  // Lengths and positions that fall in the wide blocks, the sixteen-byte
  // steps and the byte-by-byte tail, against the plain loop.
  std::mt19937 rng(11);
  for (size_t length = 0; length < 300; ++length) {
    for (int round = 0; round < 4; ++round) {
      std::string bytes(length, 'a');
      for (char& c : bytes) {
        const int roll = static_cast<int>(rng() % 100);
        c = roll < 3 ? ':' : roll < 4 && round > 1 ? '\0' : static_cast<char>('a' + roll % 26);
      }
      std::vector<uint32_t> expected;
      size_t end = 0;
      for (; end < length && bytes[end] != '\0'; ++end)
        if (bytes[end] == ':') expected.push_back(static_cast<uint32_t>(end + 7));
      std::vector<uint32_t> colons{1};  // appended to what is there
      EXPECT_EQ(ScanTextAndColons(bytes.data(), length, 7, colons), end) << length;
      expected.insert(expected.begin(), 1);
      EXPECT_EQ(colons, expected) << length;
    }
  }
}

TEST(HeaderFastPaths, FileBytesWidenAsTheirAnsiText) {
  // Values of every length up to a few blocks of sixteen, with one byte
  // beyond ASCII at every place or none, read from a file.
  emltest::ScratchFolder folder;
  CEmlHeaderReader reader;
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      std::string value(length, 'a');
      for (size_t i = 0; i < length; ++i) value[i] = static_cast<char>('a' + i % 26);
      if (at < length) value[at] = '\x80';
      reader.ReadEmlHeaders(folder.Write("widen.eml", "Subject: " + value + "\r\n\r\n"));
      ASSERT_EQ(reader.GetSubject(), win::MultiByteToText(0, value)) << length << " " << at;
    }
  }
}
