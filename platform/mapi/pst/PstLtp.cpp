/*
 * Turns property maps and table rows into the blocks of a heap, and reads them back. When writing,
 * values go on the heap first, the ids they get go into records or rows, a B-tree over the records
 * follows, and the blocks are built last, when the root item is known. Values too big for a heap
 * item become subnodes, gathered in the NodeBuilder. Reading takes the same path backwards from
 * the root item; its checks throw MAPI_E_CORRUPT_STORE, and what is read is charged to a budget
 * that several nodes can share.
 */
#include "mapi/pst/PstLtp.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "mapi/MapiError.h"
#include "mapi/pst/PstBytes.h"

namespace mapi::pst {
namespace {


const std::wstring kOp = L"Store";
// What a value read costs in memory beside its bytes (strings widen to twice
// their size): its place in a property map, with the tree's links and the
// allocator's own words.
constexpr uint64_t kValueCost = sizeof(PropMap::value_type) + 48;
// What a block or a subnode read costs beside its bytes.
constexpr uint64_t kBlockCost = sizeof(std::string) + 16;

[[noreturn]] void Corrupt(const std::wstring& what) { throw MapiError(kOp, MAPI_E_CORRUPT_STORE, what); }

}  // namespace

// A higher level means less room: 0 stands for 3584 free bytes or more, 15 for fewer than 8. With
// 300 bytes free the first step reached is 256, so the level is 9. The result fits the four bits
// that SetHeapBlockHeader gives it.
uint8_t HeapFillLevel(size_t freeBytes) {
  static const size_t steps[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
  for (uint8_t i = 0; i < 15; ++i)
    if (freeBytes >= steps[i]) return i;
  return 15;
}

// Block 0 has 12 bytes. Blocks 8, 136, 264 and so on have 66: two for the offset of the item map
// and 64 for 128 fill levels of half a byte. Others have the offset alone.
size_t HeapBlockHeaderSize(size_t index) { return index == 0 ? 12 : (index >= 8 && (index - 8) % 128 == 0 ? 66 : 2); }

// Lays out header, items, a padding byte if needed, and the item map. The map holds one offset
// more than there are items, so each length is the difference of two neighbours. Items of 3 and 4
// bytes in block 1 start at 2 and 5 and end at 9; the map then lies at 10, and the block is 20
// bytes long.
std::string HeapBlockBytes(size_t index, const std::vector<std::string>& items) {
  size_t total = HeapBlockHeaderSize(index) + 1 + 4 + 2 * (items.size() + 1);
  for (const auto& item : items) total += item.size();
  std::string data;
  data.reserve(total);
  data.resize(HeapBlockHeaderSize(index), '\0');
  std::vector<size_t> starts;
  starts.reserve(items.size() + 1);
  for (const auto& item : items) {
    starts.push_back(data.size());
    data += item;
  }
  // The end of the last item, noted before the padding so that the extra byte does not become part
  // of it.
  starts.push_back(data.size());
  if (data.size() % 2) data += '\0';
  size_t ibHnpm = data.size();
  Append(data, items.size(), 2);
  Append(data, 0, 2);
  for (size_t st : starts) Append(data, st, 2);
  // The rest of the header stays zero until SetHeapBlockHeader fills it in.
  Put(data, 0, ibHnpm, 2);
  return data;
}

// The block whose header holds the fill level of block `index`: 0 for the first eight, 8 for
// blocks 8 to 135, and 136 for block 200, as (200 - 8) / 128 is 1.
size_t HeapBitmapBlock(size_t index) { return index < 8 ? 0 : 8 + (index - 8) / 128 * 128; }

void SetHeapBlockHeader(std::string& block, size_t index, uint8_t clientSig, uint32_t userRoot,
                        const std::vector<uint8_t>& fill) {
  if (block.size() < HeapBlockHeaderSize(index)) throw MapiError(kOp, MAPI_E_CALL_FAILED, L"a heap block is malformed");
  // A level past 15 is one not known here: the block keeps the one it has.
  auto level = [&](size_t at, size_t first, size_t n) {
    const size_t k = first + n;
    // Blocks past the end of `fill` are written as level 0.
    const uint8_t value = k < fill.size() ? fill[k] : 0;
    if (value > 0xF) return;
    // Two levels share a byte, the even one in the low half: n = 5 goes to the high half of byte
    // at + 2. The other half is kept.
    const int shift = int(4 * (n % 2));
    block[at + n / 2] = char((uint8_t(block[at + n / 2]) & ~(0xF << shift)) | (value << shift));
  };
  if (index == 0) {
    block[2] = char(0xEC);
    block[3] = char(clientSig);
    Put(block, 4, userRoot, 4);
    for (size_t k = 0; k < 8; ++k) level(8, 0, k);
  } else if (HeapBitmapBlock(index) == index) {
    // Fill levels of this block and the 127 after it.
    for (size_t n = 0; n < 128; ++n) level(2, index, n);
  }
}

void SetHeapHeader(std::vector<std::string>& blocks, uint8_t clientSig, uint32_t userRoot,
                   const std::vector<uint8_t>& fill) {
  for (size_t i = 0; i < blocks.size(); ++i) SetHeapBlockHeader(blocks[i], i, clientSig, userRoot, fill);
}

namespace {

// A heap on a node being built: items packed into blocks, each block ending in
// the map of where its items start.
class HeapWriter {
 public:
  // Answers the item's id: the block number in the upper 16 bits and the item's place, counted
  // from 1, from bit 5 up. The third item of block 1 gets 0x10060. As places start at 1, no item
  // has id 0, which readers take as "no item". Only the last block is tried for room, so gaps in
  // earlier ones stay.
  uint32_t Alloc(std::string bytes) {
    if (bytes.size() > kMaxHeapItem) throw MapiError(kOp, MAPI_E_CALL_FAILED, L"a heap item is too large");
    if (blocks_.empty() || !Fits(blocks_.size() - 1, bytes.size())) blocks_.emplace_back();
    Block& b = blocks_.back();
    b.used += bytes.size();
    b.items.push_back(std::move(bytes));
    return (uint32_t(blocks_.size() - 1) << 16) | (uint32_t(b.items.size()) << 5);
  }

  std::vector<std::string> Build(uint8_t clientSig, uint32_t userRoot) {
    // Even an empty heap needs block 0, which carries the signature and the root.
    if (blocks_.empty()) blocks_.emplace_back();
    std::vector<std::string> out;
    std::vector<uint8_t> fill;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      out.push_back(HeapBlockBytes(i, blocks_[i].items));
      fill.push_back(HeapFillLevel(kMaxBlockData - out.back().size()));
    }
    // Done after all blocks are built, because one header holds the fill levels of blocks that
    // come after it.
    SetHeapHeader(out, clientSig, userRoot, fill);
    return out;
  }

 private:
  struct Block {
    std::vector<std::string> items;
    size_t used = 0;
  };
  bool Fits(size_t i, size_t size) const {
    const Block& b = blocks_[i];
    // Keeps the item's place well within the 11 bits an id has for it (at most 2047).
    if (b.items.size() >= 2000) return false;
    // Must count as HeapBlockBytes does: the padding byte, the 4 bytes of counts, and offsets for
    // the items there, the new one and the end. If it counted less, a block could outgrow
    // kMaxBlockData and the free space in Build would wrap around.
    return HeapBlockHeaderSize(i) + b.used + size + 1 + 4 + 2 * (b.items.size() + 2) <= kMaxBlockData;
  }
  std::vector<Block> blocks_;
};

class HeapReader {
 public:
  // Keeps a reference, so the blocks must outlive the reader.
  explicit HeapReader(const std::vector<std::string>& blocks) : blocks_(blocks) {
    if (blocks_.empty() || blocks_[0].size() < 12 || uint8_t(blocks_[0][2]) != 0xEC) Corrupt(L"a heap is malformed");
  }
  uint8_t ClientSig() const { return uint8_t(blocks_[0][3]); }
  uint32_t UserRoot() const { return uint32_t(Get(blocks_[0], 4, 4)); }
  std::string Item(uint32_t hid) const {
    if (hid == 0) return {};
    // Takes apart the id that HeapWriter::Alloc puts together.
    size_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
    if (block >= blocks_.size() || index == 0) Corrupt(L"a heap item is missing");
    const std::string& b = blocks_[block];
    size_t map = size_t(Get(b, 0, 2));
    size_t count = size_t(Get(b, map, 2));
    // Get answers 0 for a field outside the block, so a map offset that points past the end gives
    // a count of 0 and is caught here as well.
    if (index > count || map + 4 + 2 * (count + 1) > b.size()) Corrupt(L"a heap item is missing");
    size_t start = size_t(Get(b, map + 4 + 2 * (index - 1), 2)), end = size_t(Get(b, map + 4 + 2 * index, 2));
    if (start > end || end > b.size()) Corrupt(L"a heap item is malformed");
    return b.substr(start, end - start);
  }

 private:
  const std::vector<std::string>& blocks_;
};

// A B-tree on the heap: records (key then data) sorted by key.
uint32_t WriteBth(HeapWriter& heap, size_t cbKey, size_t cbEnt, const std::vector<std::string>& records) {
  // An empty tree keeps root 0 and still gets its header item, which is what ReadBth expects.
  uint32_t root = 0;
  int levels = 0;
  if (!records.empty()) {
    std::vector<std::string> level = records;
    size_t width = cbKey + cbEnt;
    // Each round packs one level into heap items and makes the next level from the first key and
    // the id of each item, until a single item holds a whole level. If an item held four records,
    // ten records would make three items, then one index item with three entries: `levels` is 1
    // and the root is that index item.
    for (;;) {
      size_t per = kMaxHeapItem / width;
      std::vector<std::string> index;
      for (size_t i = 0; i < level.size(); i += per) {
        std::string item;
        for (size_t k = i; k < std::min(level.size(), i + per); ++k) item += level[k];
        uint32_t hid = heap.Alloc(item);
        std::string entry = level[i].substr(0, cbKey);
        Append(entry, hid, 4);
        index.push_back(entry);
      }
      if (index.size() == 1) {
        root = uint32_t(Get(index[0], cbKey, 4));
        break;
      }
      level = std::move(index);
      // Index entries are a key and a 4-byte id, whatever the width of the records' data.
      width = cbKey + 4;
      ++levels;
    }
  }
  std::string header;
  Append(header, 0xB5, 1);
  Append(header, cbKey, 1);
  Append(header, cbEnt, 1);
  Append(header, uint64_t(levels), 1);
  Append(header, root, 4);
  return heap.Alloc(header);
}

std::vector<std::string> ReadBth(const HeapReader& heap, uint32_t hid, size_t& cbKey) {
  std::string header = heap.Item(hid);
  if (header.size() < 8 || uint8_t(header[0]) != 0xB5) Corrupt(L"a heap B-tree is malformed");
  // Handed back so that callers can check that the records have the key width they expect.
  cbKey = uint8_t(header[1]);
  size_t cbEnt = uint8_t(header[2]);
  int levels = uint8_t(header[3]);
  // Sizes as the format has them (a width of 0 would never move on).
  if ((cbKey != 2 && cbKey != 4 && cbKey != 8 && cbKey != 16) || cbEnt == 0 || cbEnt > 32)
    Corrupt(L"a heap B-tree has entries of a size it cannot have");
  std::vector<std::string> out;
  uint32_t root = uint32_t(Get(header, 4, 4));
  if (!root) return out;
  // Each item is read once, so the records are never more than the heap holds.
  std::unordered_set<uint32_t> seen;
  // Items still to read, with their height above the records; the next one is at the back.
  std::vector<std::pair<uint32_t, int>> todo{{root, levels}};
  // Depth first, left to right, keeps the records in key order.
  while (!todo.empty()) {
    auto [h, level] = todo.back();
    todo.pop_back();
    if (!seen.insert(h).second) Corrupt(L"a heap B-tree lists one of its items twice");
    std::string item = heap.Item(h);
    size_t width = level ? cbKey + 4 : cbKey + cbEnt;
    size_t first = todo.size();
    // A remainder shorter than one entry at the end of an item is passed over.
    for (size_t at = 0; at + width <= item.size(); at += width) {
      if (level) todo.emplace_back(uint32_t(Get(item, at + cbKey, 4)), level - 1);
      else out.push_back(item.substr(at, width));
    }
    // Children were added left to right but are taken from the back. Reversed, A, B, C lie as C,
    // B, A, so A and everything below it is read before B.
    std::reverse(todo.begin() + long(first), todo.end());
  }
  return out;
}

// These types are kept by value in FixedWidth bytes; others are kept as bytes elsewhere, with a
// 4-byte id in their place.
bool IsFixed(uint16_t type) {
  return type == PT_SHORT || type == PT_LONG || type == PT_BOOLEAN || type == PT_DOUBLE || type == PT_I8 ||
         type == PT_SYSTIME;
}
// Means something only for types that IsFixed accepts; the default is then PT_LONG.
size_t FixedWidth(uint16_t type) {
  switch (type) {
    case PT_SHORT: return 2;
    case PT_BOOLEAN: return 1;
    case PT_DOUBLE: case PT_I8: case PT_SYSTIME: return 8;
    default: return 4;
  }
}

std::string FixedBytes(const PropValue& p) {
  std::string out;
  if (p.Type() == PT_DOUBLE) {
    uint64_t bits;
    std::memcpy(&bits, &p.real, 8);
    Append(out, bits, 8);
  } else {
    // Only the low bytes are kept. A PT_SHORT of -2 becomes FE FF, and Decode gets -2 back through
    // its signed cast.
    Append(out, uint64_t(p.number), int(FixedWidth(p.Type())));
  }
  return out;
}

std::string VariableBytes(const PropValue& p) {
  if (IsStringType(p.Type())) return ToUtf16(p.text);
  return p.bytes;
}

// Strings are kept in the Unicode form whatever type they came in.
uint16_t StoredType(uint16_t type) { return type == PT_STRING8 ? PT_UNICODE : type; }

}  // namespace

std::string CellBytes(const PropValue& p) {
  return IsFixed(StoredType(p.Type())) ? FixedBytes(p) : VariableBytes(p);
}

namespace {

// The id answered is either a heap item or a subnode, and VariableValue tells them apart by
// NidType. The subnode is only added to node.subnodes: the data block ids the writers return do
// not cover that list.
uint32_t VariableHnid(NodeBuilder& node, HeapWriter& heap, const std::string& bytes) {
  if (bytes.size() <= kMaxHeapItem) return heap.Alloc(bytes);
  uint32_t nid = node.NewSubnid(kNidTypeLtp);
  node.subnodes.push_back({nid, node.file.WriteData(bytes), 0});
  return nid;
}

std::string VariableValue(const NodeReader& node, const HeapReader& heap, uint32_t hnid) {
  if (NidType(hnid) == kNidTypeHid) return heap.Item(hnid);
  return node.SubnodeData(hnid);
}

PropValue Decode(uint16_t id, uint16_t type, const std::string& bytes) {
  PropValue p;
  p.tag = MakeTag(id, type);
  switch (type) {
    case PT_UNICODE: p.text = FromUtf16(bytes); break;
    // One character per byte. The writers here store strings as PT_UNICODE, so this serves values
    // that were written in another way.
    case PT_STRING8: for (unsigned char c : bytes) p.text += wchar_t(c); break;
    case PT_DOUBLE: {
      uint64_t bits = Get(bytes, 0, 8);
      std::memcpy(&p.real, &bits, 8);
      break;
    }
    // The casts to signed types widen the sign; without them a stored -1 would read as 65535.
    // Bytes that are too short give 0, as Get does.
    case PT_SHORT: p.number = int16_t(Get(bytes, 0, 2)); break;
    case PT_LONG: p.number = int32_t(Get(bytes, 0, 4)); break;
    case PT_BOOLEAN: p.number = Get(bytes, 0, 1) != 0; break;
    case PT_I8: case PT_SYSTIME: p.number = int64_t(Get(bytes, 0, 8)); break;
    default: p.bytes = bytes; break;
  }
  return p;
}

}  // namespace

// Sixteen times the file's size plus 1 MiB: a file of 1 MiB allows 17 MiB. Blocks can be named
// more than once, so the file's size alone sets no limit on what a read takes.
ReadBudget::ReadBudget(const NdbFile& file) : left(16 * file.FileSize() + (uint64_t(1) << 20)) {}

void ReadBudget::Spend(uint64_t bytes) {
  // Compared before subtracting, since `left` is unsigned and would wrap to a huge allowance.
  if (bytes > left) Corrupt(L"an object's values add up to more than the file holds");
  left -= bytes;
}

// With `shared` given, this node draws on the same budget as the others that hold it; without it,
// the node gets one of its own.
NodeReader::NodeReader(NdbFile& f, uint64_t bidData, uint64_t bidSub, std::shared_ptr<ReadBudget> shared)
    : file(f), budget(shared ? std::move(shared) : std::make_shared<ReadBudget>(f)) {
  // Every read of a block costs: nodes of one object that all name one large
  // block cost what reading it again and again takes.
  blocks = f.ReadDataBlocks(bidData);
  uint64_t bytes = 0;
  for (const std::string& b : blocks) bytes += kBlockCost + b.size();
  budget->Spend(bytes);
  subnodes = f.ReadSubnodes(bidSub);
  budget->Spend(subnodes.size() * (sizeof(SubnodeEntry) + sizeof(std::pair<uint32_t, uint32_t>)));
  // Looked up by id once per row of a table: sorted, not walked.
  byNid_.reserve(subnodes.size());
  // Paired with the position, so that entries with the same id sort in their stored order and
  // Subnode finds the first of them.
  for (size_t i = 0; i < subnodes.size(); ++i) byNid_.emplace_back(subnodes[i].nid, uint32_t(i));
  std::sort(byNid_.begin(), byNid_.end());
}

const SubnodeEntry* NodeReader::Subnode(uint32_t nid) const {
  // Position 0 is the lowest there is, so the search stops at the first entry with this id, or at
  // the next id when there is none.
  auto it = std::lower_bound(byNid_.begin(), byNid_.end(), std::make_pair(nid, uint32_t(0)));
  return it != byNid_.end() && it->first == nid ? &subnodes[it->second] : nullptr;
}

std::string NodeReader::SubnodeData(uint32_t nid) const {
  const SubnodeEntry* s = Subnode(nid);
  if (!s) Corrupt(L"a value's subnode is missing");
  return file.ReadData(s->bidData);
}

// Each property becomes a record of 8 bytes: id, type, and 4 bytes that are the value itself or
// the id of where it lies. The tree needs them in order of id, which is the order in which PropMap
// is walked.
uint64_t WritePropertyContext(NodeBuilder& node, const PropMap& props) {
  HeapWriter heap;
  std::vector<std::string> records;
  for (const auto& [id, p] : props) {
    uint16_t type = StoredType(p.Type());
    std::string rec;
    Append(rec, id, 2);
    Append(rec, type, 2);
    if (IsFixed(type) && FixedWidth(type) <= 4) {
      // Narrow values fill all four bytes: a PT_BOOLEAN of true is stored as 01 00 00 00.
      Append(rec, uint64_t(p.number) & 0xFFFFFFFFu, 4);
    } else if (IsFixed(type)) {
      Append(rec, heap.Alloc(FixedBytes(p)), 4);
    } else if (type == PT_OBJECT) {
      // Put straight on the heap, with no subnode to fall back on: bytes longer than kMaxHeapItem
      // make Alloc throw.
      Append(rec, heap.Alloc(p.bytes), 4);
    } else {
      Append(rec, VariableHnid(node, heap, VariableBytes(p)), 4);
    }
    records.push_back(std::move(rec));
  }
  // Comes after the values, whose ids the records hold, and before Build, which needs the root.
  uint32_t root = WriteBth(heap, 2, 6, records);
  return node.file.WriteDataBlocks(heap.Build(kHeapClientProps, root));
}

PropMap ReadPropertyContext(const NodeReader& node) {
  HeapReader heap(node.blocks);
  if (heap.ClientSig() != kHeapClientProps) Corrupt(L"a property context is malformed");
  size_t cbKey = 0;
  PropMap props;
  for (const std::string& rec : ReadBth(heap, heap.UserRoot(), cbKey)) {
    if (cbKey != 2 || rec.size() < 8) Corrupt(L"a property context is malformed");
    uint16_t id = uint16_t(Get(rec, 0, 2)), type = uint16_t(Get(rec, 2, 2));
    uint32_t value = uint32_t(Get(rec, 4, 4));
    std::string bytes;
    // All four bytes are taken; Decode uses as many as the type has.
    if (IsFixed(type) && FixedWidth(type) <= 4) bytes = rec.substr(4, 4);
    else if (type == PT_OBJECT || IsFixed(type)) bytes = heap.Item(value);
    else bytes = VariableValue(node, heap, value);
    node.budget->Spend(kValueCost + 2 * bytes.size());
    // If an id is listed twice, the later record wins.
    props[id] = Decode(id, type, bytes);
  }
  return props;
}

// Works out where each cell lies in a row. One string, one PT_SHORT and one PT_BOOLEAN column give
// cells at 8, 12 and 14, the bitmap at 15 and, with five cells counting id and version, a row of
// 16 bytes; `ends` is then 12, 14, 15, 16.
TableLayout MakeTableLayout(std::vector<uint32_t> columns) {
  for (uint32_t& c : columns) c = MakeTag(TagId(c), StoredType(TagType(c)));
  // Left out here because both are put in front by hand, at fixed places.
  std::erase_if(columns, [](uint32_t c) { return c == PR_LTP_ROW_ID || c == PR_LTP_ROW_VER; });
  std::sort(columns.begin(), columns.end());
  // Of columns with the same id but different types, the one with the lowest tag stays.
  columns.erase(std::unique(columns.begin(), columns.end(), [](uint32_t a, uint32_t b) { return TagId(a) == TagId(b); }),
                columns.end());
  // Row layout: id and version first, then 8-, 4-, 2- and 1-byte cells, then the cell bitmap.
  TableLayout t;
  t.cells = {{PR_LTP_ROW_ID, 0, 4, 0}, {PR_LTP_ROW_VER, 4, 4, 1}};
  size_t at = 8, bit = 2;
  for (size_t width : {size_t(8), size_t(4), size_t(2), size_t(1)}) {
    for (uint32_t c : columns) {
      const bool fixed = IsFixed(TagType(c));
      // A column of variable size takes 4 bytes, for the id of its value.
      size_t w = fixed ? FixedWidth(TagType(c)) : 4;
      if (w != width) continue;
      t.cells.push_back({c, at, w, bit++, fixed});
      at += w;
    }
    if (width == 4) t.ends[0] = at;
    if (width == 2) t.ends[1] = at;
    if (width == 1) t.ends[2] = at;
  }
  t.bitmapAt = at;
  t.rowSize = at + (t.cells.size() + 7) / 8;
  t.ends[3] = t.rowSize;
  return t;
}

// Builds one row of exactly rowSize bytes. `variable` stores a value of variable size and answers
// the id to put in the cell, so the caller decides where such values go.
std::string EncodeTableRow(const TableLayout& t, const TableRowData& row,
                           const std::function<uint32_t(const std::string&)>& variable) {
  std::string bytes(t.rowSize, '\0');
  // Bits count from the top of each byte: bit 9 is mask 0x40 in the second byte.
  auto mark = [&](size_t b) { bytes[t.bitmapAt + b / 8] |= char(0x80 >> (b % 8)); };
  Put(bytes, 0, row.rowId, 4);
  mark(0);
  mark(1);
  for (size_t c = 2; c < t.cells.size(); ++c) {
    const auto& cell = t.cells[c];
    auto it = row.cells.find(TagId(cell.tag));
    // The cell stays zero and its bit clear, which ReadTableContext reads as absent, not as a
    // value of 0.
    if (it == row.cells.end()) continue;
    PropValue v = it->second;
    if (StoredType(v.Type()) != TagType(cell.tag)) {
      PropValue converted;
      // A value that cannot take the column's type is left out like a missing one.
      if (!ConvertForTag(v, cell.tag, converted)) continue;
      v = converted;
    }
    uint16_t type = TagType(cell.tag);
    std::string value = IsFixed(type) ? FixedBytes(v) : std::string();
    if (!IsFixed(type)) Append(value, variable(VariableBytes(v)), 4);
    bytes.replace(cell.ib, cell.width, value.substr(0, cell.width));
    mark(cell.bit);
  }
  return bytes;
}

// 22 bytes, then 8 for each column. ReadTableContext finds its fields by these offsets, so the two
// must change together: the third of `ends` (where the bitmap starts) is at 6, the fourth (the row
// size) at 8.
std::string TableInfo(const TableLayout& t, uint32_t hidRowIndex, uint32_t hnidRows) {
  std::string info;
  Append(info, kHeapClientTable, 1);
  Append(info, t.cells.size(), 1);
  for (size_t e : t.ends) Append(info, e, 2);
  Append(info, hidRowIndex, 4);
  Append(info, hnidRows, 4);
  Append(info, 0, 4);
  auto sorted = t.cells;
  // Columns are listed by tag, while the layout orders them by width; the sort is on a copy, so
  // the cells' own order stays.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  for (const auto& c : sorted) {
    Append(info, c.tag, 4);
    Append(info, c.ib, 2);
    Append(info, c.width, 1);
    Append(info, c.bit, 1);
  }
  return info;
}

