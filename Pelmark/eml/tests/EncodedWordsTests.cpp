#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "AllocationCount.h"
#include "eml/Charsets.h"
#include "eml/EncodedWords.h"
#include "eml/StopState.h"
#include "win/CodePage.h"

TEST(EncodedWords, DecodeTable) {
  struct Case {
    const wchar_t* value;
    const wchar_t* decoded;
  };
  const Case cases[] = {
      {L"=?utf-8?B?SGVsbG8=?=", L"Hello"},
      {L"  Re: =?utf-8?B?SGVsbG8=?=  ", L"Re: Hello"},
      {L"=?utf-8?B?SGVs\tbG8=?=", L"Hello"},                       // blanks inside Base64 are skipped
      {L"=?utf-8?Q?a?= =?utf-8?Q?b?=", L"a b"},                    // the blank between words stays
      {L"=?utf-8?Q?a?==?utf-8?Q?b?=", L"ab"},                      // run together: joined
      {L"=?utf-8?Q?a?= and =?utf-8?Q?b?= end", L"a and b end"},
      {L"=?x?Q?a", L"=?x?Q?a"},                                    // 7 characters: not decoded
      {L"  plain text  ", L"plain text"},
      {L"Hello =? world", L"Hello =? world"},                      // no word marker at all
      {L"=?utf-8?B?" L"?=", L"=?utf-8?B?" L"?="},                          // nothing decoded: the value stays
      {L"=?utf-8?Q?caf=C3=A9_au_lait?=", L"caf\u00e9 au lait"},    // underscores after "=" are blanks
      {L"=?UTF-8?q?caf=C3=A9?=", L"caf\u00e9"},                    // lower-case marker, capital charset
      {L"=?utf-8?Q?a=_b?=", L"a= b"},                              // "=" before a blank stays literal
      {L"=?utf-8?Q?ab=?=", L"ab="},                                // "=" at the end stays literal
      {L"=?utf-8?Q?x=41=42= y=43?=", L"xAB"},                      // a later malformed "=" drops the rest
      {L"=?iso-8859-1?Q?caf=E9?=", L"caf\u00e9"},                  // ANSI code page
      {L"=?Windows-1252?Q?=80_5?=", L"\u20ac 5"},
      {L"=?iso-8859-2?Q?Za=BF=F3=B3=E6?=", L"Za\u017c\u00f3\u0142\u0107"},
      {L"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=", L"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {L"=?shift_jis?B?k/qWe4zq?=", L"\u65e5\u672c\u8a9e"},
      {L"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", L"\u3053\u3093\u306b\u3061\u306f"},
      {L"=?gb2312?B?1tDOxA==?=", L"\u4e2d\u6587"},
      {L"=?koi8-r?B?8NLJ18XU?=", L"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {L"=?x-unknown?Q?caf=E9?=", L"caf\u00e9"},
      {L"=?utf-8*en?Q?caf=C3=A9?=", L"caf\u00c3\u00a9"},           // RFC 2231 language: ANSI
      {L"=?utf-8?Q?ab=FFcd?=", L"ab"},                             // cut at the replacement character
      {L"=?utf-8?Q?=FFab?=", L"\u00ffab"},                         // cut at the start: ANSI reading
      // "?b?" counts only without any "?B?": the first word becomes part of the charset.
      {L"=?utf-8?b?SGk=?= =?utf-8?B?SGVsbG8=?=", L"Hello"},
      {L"=?utf-8?Q?open", L"open"},                                // unclosed word
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeEncodedWords(c.value), c.decoded) << c.value;
}

TEST(EncodedWords, CharsetTable) {
  struct Case {
    const wchar_t* name;
    unsigned codePage;
  };
  const Case cases[] = {
      {L"iso-8859-1", 0},       {L"iso-8859-2", 28592},    {L"ISO-8859-15", 28605},
      {L"iso-8859-8-i", 38598}, {L"csISO2022JP", 50221},   {L"iso-2022-jp", 50220},
      {L"iso-2022-kr", 50225},  {L"iso8859-2", 0},         {L"ibm-thai", 20838},
      {L"ibm273", 20273},       {L"ibm950", 20950},        {L"IBM037", 37},
      {L"ibm850", 850},         {L"ibm00924", 20924},      {L"ibm-850", 0},
      {L"ibm", 0},              {L"macintosh", 10000},     {L"x-mac-ce", 10029},
      {L"x_chinese-eten", 20002}, {L"X-IA5-German", 20106}, {L"x-cp20936", 20936},
      {L"x-cp", 0},             {L"windows-1252", 1252},   {L"Windows-874", 874},
      {L"windows-31j", 0},      {L" utf-8 ", 65001},       {L"=?UTF-8?=", 65001},
      {L"koi8-u", 21866},       {L"koi8-r", 20866},            {L"utf-8*en", 0},
      {L"shift_jis", 932},      {L"GB2312", 936},          {L"big5", 950},
      {L"us-ascii", 20127},     {L"gb18030", 54936},       {L"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageFromCharset(c.name), c.codePage) << c.name;
}

TEST(EncodedWords, CharsetsOfRealMailConvertHere) {
  const wchar_t* names[] = {
      L"utf-8",        L"utf-7",       L"utf-16",      L"unicodefffe",  L"utf-32",      L"utf-32be",
      L"iso-8859-2",   L"iso-8859-5",  L"iso-8859-7",  L"iso-8859-9",   L"iso-8859-15", L"iso-8859-16",
      L"iso-8859-8-i", L"iso-2022-jp", L"csiso2022jp", L"iso-2022-kr",  L"shift_jis",   L"euc-jp",
      L"gb2312",       L"gb18030",     L"euc-cn",       L"big5",        L"euc-kr",
      L"ks_c_5601-1987", L"johab",     L"koi8-u",      L"us-ascii",     L"windows-1250", L"windows-1251",
      L"windows-1253", L"windows-1255", L"windows-1256", L"windows-1257", L"windows-1258", L"windows-874",
      L"ibm850",       L"ibm037",      L"ibm273",      L"ibm-thai",     L"cp1025",      L"macintosh",
      L"x-mac-japanese", L"x-mac-chinesetrad", L"x-mac-korean", L"x-mac-chinesesimp", L"x-mac-cyrillic",
      L"x-mac-ukrainian", L"x-mac-ce", L"x-mac-icelandic", L"x-chinese_cns", L"x_chinese-eten",
      L"x-ia5",        L"x-ia5-german", L"x-ia5-swedish", L"x-ia5-norwegian", L"x-cp20936",
  };
  for (const wchar_t* name : names) {
    const unsigned cp = CodePageFromCharset(name);
    EXPECT_NE(cp, 0u) << name;
    EXPECT_TRUE(win::IsCodePageSupported(cp)) << name << " " << cp;
  }
}

TEST(EncodedWords, BytesToWideTextCutsAtFdfd) {
  EXPECT_EQ(BytesToWideText("a\xEF\xB7\xBC" "b", 65001), L"a\uFDFCb");  // U+FDFC stays
  EXPECT_EQ(BytesToWideText("a\xEF\xB7\xBD" "b", 65001), L"a");         // U+FDFD ends the text
  EXPECT_EQ(BytesToWideText("a\xEF\xBB\xBF" "b", 65001), L"a");         // byte-order mark
  EXPECT_EQ(BytesToWideText("a\xEF\xBC\xA1", 65001), L"a");             // full-width A
  EXPECT_EQ(BytesToWideText("a\xF0\x9F\x98\x80" "b", 65001), L"a\U0001F600b");  // beyond the BMP
  EXPECT_EQ(BytesToWideText("caf\xE9", 99999), L"caf\u00e9");            // no such code page: ANSI
  EXPECT_EQ(BytesToWideText("", 65001), L"");
}

TEST(EncodedWords, QuotedPrintableDecode) {
  struct Case {
    const char* input;
    bool ok;
    const char* output;  // stored bytes (a failure keeps those before it)
    size_t count;        // the capacity after a success
  };
  const Case cases[] = {
      {"a=41b", true, "aAb", 3},
      {"=3d=3D", true, "==", 2},
      {"ab=\r\ncd", true, "abcd", 4},   // soft line break
      {"a\r\nb", true, "ab", 2},        // line breaks are dropped
      {"=4", false, "", 0},             // too short
      {"a=4xy", true, "a\x04y", 3},    // hex reading stops at the first non-digit; three bytes go
      {"=G1", true, "", 1},             // no hex digit at all: a zero byte
      {"ab= c", false, "ab", 0},
      {"ab=", false, "ab", 0},
  };
  for (const auto& c : cases) {
    const size_t n = std::strlen(c.input);
    std::string buffer(n + 1, '\0');
    size_t capacity = n;
    const bool ok = QuotedPrintableDecode(reinterpret_cast<const unsigned char*>(c.input), n,
                                          reinterpret_cast<unsigned char*>(buffer.data()), &capacity);
    EXPECT_EQ(ok, c.ok) << c.input;
    EXPECT_STREQ(buffer.c_str(), c.output) << c.input;
    EXPECT_EQ(capacity, c.ok ? c.count : n) << c.input;
  }
  size_t capacity = 4;
  unsigned char buffer[5] = {};
  EXPECT_FALSE(QuotedPrintableDecode(nullptr, 0, buffer, &capacity));
  EXPECT_FALSE(QuotedPrintableDecode(reinterpret_cast<const unsigned char*>("ab"), 2, nullptr, &capacity));
  EXPECT_FALSE(QuotedPrintableDecode(reinterpret_cast<const unsigned char*>("ab"), 2, buffer, nullptr));
}

TEST(EncodedWords, Base64Decode) {
  auto in = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  unsigned char buffer[16] = {};
  size_t capacity = sizeof(buffer);
  EXPECT_TRUE(Base64Decode(in("SGVs\r\nbG8="), 10, buffer, &capacity));
  EXPECT_EQ(capacity, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "Hello");

  capacity = 3;  // room for three of five bytes
  EXPECT_FALSE(Base64Decode(in("SGVsbG8="), 8, buffer, &capacity));
  EXPECT_EQ(capacity, 5u);

  capacity = 100;  // counting only
  EXPECT_FALSE(Base64Decode(in("SGVsbG8"), 7, nullptr, &capacity));
  EXPECT_EQ(capacity, 5u);

  capacity = sizeof(buffer);
  EXPECT_TRUE(Base64Decode(in("SGVs\0SGk="), 9, buffer, &capacity));  // a zero byte at a group start ends it
  EXPECT_EQ(capacity, 3u);
  EXPECT_FALSE(Base64Decode(nullptr, 0, buffer, &capacity));
  EXPECT_FALSE(Base64Decode(in("SGk="), 4, buffer, nullptr));

  EXPECT_EQ(Base64DecodeText("SGVsbG8="), "Hello");
  EXPECT_EQ(Base64DecodeText("SGkA SGk="), "Hi");  // decoded text ends at its first zero byte
  EXPECT_EQ(Base64DecodeText("S"), "");
  EXPECT_EQ(QDecodeBytes("a_b=5F=3F"), "a b_?");
  EXPECT_EQ(QDecodeBytes("=00x"), "=00x");  // a decoded zero first: the "=" stays literal
}

namespace {

// A Q word of n "=00" (each a byte that ends nothing: the "=" stays), and n
// words run together.
std::wstring ZeroBytesWord(size_t n) {
  std::wstring v = L"=?utf-8?Q?";
  for (size_t i = 0; i < n; ++i) v += L"=00";
  return v + L"?=";
}
std::wstring ManyWords(size_t n) {
  std::wstring v;
  for (size_t i = 0; i < n; ++i) v += L"=?a?Q?b?=";
  return v;
}

}  // namespace

TEST(EncodedWords, LongValuesDecodeInLinearWork) {
  struct Case {
    const char* name;
    std::wstring (*make)(size_t);
    std::wstring (*expected)(size_t);
  };
  const Case cases[] = {
      {"one word of =00", ZeroBytesWord,
       [](size_t n) {
         std::wstring v;
         for (size_t i = 0; i < n; ++i) v += L"=00";
         return v;
       }},
      {"many words", ManyWords, [](size_t n) { return std::wstring(n, L'b'); }},
  };
  for (const auto& c : cases) {
    const size_t n = 2000;
    std::wstring small, large;
    const size_t smallBytes = emltest::BytesAllocatedBy([&] { small = DecodeEncodedWords(c.make(n)); });
    const size_t largeBytes = emltest::BytesAllocatedBy([&] { large = DecodeEncodedWords(c.make(4 * n)); });
    EXPECT_EQ(small, c.expected(n)) << c.name;
    EXPECT_EQ(large, c.expected(4 * n)) << c.name;
    // Four times the input: about four times the memory asked for, not sixteen.
    EXPECT_LT(largeBytes, 6 * smallBytes) << c.name;
  }
}

TEST(EncodedWords, DecodingStopsAndPauses) {
  const std::wstring value = L"Re: " + ManyWords(20);
  std::atomic<int> state{STOP_STATE_STOP};
  EXPECT_EQ(DecodeEncodedWords(value, &state), value);  // stopped: left as given

  state = STOP_STATE_PAUSED;
  std::atomic<bool> done{false};
  std::wstring decoded;
  std::thread worker([&] {
    decoded = DecodeEncodedWords(value, &state);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());  // held while paused
  state = STOP_STATE_RUN;
  worker.join();
  EXPECT_EQ(decoded, L"Re: " + std::wstring(20, L'b'));
}
