// The contents table that grows at its end, at the sizes where its layout turns:
// a block of rows that is just full and the row after it, the heap blocks that
// carry fill levels (0, 8, 136) and those just past them, an index of several levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "mapi/pst/PstAppendTable.h"
#include "mapi/pst/PstBytes.h"
#include "mapi/pst/PstLtp.h"
#include "mapi/pst/PstNdb.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

using namespace mapi;
using namespace mapi::pst;

namespace {

constexpr uint32_t kTableNid = MakeNid(kNidTypeContentsTable, 0x400);

std::wstring Subject(size_t row, size_t chars) {
  std::wstring s = L"row " + std::to_wstring(row) + L" ";
  s.resize(std::max(chars, s.size()), L'x');
  return s;
}

// A heap item by its id, from the blocks as written.
std::string HeapItem(const std::vector<std::string>& blocks, uint32_t hid) {
  size_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
  const std::string& b = blocks.at(block);
  size_t map = size_t(Get(b, 0, 2));
  EXPECT_LE(index, Get(b, map, 2));
  size_t start = size_t(Get(b, map + 4 + 2 * (index - 1), 2)), end = size_t(Get(b, map + 4 + 2 * index, 2));
  return b.substr(start, end - start);
}

// The row index: (row id, row index) pairs in key order, walked from its header.
std::vector<std::pair<uint32_t, uint32_t>> RowIndex(const std::vector<std::string>& blocks) {
  std::string info = HeapItem(blocks, uint32_t(Get(blocks[0], 4, 4)));
  std::string header = HeapItem(blocks, uint32_t(Get(info, 10, 4)));
  EXPECT_EQ(uint8_t(header[0]), 0xB5);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  std::function<void(uint32_t, int)> walk = [&](uint32_t hid, int level) {
    std::string item = HeapItem(blocks, hid);
    for (size_t at = 0; at + 8 <= item.size(); at += 8) {
      uint32_t key = uint32_t(Get(item, at, 4)), value = uint32_t(Get(item, at + 4, 4));
      if (level == 0) {
        out.emplace_back(key, value);
      } else {
        EXPECT_EQ(key, Get(HeapItem(blocks, value), 0, 4)) << "an index entry's key is its child's first key";
        walk(value, level - 1);
      }
    }
  };
  if (uint32_t root = uint32_t(Get(header, 4, 4))) walk(root, uint8_t(header[3]));
  return out;
}

struct Case {
  const char* what;
  size_t rows;
  size_t subjectChars;
  size_t writeEvery;     // rows between writes (and commits)
  size_t minHeapBlocks;  // what the case is about
};

TEST(PstTable, GrowsAtItsEndAtEveryBoundary) {
  // One text column: rows of 13 bytes, 628 to a block of rows, the 629th starting the next.
  const Case cases[] = {
      {"a block of rows just full", 628, 4, 100, 2},
      {"the row after it goes to the next block", 629, 4, 628, 2},
      {"written after every row", 700, 4, 1, 2},
      {"eight heap blocks", 26, 1000, 3, 8},
      {"nine heap blocks (the first bitmap block)", 34, 1000, 5, 9},
      {"137 heap blocks (the second bitmap block)", 545, 1000, 16, 137},
      {"values kept outside the heap", 12, 4000, 5, 1},
      {"an index of three levels", 200500, 2, 20000, 2},
      // Past a full inner block of heap blocks, whose entries are let go and
      // read back when an index item among them grows.
      {"heap blocks past a full inner block", 5300, 1000, 7, 1300},
      {"past the heap's smaller first blocks", 16500, 1000, 2000, 16390},
  };
  // Each case kept open, and taken up again from the file after every write
  // (as a reopened store grows a folder's table on).
  for (const bool reopen : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(reopen ? "reopened after every write" : "kept open");
    win::testing::TestFolder temp;
    std::string path = win::ToUtf8(temp.Path()) + "/table.pst";
    size_t heapBlocks = 0;
    {
      auto file = NdbFile::Create(path);
      auto table = std::make_unique<AppendTable>(kTableNid, std::vector<uint32_t>{PR_SUBJECT});
      for (size_t r = 0; r < c.rows; ++r) {
        TableRowData row{uint32_t(0x10004 + 32 * r), {}};
        row.cells[TagId(PR_SUBJECT)] = PropValue::Text(PR_SUBJECT, Subject(r, c.subjectChars));
        ASSERT_TRUE(table->Append(*file, row));
        if ((r + 1) % c.writeEvery == 0 || r + 1 == c.rows) {
          table->Write(*file);
          file->Commit();
          if (reopen) {
            table = AppendTable::Reopen(*file, kTableNid, {PR_SUBJECT});
            ASSERT_TRUE(table);
            ASSERT_EQ(table->Rows(), r + 1);
          }
        }
      }
      heapBlocks = table->HeapBlocks();
      EXPECT_GE(heapBlocks, c.minHeapBlocks);
      file->Checkpoint();
    }
    auto file = NdbFile::Open(path);
    auto node = file->FindNode(kTableNid);
    ASSERT_TRUE(node);
    NodeReader reader(*file, node->bidData, node->bidSub);
    ASSERT_EQ(reader.blocks.size(), heapBlocks);
    auto rows = ReadTableContext(reader);
    ASSERT_EQ(rows.size(), c.rows);
    auto index = RowIndex(reader.blocks);
    ASSERT_EQ(index.size(), c.rows);
    for (size_t r = 0; r < c.rows; ++r) {
      ASSERT_EQ(rows[r].rowId, 0x10004 + 32 * r);
      ASSERT_EQ(rows[r].cells.at(TagId(PR_SUBJECT)).text, Subject(r, c.subjectChars)) << r;
      ASSERT_EQ(index[r], std::make_pair(rows[r].rowId, uint32_t(r)));
    }
    // Fill levels: block 0 maps blocks 0-7, each bitmap block itself and the 127 after it;
    // none is claimed for a block the heap does not have.
    for (size_t owner = 0; owner < heapBlocks; owner = owner == 0 ? 8 : owner + 128) {
      const std::string& b = reader.blocks[owner];
      size_t at = owner == 0 ? 8 : 2, span = owner == 0 ? 8 : 128;
      for (size_t k = owner; k < owner + span; ++k) {
        uint8_t level = uint8_t(uint8_t(b[at + (k - owner) / 2]) >> (4 * ((k - owner) % 2))) & 0xF;
        if (k >= heapBlocks) EXPECT_EQ(level, 0) << "block " << k;
        else EXPECT_GE(level, HeapFillLevel(kMaxBlockData - reader.blocks[k].size())) << "block " << k;
      }
    }
  }
}

}  // namespace