uint64_t WriteTableContext(NodeBuilder& node, std::vector<uint32_t> columns, const std::vector<TableRowData>& rows) {
  const TableLayout layout = MakeTableLayout(std::move(columns));
  const size_t rowSize = layout.rowSize;
  HeapWriter heap;
  std::string matrix;
  std::vector<std::string> index;
  std::vector<std::pair<uint32_t, uint32_t>> order;
  // The row index leads from a row's id to its position in `rows`. Only the index is sorted by id;
  // the rows themselves stay in the order given.
  for (size_t r = 0; r < rows.size(); ++r) order.emplace_back(rows[r].rowId, uint32_t(r));
  std::sort(order.begin(), order.end());
  for (const auto& [rowId, r] : order) {
    std::string rec;
    Append(rec, rowId, 4);
    Append(rec, r, 4);
    index.push_back(rec);
  }
  // Encoded before the tree and the table info, as this also puts the cells' variable values on
  // the heap or in subnodes.
  std::vector<std::string> rowBytes;
  for (const TableRowData& row : rows)
    rowBytes.push_back(EncodeTableRow(layout, row, [&](const std::string& b) { return VariableHnid(node, heap, b); }));
  uint32_t hnidRows = 0;
  size_t total = rowSize * rows.size();
  // A small table keeps its rows in a single heap item; a larger one puts them in a subnode of its
  // own.
  if (!rows.empty() && total <= kMaxHeapItem) {
    std::string all;
    for (const auto& b : rowBytes) all += b;
    hnidRows = heap.Alloc(all);
  } else if (!rows.empty()) {
    // Rows never straddle blocks.
    size_t perBlock = kMaxBlockData / rowSize;
    std::vector<std::string> blocks;
    for (size_t r = 0; r < rowBytes.size(); ++r) {
      // With room for 10 rows in a block, 25 rows make blocks of 10, 10 and 5. The reader cuts
      // rows out of each block separately and relies on this.
      if (r % perBlock == 0) blocks.emplace_back();
      blocks.back() += rowBytes[r];
    }
    hnidRows = node.NewSubnid(kNidTypeLtp);
    node.subnodes.push_back({hnidRows, node.file.WriteDataBlocks(blocks), 0});
  }
  uint32_t rowIndex = WriteBth(heap, 4, 4, index);
  std::string info = TableInfo(layout, rowIndex, hnidRows);
  uint32_t root = heap.Alloc(info);
  return node.file.WriteDataBlocks(heap.Build(kHeapClientTable, root));
}

