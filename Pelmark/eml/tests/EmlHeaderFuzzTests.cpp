#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "EmlTestSupport.h"
#include "eml/EmlHeaderReader.h"
#include "eml/EncodedWords.h"

using namespace emltest;

namespace {

// Pieces that the header reader reacts to, so that random blocks reach its
// corners: field names, folds, encoded-word markers, dispositions, zones.
const char* const kFragments[] = {
    "From: ", "Sender: ", "To: ", "Subject: ", "Date: ", "Message-ID: ", "Content-Disposition:",
    " attachment; ", "inline; ", "filename=", "filename=\"", "size=", ";", "\"", "<", ">", ",", " ",
    "\t", "\r\n", "\n", "\r", "\r\n\r\n", "\r\n ", "=?", "?=", "?B?", "?b?", "?Q?", "?q?", "utf-8",
    "iso-2022-jp", "windows-1251", "SGVsbG8=", "=C3=A9", "=", "_", "=\r\n", "+0530", "-0500",
    "Mon, 15 Jan 2024 10:00:00", "31 Feb 99 25:61", "(comment", "\x80", "\xff", "\x1b$B", "x",
};

std::string RandomBlock(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 60);
  std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> coin(0, 9);
  std::string block;
  for (int i = count(rng); i > 0; --i) {
    if (coin(rng) == 0) block += static_cast<char>(byte(rng));
    else block += kFragments[pick(rng)];
  }
  return block;
}

std::wstring Ansi(const std::string& bytes) { return win::MultiByteToText(0, bytes); }

}  // namespace

TEST(HeaderReaderFuzz, RandomBlocksAndValues) {
  std::mt19937 rng(20240115);
  for (int i = 0; i < 5000; ++i) {
    const std::wstring block = Ansi(RandomBlock(rng));
    CEmlHeaderReader reader;
    std::wstring carried = block;
    reader.ParseHeaderBlock(carried, (i & 1) != 0);
    ASSERT_LE(carried.size(), block.size());
    reader.AddAttachmentEntry(block);
    reader.ParseDateHeader(block);
    (void)reader.ReadFieldValue(block);
    EXPECT_EQ(DecodeEncodedWords(block), DecodeEncodedWordsGeneral(block)) << i;
    const std::string bytes = win::TextToMultiByte(1252, block);
    (void)QDecodeBytes(bytes);
    (void)Base64DecodeText(bytes);
  }
}

TEST(HeaderReaderFuzz, RandomAndTruncatedFiles) {
  std::mt19937 rng(7);
  ScratchFolder folder;
  CEmlHeaderReader reader;
  for (int i = 0; i < 1000; ++i) {
    // The file's bytes are searched as read; the same text parsed as text
    // gives the same fields.
    const std::string bytes = RandomBlock(rng);
    reader.ReadEmlHeaders(folder.Write("random.eml", bytes));
    ReferenceReader asText;
    EXPECT_EQ(FieldsOf(reader), asText.Read(bytes)) << i;
  }
  // Every cut of a real multipart message.
  std::ifstream in(TestDataPath("attachments.eml"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 500u);
  for (size_t n = 0; n <= whole.size(); n += 3) {
    reader.ReadEmlHeaders(folder.Write("cut.eml", whole.substr(0, n)));
    EXPECT_EQ(reader.GetLastPath().empty(), false);
  }
  reader.ReadEmlHeaders(folder.Write("cut.eml", whole));
  EXPECT_EQ(reader.GetSubject(), L"Attachments");
}

TEST(HeaderReaderFuzz, RandomMultiPieceFilesMatchTheFirstDesign) {
  // Random header-like lines spread over several pieces, read by the reader
  // and by the piece loop of the first design: the bounded carry changes nothing.
  const char* const lines[] = {
      "From: a@x",  "To: b@x", "Subject: s", "Subject: ", "Date: Mon, 15 Jan 2024 10:00:00 +0100",
      "Message-ID: <m@x>", "Sender: s@x", " folded", "\tfolded",
      "Content-Disposition: attachment; filename=\"f.txt\"", "Content-Disposition: inline",
      "Content-Disposition: attachment;", " filename=g.txt", "", "body text without fields",
  };
  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> pick(0, std::size(lines) - 1);
  std::uniform_int_distribution<int> rare(0, 3000);
  ScratchFolder folder;
  for (int file = 0; file < 6; ++file) {
    // One filled field at the top keeps the reading going past the first piece.
    std::string bytes = file % 3 == 0 ? "Date: Mon, 15 Jan 2024 10:00:00 +0100\r\n"
                        : file % 3 == 1 ? "From: top@x\n" : "Subject: top\r\n";
    while (bytes.size() < 2600000) {
      const bool field = rare(rng) == 0;
      bytes += field ? lines[pick(rng)] : "lorem ipsum dolor sit amet, body text";
      bytes += (file % 2) ? "\n" : "\r\n";
    }
    ProbeReader reader;
    reader.ReadEmlHeaders(folder.Write("pieces.eml", bytes));
    ReferenceReader reference;
    EXPECT_EQ(FieldsOf(reader), reference.Read(bytes)) << file;
  }
}
