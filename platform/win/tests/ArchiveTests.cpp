/*
 * Checks the byte layout of archived strings and integers by comparing exact bytes and then
 * reading them back. Written strings start with FF FE FF, then a length field of growing size,
 * then UTF-16 units with the low byte first; strings without that tag are read as ANSI text.
 * Cut-off input has to leave the reader failed and the caller's text unchanged. Paths with raw
 * name bytes have to survive the trip.
 */
#include <gtest/gtest.h>

#include "win/Archive.h"
#include "win/Text.h"

using namespace win;

namespace {

std::string Prefix(const std::string& bytes, size_t n) { return bytes.substr(0, n); }

}  // namespace

TEST(Archive, StringLengthForms) {
  struct Case {
    size_t length;
    std::string header;  // tag and length bytes
  };
  // A field filled with FF announces the next larger one. So 254 is the last length in one byte,
  // 255 needs FF and two bytes, and 0xFFFE already needs FF, FFFF and four bytes. The lengths sit
  // on both sides of each step.
  const Case cases[] = {
      {0, std::string("\xFF\xFE\xFF\x00", 4)},
      {7, std::string("\xFF\xFE\xFF\x07", 4)},
      {254, std::string("\xFF\xFE\xFF\xFE", 4)},
      {255, std::string("\xFF\xFE\xFF\xFF\xFF\x00", 6)},
      {0xFFFD, std::string("\xFF\xFE\xFF\xFF\xFD\xFF", 6)},
      {0xFFFE, std::string("\xFF\xFE\xFF\xFF\xFF\xFF\xFE\xFF\x00\x00", 10)},
      {0x10000, std::string("\xFF\xFE\xFF\xFF\xFF\xFF\x00\x00\x01\x00", 10)},
  };
  for (const auto& c : cases) {
    std::wstring text(c.length, L'\u00e9');
    ArchiveWriter w;
    w.WriteString(text);
    // U+00E9 is one UTF-16 unit, so the body takes two bytes per character.
    ASSERT_EQ(w.Bytes().size(), c.header.size() + 2 * c.length) << c.length;
    EXPECT_EQ(Prefix(w.Bytes(), c.header.size()), c.header) << c.length;
    if (c.length > 0) {
      EXPECT_EQ(w.Bytes().substr(c.header.size(), 2), std::string("\xE9\x00", 2));
    }

    ArchiveReader r(w.Bytes());
    std::wstring back;
    ASSERT_TRUE(r.ReadString(back)) << c.length;
    EXPECT_EQ(back, text);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(Archive, LengthCountsUtf16Units) {
  ArchiveWriter w;
  w.WriteString(L"a\U0001F600");
  // The length is 3: one unit for a and the pair D83D DE00 for U+1F600. The literal is split after
  // \x03 because the letter a would otherwise be read as another hex digit.
  EXPECT_EQ(w.Bytes(), std::string("\xFF\xFE\xFF\x03" "a\0\x3D\xD8\x00\xDE", 10));
  ArchiveReader r(w.Bytes());
  std::wstring back;
  ASSERT_TRUE(r.ReadString(back));
  EXPECT_EQ(back, L"a\U0001F600");
}

TEST(Archive, UntaggedStringsAreAnsi) {
  // The first byte is the length, and FF means that two length bytes follow: FF 01 01 is 0x0101,
  // or 257 characters. The bytes 0x80 and 0x9F are the euro sign and U+0178, as in code page 1252.
  const struct {
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {std::string("\x00", 1), L""},
      {std::string("\x04" "caf\xE9"), L"caf\u00e9"},
      {std::string("\x03\x80\x9F" "a"), L"\u20ac\u0178a"},
      {std::string("\xFF\x01\x01") + std::string(257, 'x'), std::wstring(257, L'x')},
  };
  for (const auto& c : cases) {
    ArchiveReader r(c.bytes);
    std::wstring text;
    ASSERT_TRUE(r.ReadString(text));
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(Archive, TruncatedInputFailsAndStays) {
  ArchiveWriter w;
  w.WriteString(std::wstring(300, L'z'));
  const std::string& full = w.Bytes();
  // The string has a 6-byte header and 600 bytes of text. The cuts leave nothing, part of the tag,
  // the tag alone, half of the two-byte length, and all but the last byte.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{5}, full.size() - 1}) {
    ArchiveReader r(std::string_view(full).substr(0, cut));
    std::wstring text = L"kept";
    EXPECT_FALSE(r.ReadString(text)) << cut;
    EXPECT_EQ(text, L"kept");
    EXPECT_TRUE(r.Failed());
    // Header bytes that were already read are given back, so the position is where the failed
    // string began.
    EXPECT_EQ(r.Position(), 0u);
    EXPECT_NE(r.ErrorText().find(L"Unexpected end of archive"), std::wstring::npos);
    uint8_t b;
    EXPECT_FALSE(r.ReadUInt8(b));  // a failed reader stays failed
  }
  // A 32-bit length far beyond the buffer is refused, not allocated.
  const std::string hugeBytes("\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10);
  // The last four bytes are the length 0x7FFFFFFF, with no text behind them.
  ArchiveReader huge(hugeBytes);
  std::wstring text;
  EXPECT_FALSE(huge.ReadString(text));
}

TEST(Archive, IntegersAreLittleEndian) {
  ArchiveWriter w;
  w.WriteUInt8(0x12);
  w.WriteUInt16(0x3456);
  w.WriteUInt32(0x789ABCDE);
  w.WriteInt32(-2);
  w.WriteInt64(0x0123456789ABCDEFll);
  w.WriteInt64(-2);
  // Negative values are stored in two's complement, so -2 is FE followed by FF bytes. The total of
  // 27 is 1 + 2 + 4 + 4 + 8 + 8.
  EXPECT_EQ(w.Bytes(), std::string("\x12\x56\x34\xDE\xBC\x9A\x78\xFE\xFF\xFF\xFF"
                                   "\xEF\xCD\xAB\x89\x67\x45\x23\x01"
                                   "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 27));
  ArchiveReader r(w.Bytes());
  uint8_t a;
  uint16_t b;
  uint32_t c;
  int32_t d;
  int64_t e, f;
  ASSERT_TRUE(r.ReadUInt8(a) && r.ReadUInt16(b) && r.ReadUInt32(c) && r.ReadInt32(d) &&
              r.ReadInt64(e) && r.ReadInt64(f));
  EXPECT_EQ(a, 0x12);
  EXPECT_EQ(b, 0x3456);
  EXPECT_EQ(c, 0x789ABCDEu);
  EXPECT_EQ(d, -2);
  EXPECT_EQ(e, 0x0123456789ABCDEFll);
  EXPECT_EQ(f, -2);
  EXPECT_FALSE(r.ReadUInt32(c));
}

// The saved folder list and the file log keep paths whose names are not UTF-8.
TEST(Archive, PathsKeepTheirBytes) {
  // E9 before a slash isn't valid UTF-8, so FromNativeName turns it into U+DCE9, and the archive
  // has to keep that lone surrogate.
  const std::wstring path = L"/mail/" + FromNativeName("caf\xE9") + L"/\U0001F600";
  ArchiveWriter writer;
  writer.WriteString(path);
  writer.WriteString(std::wstring(1, static_cast<wchar_t>(0xDC41)));  // no byte of a name
  ArchiveReader reader(writer.Bytes());
  std::wstring back, other;
  ASSERT_TRUE(reader.ReadString(back));
  ASSERT_TRUE(reader.ReadString(other));
  EXPECT_EQ(ToUtf8(back), "/mail/caf\xE9/\xF0\x9F\x98\x80");
  // Only U+DC80 to U+DCFF stand for bytes, so this surrogate is replaced like any other lone one.
  EXPECT_EQ(other, L"\uFFFD");
}