// `columns`, when given, gets every column's tag in stored order, row id and version among them,
// even if the table has no rows.
std::vector<TableRowData> ReadTableContext(const NodeReader& node, std::vector<uint32_t>* columns) {
  HeapReader heap(node.blocks);
  if (heap.ClientSig() != kHeapClientTable) Corrupt(L"a table context is malformed");
  std::string info = heap.Item(heap.UserRoot());
  if (info.size() < 22 || uint8_t(info[0]) != kHeapClientTable) Corrupt(L"a table context is malformed");
  size_t cols = uint8_t(info[1]);
  size_t rowSize = size_t(Get(info, 8, 2)), bitmapAt = size_t(Get(info, 6, 2));
  uint32_t hnidRows = uint32_t(Get(info, 14, 4));
  // A row size of 0 would keep the loop over the rows from moving on.
  if (info.size() < 22 + cols * 8 || rowSize == 0) Corrupt(L"a table context is malformed");
  struct Cell {
    uint32_t tag;
    size_t ib, width, bit;
  };
  std::vector<Cell> cells;
  for (size_t c = 0; c < cols; ++c) {
    size_t e = 22 + c * 8;
    cells.push_back({uint32_t(Get(info, e, 4)), size_t(Get(info, e + 4, 2)), uint8_t(info[e + 6]), uint8_t(info[e + 7])});
    // Checked once per column, so that cutting the cell out of a row below stays within the row.
    if (cells.back().ib + cells.back().width > rowSize) Corrupt(L"a table context is malformed");
    if (columns) columns->push_back(cells.back().tag);
  }
  std::vector<std::string> blocks;
  if (hnidRows && NidType(hnidRows) == kNidTypeHid) {
    // Rows in a heap item are handled as one block.
    blocks.push_back(heap.Item(hnidRows));
  } else if (hnidRows) {
    const SubnodeEntry* s = node.Subnode(hnidRows);
    if (!s) Corrupt(L"a table's rows are missing");
    blocks = node.file.ReadDataBlocks(s->bidData);
  }
  std::vector<TableRowData> rows;
  for (const std::string& block : blocks) {
    for (size_t at = 0; at + rowSize <= block.size(); at += rowSize) {
      // Charged for the row itself, so that rows without any cells count too.
      node.budget->Spend(kValueCost + rowSize);
      std::string row = block.substr(at, rowSize);
      TableRowData out;
      out.rowId = uint32_t(Get(row, 0, 4));
      for (const Cell& c : cells) {
        if (c.tag == PR_LTP_ROW_ID || c.tag == PR_LTP_ROW_VER) continue;
        // A bit that is clear, or that would lie past the end of the row, means the row has no
        // such cell.
        if (bitmapAt + c.bit / 8 >= row.size() || !(uint8_t(row[bitmapAt + c.bit / 8]) & (0x80 >> (c.bit % 8)))) continue;
        uint16_t type = TagType(c.tag);
        std::string bytes = row.substr(c.ib, c.width);
        // For these the row holds only the id; the value is fetched first and then charged by its
        // real length.
        if (!IsFixed(type)) bytes = VariableValue(node, heap, uint32_t(Get(bytes, 0, 4)));
        node.budget->Spend(kValueCost + 2 * bytes.size());
        out.cells[TagId(c.tag)] = Decode(TagId(c.tag), type, bytes);
      }
      rows.push_back(std::move(out));
    }
  }
  return rows;
}

}  // namespace mapi::pst