namespace {

// The CRC answers as the bytewise form does, at every length and alignment of a
// short run, from either seed, and gives the polynomial's check value.
TEST(PstBytes, CrcMatchesTheBytewiseForm) {
  auto bytewise = [](const std::string& s, size_t at, size_t size, uint32_t crc) {
    for (size_t i = at; i < at + size; ++i) {
      crc ^= uint8_t(s[i]);
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  std::string data(64, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 37 + 11);
  for (size_t at = 0; at < 8; ++at)
    for (size_t size = 0; size + at <= data.size(); ++size)
      for (uint32_t seed : {0u, 0xFFFFFFFFu})
        ASSERT_EQ(Crc32(data.data() + at, size, seed), bytewise(data, at, size, seed)) << at << " " << size;
  EXPECT_EQ(Crc32("123456789", 9, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

// Texts go into the file as little-endian UTF-16: characters past the first
// plane as surrogate pairs, a value no character has as the replacement one.
TEST(PstBytes, TextsBecomeUtf16AndComeBack) {
  const struct {
    std::wstring text;
    std::string bytes;
    std::wstring back;
  } cases[] = {
      {L"", "", L""},
      {L"Ab", std::string("A\0b\0", 4), L"Ab"},
      {L"\u00e9\u20ac", std::string("\xe9\x00\xac\x20", 4), L"\u00e9\u20ac"},
      {std::wstring(1, wchar_t(0x1F600)) + L"x", std::string("\x3d\xd8\x00\xdex\0", 6),
       std::wstring(1, wchar_t(0x1F600)) + L"x"},
      {std::wstring(1, wchar_t(0x10FFFF)), std::string("\xff\xdb\xff\xdf", 4), std::wstring(1, wchar_t(0x10FFFF))},
      {std::wstring(1, wchar_t(0x110000)), std::string("\xfd\xff", 2), L"\ufffd"},
  };
  // Long texts, taken in steps: the last character past a whole step, and one
  // outside the first plane at the end of a step.
  std::wstring plane(37, L'a');
  plane[3] = L'\u00e9';
  plane[36] = wchar_t(0xFFFF);
  std::string planeBytes;
  for (wchar_t c : plane) planeBytes += {char(uint32_t(c) & 0xFF), char(uint32_t(c) >> 8)};
  EXPECT_EQ(ToUtf16(plane), planeBytes);
  EXPECT_EQ(FromUtf16(planeBytes), plane);
  std::wstring astral(32, L'b');
  astral[15] = wchar_t(0x1F600);
  EXPECT_EQ(ToUtf16(astral),
            ToUtf16(astral.substr(0, 15)) + std::string("\x3d\xd8\x00\xde", 4) + ToUtf16(astral.substr(16)));
  EXPECT_EQ(FromUtf16(ToUtf16(astral)), astral);
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf16(c.text), c.bytes);
    EXPECT_EQ(FromUtf16(c.bytes), c.back);
  }
}

}  // namespace
