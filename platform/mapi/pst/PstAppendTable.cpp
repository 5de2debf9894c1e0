#include "mapi/pst/PstAppendTable.h"

#include <algorithm>
#include <utility>

#include "mapi/MapiError.h"
#include "mapi/pst/PstBytes.h"

namespace mapi::pst {
namespace {

// Entries (key and row index, or key and item) per index item. The item being
// appended to is written with every commit; a short one keeps that small, and
// a million rows still take three levels.
constexpr size_t kIndexPer = 128;
static_assert(kIndexPer * 8 <= kMaxHeapItem);
constexpr size_t kMaxHeapBlocks = 0x10000;      // a heap item's id keeps 16 bits of block index
// The heap block being filled is written anew with every commit, and its fill
// level (kept in another block, written with it) changes as it fills: the
// first half of a heap's blocks are filled to a quarter of their size only,
// which keeps both small for all but the largest tables (a million rows of
// short cells; a table still holds 335 MB of cells).
constexpr size_t kSmallBlocks = kMaxHeapBlocks / 2;
constexpr size_t kSmallBlockData = kMaxBlockData / 4;
static_assert(kSmallBlockData < kMaxBlockData - 3584, "a small block keeps the fill level of an empty one");
constexpr size_t kMaxItemsPerBlock = 2000;
// The runs of entries under the inner blocks of a table's data trees. The first
// run is short: block 0 of a heap changes with every commit. The newest
// entries are in short runs (the entries a commit changes lie among the last
// hundred or so: the block being filled, the index item being appended to, the
// fill levels of their range); past those, runs are gathered into inner blocks
// of full size.
constexpr size_t kFirstRun = 8;
constexpr size_t kShortRun = 32;
constexpr size_t kShortRuns = 6;
constexpr uint32_t kRowsNid = MakeNid(kNidTypeLtp, 1);
constexpr uint32_t kHidInfo = 1 << 5, kHidHeader = 2 << 5;

uint32_t Hid(size_t block, size_t item) { return uint32_t(block << 16) | uint32_t((item + 1) << 5); }

[[noreturn]] void Malformed() {
  throw MapiError(L"Store", MAPI_E_CORRUPT_STORE, L"a contents table is malformed");
}

[[noreturn]] void TooLarge() {
  throw MapiError(L"Message.Save", MAPI_E_NOT_ENOUGH_MEMORY, L"a folder's contents table is too large for the store");
}

}  // namespace

size_t GrowingDataTree::RunOf(size_t i) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), i, [](size_t v, const Run& r) { return v < r.begin; });
  return size_t(it - runs_.begin()) - 1;
}

GrowingDataTree::Run& GrowingDataTree::Held(NdbFile& file, size_t run) {
  Run& r = runs_.at(run);
  if (r.held) return r;
  std::string x = file.ReadBlock(r.bid);
  size_t n = r.end - r.begin;
  if (x.size() < 8 + n * 8 || uint8_t(x[0]) != 1 || x[1] != 1 || Get(x, 2, 2) != n)
    throw MapiError(L"Store", MAPI_E_CORRUPT_STORE, L"a table's data tree does not read back as written");
  r.bids.resize(n);
  for (size_t k = 0; k < n; ++k) r.bids[k] = Get(x, 8 + k * 8, 8);
  r.held = true;
  return r;
}

uint64_t GrowingDataTree::Bid(NdbFile& file, size_t i) {
  if (i >= size_) throw MapiError(L"Store", MAPI_E_CALL_FAILED, L"a data tree entry is out of range");
  const Run& r = Held(file, RunOf(i));
  return r.bids[i - r.begin];
}

uint64_t GrowingDataTree::Set(NdbFile& file, size_t i, uint64_t bid, uint64_t size) {
  if (i > size_) throw MapiError(L"Store", MAPI_E_CALL_FAILED, L"a data tree entry is out of order");
  uint64_t old = 0, oldSize = 0;
  if (i == size_) {
    if (runs_.empty() || runs_.back().full ||
        runs_.back().end - runs_.back().begin >= (runs_.size() == 1 ? kFirstRun : kShortRun)) {
      if (runs_.size() == kMaxTreeEntries) TooLarge();
      runs_.emplace_back();
      runs_.back().begin = runs_.back().end = i;
      Gather(file);
    }
    Run& r = runs_.back();
    r.bids.push_back(bid);
    r.end = ++size_;
    r.bytes += size;
    r.dirty = true;
  } else {
    Run& r = Held(file, RunOf(i));
    old = r.bids[i - r.begin];
    oldSize = old ? file.BlockSize(old) : 0;
    r.bids[i - r.begin] = bid;
    r.bytes = r.bytes - oldSize + size;
    r.dirty = true;
  }
  total_ = total_ - oldSize + size;
  topDirty_ = true;
  return old;
}

// Past kShortRuns short runs at the end, the oldest joins the full run before
// it (or becomes one): a full inner block is written once per kShortRun entries.
void GrowingDataTree::Gather(NdbFile& file) {
  size_t shortRuns = 0;
  for (size_t k = runs_.size(); k-- > 1 && !runs_[k].full;) ++shortRuns;
  if (shortRuns <= kShortRuns) return;
  size_t oldest = runs_.size() - shortRuns;
  const Run& before = runs_[oldest - 1];
  if (before.full && before.end - before.begin + (runs_[oldest].end - runs_[oldest].begin) <= kMaxTreeEntries) {
    Run& prev = Held(file, oldest - 1);
    Run& run = runs_[oldest];
    prev.bids.insert(prev.bids.end(), run.bids.begin(), run.bids.end());
    prev.end = run.end;
    prev.bytes += run.bytes;
    prev.dirty = true;
    if (run.bid) given_.push_back(run.bid);
    runs_.erase(runs_.begin() + long(oldest));
  } else {
    runs_[oldest].full = true;
  }
}

uint64_t GrowingDataTree::Write(NdbFile& file) {
  for (uint64_t bid : given_) file.ReleaseBlock(bid);
  given_.clear();
  if (size_ == 0) return 0;
  if (size_ == 1) {
    Release(file);
    return runs_[0].bids[0];
  }
  if (total_ > 0xFFFFFFFFull) TooLarge();
  size_t lastFull = 0;
  for (size_t k = 0; k < runs_.size(); ++k)
    if (runs_[k].full) lastFull = k;
  for (size_t k = 0; k < runs_.size(); ++k) {
    Run& r = runs_[k];
    if (r.dirty) {
      if (r.bid) file.ReleaseBlock(r.bid);
      r.bid = file.WriteXBlock(1, r.bids, r.bytes);
      r.dirty = false;
    }
    // Full runs before the one still gathering are let go: their block has them.
    if (r.full && k < lastFull && r.held) {
      std::vector<uint64_t>().swap(r.bids);
      r.held = false;
    }
  }
  if (runs_.size() == 1) return runs_[0].bid;
  if (topDirty_ || !top_) {
    if (top_) file.ReleaseBlock(top_);
    std::vector<uint64_t> inner;
    inner.reserve(runs_.size());
    for (const Run& r : runs_) inner.push_back(r.bid);
    top_ = file.WriteXBlock(2, inner, total_);
    topDirty_ = false;
  }
  return top_;
}

void GrowingDataTree::ForEach(NdbFile& file, const std::function<void(uint64_t)>& visit) {
  for (size_t k = 0; k < runs_.size(); ++k) {
    if (runs_[k].held) {
      for (uint64_t bid : runs_[k].bids) visit(bid);
      continue;
    }
    // Read back without keeping: a walk over a large tree holds one run at a time.
    Run& r = Held(file, k);
    for (uint64_t bid : r.bids) visit(bid);
    std::vector<uint64_t>().swap(r.bids);
    r.held = false;
  }
}

bool GrowingDataTree::Load(NdbFile& file, uint64_t bid) {
  *this = GrowingDataTree();
  if (!bid) return true;
  auto inner = [&](uint64_t id, int level, Run& run) {
    std::string x = file.ReadBlock(id);
    const size_t n = size_t(Get(x, 2, 2));
    if (x.size() < 8 + n * 8 || uint8_t(x[0]) != 1 || x[1] != level || n == 0) return false;
    run.bid = id;
    run.bytes = Get(x, 4, 4);
    run.dirty = false;
    run.bids.resize(n);
    for (size_t k = 0; k < n; ++k) run.bids[k] = Get(x, 8 + k * 8, 8);
    return true;
  };
  if (!(bid & 2)) {
    // One data block: it is the tree.
    runs_.emplace_back();
    runs_[0].bids = {bid};
    runs_[0].bytes = file.BlockSize(bid);
  } else {
    Run top;
    const std::string x = file.ReadBlock(bid);
    const int level = x.size() >= 2 ? uint8_t(x[1]) : 0;
    if (level == 1) {
      if (!inner(bid, 1, top)) return false;
      runs_.push_back(std::move(top));
    } else {
      if (!inner(bid, 2, top)) return false;
      for (uint64_t child : top.bids) {
        Run run;
        // Older entries are in full runs: new ones start runs of their own.
        run.full = !runs_.empty();
        if (!(child & 2) || !inner(child, 1, run)) return false;
        runs_.push_back(std::move(run));
      }
      top_ = bid;
      topDirty_ = false;
    }
  }
  for (Run& r : runs_) {
    r.begin = size_;
    size_ += r.bids.size();
    r.end = size_;
    total_ += r.bytes;
  }
  return true;
}

void GrowingDataTree::Release(NdbFile& file) {
  for (uint64_t bid : given_) file.ReleaseBlock(bid);
  given_.clear();
  for (Run& r : runs_) {
    if (r.bid) file.ReleaseBlock(r.bid);
    r.bid = 0;
    r.dirty = true;
  }
  if (top_) file.ReleaseBlock(top_);
  top_ = 0;
  topDirty_ = true;
}

AppendTable::AppendTable(uint32_t nid, const std::vector<uint32_t>& columns)
    : nid_(nid), layout_(MakeTableLayout(columns)), rowsPerBlock_(kMaxBlockData / layout_.rowSize) {
  blocks_ = 1;
  heap_[0].items.assign(2, std::string());
  heap_[0].count = 2;
  fill_.push_back(0);
  dirty_.insert(0);
}

std::unique_ptr<AppendTable> AppendTable::Reopen(NdbFile& file, uint32_t nid, const std::vector<uint32_t>& columns) {
  auto node = file.FindNode(nid);
  if (!node) return nullptr;
  auto t = std::make_unique<AppendTable>(nid, columns);
  if (!t->heapTree_.Load(file, node->bidData) || t->heapTree_.Size() == 0) return nullptr;
  t->blocks_ = t->heapTree_.Size();
  t->heap_.clear();
  t->dirty_.clear();
  // Levels of blocks not read stay as the file has them.
  t->fill_.assign(t->blocks_, 0xFF);
  // A block as HeapBlockBytes laid it out: its items, and the levels it carries.
  auto load = [&](size_t i) -> HeapBlock* {
    if (auto it = t->heap_.find(i); it != t->heap_.end()) return &it->second;
    const std::string b = file.ReadBlock(t->heapTree_.Bid(file, i));
    const size_t map = size_t(Get(b, 0, 2)), count = size_t(Get(b, map, 2));
    if (map < HeapBlockHeaderSize(i) || map + 4 + 2 * (count + 1) > b.size()) Malformed();
    HeapBlock block;
    for (size_t k = 0; k < count; ++k) {
      size_t start = size_t(Get(b, map + 4 + 2 * k, 2)), end = size_t(Get(b, map + 6 + 2 * k, 2));
      if (start > end || end > map) Malformed();
      block.items.push_back(b.substr(start, end - start));
      block.used += end - start;
    }
    block.count = count;
    block.dirty = false;
    if (i == 0 || HeapBitmapBlock(i) == i) {
      const size_t at = i == 0 ? 8 : 2, span = i == 0 ? 8 : 128;
      for (size_t k = i; k < i + span && k < t->blocks_; ++k)
        t->fill_[k] = uint8_t(uint8_t(b[at + (k - i) / 2]) >> (4 * ((k - i) % 2))) & 0xF;
    }
    return &t->heap_.emplace(i, std::move(block)).first->second;
  };
  auto item = [&](uint32_t hid) -> const std::string& {
    size_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
    if (NidType(hid) != kNidTypeHid || block >= t->blocks_ || index == 0) Malformed();
    HeapBlock* b = load(block);
    if (index > b->items.size()) Malformed();
    return b->items[index - 1];
  };

  // Block 0 holds the table's info and the index's header, as this class writes them.
  HeapBlock* first = load(0);
  if (first->items.size() != 2) return nullptr;
  const std::string info = first->items[0];
  const std::string header = first->items[1];
  if (header.size() != 8 || uint8_t(header[0]) != 0xB5 || header[1] != 4 || header[2] != 4) return nullptr;
  if (info != TableInfo(t->layout_, kHidHeader, Get(info, 14, 4) ? kRowsNid : 0)) return nullptr;

  // The rows: every block full but the last, which is read to be filled on.
  uint64_t rowsBid = 0;
  for (const SubnodeEntry& s : file.ReadSubnodes(node->bidSub)) {
    if (s.nid == kRowsNid) {
      rowsBid = s.bidData;
    } else if (s.nid == MakeNid(kNidTypeLtp, uint32_t(2 + t->large_.size()))) {
      t->large_.push_back(s);
    } else {
      return nullptr;
    }
  }
  t->reopenedSub_ = node->bidSub;
  const size_t rowSize = t->layout_.rowSize;
  if (Get(info, 14, 4)) {
    if (!rowsBid || !t->rowTree_.Load(file, rowsBid) || t->rowTree_.Size() == 0) return nullptr;
    t->lastRows_ = file.ReadBlock(t->rowTree_.Bid(file, t->rowTree_.Size() - 1));
    const size_t full = t->rowsPerBlock_ * rowSize;
    if (t->lastRows_.empty() || t->lastRows_.size() % rowSize || t->lastRows_.size() > full) Malformed();
    const uint64_t total = (t->rowTree_.Size() - 1) * full + t->lastRows_.size();
    if (t->rowTree_.Bytes() != total) Malformed();
    t->rows_ = size_t(total / rowSize);
  }

  // The index: the last item of each level, from its root down its right edge.
  const int levels = uint8_t(header[3]);
  uint32_t hid = uint32_t(Get(header, 4, 4));
  if (!hid != !t->rows_) Malformed();
  if (hid) {
    t->index_.resize(size_t(levels) + 1);
    for (int level = levels; level >= 0; --level) {
      const std::string entries = item(hid);
      const size_t n = entries.size() / 8;
      if (n == 0 || n > kIndexPer || entries.size() % 8) Malformed();
      IndexLevel& lv = t->index_[size_t(level)];
      lv.items = level == levels ? 1 : 2;  // more than one below the top; only the top's first counts
      lv.block = hid >> 16;
      lv.item = ((hid >> 5) & 0x7FF) - 1;
      lv.entries = n;
      lv.firstKey = uint32_t(Get(entries, 0, 4));
      lv.firstHid = hid;
      HeapBlock& b = t->heap_.at(lv.block);
      if (b.items.size() != 1 || lv.item != 0) Malformed();  // index items are alone in their blocks
      b.alone = true;
      b.reserve = (kIndexPer - n) * 8;
      ++b.open;
      if (level == 0) {
        t->lastRowId_ = uint32_t(Get(entries, (n - 1) * 8, 4));
        if (Get(entries, (n - 1) * 8 + 4, 4) + 1 != t->rows_) Malformed();
      }
      hid = uint32_t(Get(entries, (n - 1) * 8 + 4, 4));
    }
  }
  // The last block is filled on.
  load(t->blocks_ - 1);
  return t;
}

AppendTable::HeapBlock& AppendTable::Block(size_t block) {
  auto it = heap_.find(block);
  if (it == heap_.end())
    throw MapiError(L"Store", MAPI_E_CALL_FAILED, L"a table's heap block changed after it was let go");
  return it->second;
}

const AppendTable::HeapBlock& AppendTable::Block(size_t block) const {
  return const_cast<AppendTable*>(this)->Block(block);
}

bool AppendTable::Fits(size_t block, size_t size) const {
  const HeapBlock& b = Block(block);
  return b.count < kMaxItemsPerBlock &&
         HeapBlockHeaderSize(block) + b.used + b.reserve + size + 1 + 4 + 2 * (b.count + 2) <=
             (block < kSmallBlocks ? kSmallBlockData : kMaxBlockData);
}

// The size of the block as HeapBlockBytes lays it out.
size_t AppendTable::BlockBytes(size_t block) const {
  const HeapBlock& b = Block(block);
  size_t size = HeapBlockHeaderSize(block) + b.used;
  return size + size % 2 + 4 + 2 * (b.count + 1);
}

// Block 0 and a bitmap block carry fill levels and are written again as those
// change (a bitmap block until the last block is past its range); the last
// block and blocks with a growing index item take more.
bool AppendTable::Sealed(size_t block) const {
  const HeapBlock& b = Block(block);
  return block + 1 < blocks_ && b.open == 0 && block != 0 &&
         (HeapBitmapBlock(block) != block || HeapBitmapBlock(blocks_ - 1) != block);
}

void AppendTable::Seal(size_t block) {
  auto it = heap_.find(block);
  if (it == heap_.end() || it->second.dirty || !Sealed(block)) return;
  heap_.erase(it);
}

std::pair<size_t, size_t> AppendTable::AddItem(std::string bytes, size_t reserve, bool alone) {
  if (blocks_ == 1 || alone || Block(blocks_ - 1).alone || !Fits(blocks_ - 1, bytes.size() + reserve)) {
    if (blocks_ == kMaxHeapBlocks) TooLarge();
    heap_.try_emplace(blocks_++);
    fill_.push_back(0);
    Seal(blocks_ - 2);
  }
  size_t block = blocks_ - 1;
  HeapBlock& b = Block(block);
  b.used += bytes.size();
  b.reserve += reserve;
  b.items.push_back(std::move(bytes));
  ++b.count;
  b.dirty = true;
  b.alone = alone;
  dirty_.insert(block);
  return {block, b.items.size() - 1};
}

// Index items are appended to at their end; a full one is followed by a new one,
// which its parent level learns of (a second item at the top adds a level).
void AppendTable::AddIndexEntry(size_t level, uint32_t key, uint32_t value) {
  std::string entry;
  pst::Append(entry, key, 4);
  pst::Append(entry, value, 4);
  if (level == index_.size()) index_.emplace_back();
  if (index_[level].items == 0 || index_[level].entries == kIndexPer) {
    // In a block of its own: the block written again with each row stays small.
    auto [block, item] = AddItem(entry, kIndexPer * 8 - entry.size(), true);
    ++Block(block).open;
    if (index_[level].items) {
      size_t old = index_[level].block;
      --Block(old).open;
      Seal(old);
    }
    IndexLevel& lv = index_[level];
    uint32_t hid = Hid(block, item);
    ++lv.items;
    lv.block = block;
    lv.item = item;
    lv.entries = 1;
    if (lv.items == 1) {
      lv.firstKey = key;
      lv.firstHid = hid;
    } else if (lv.items == 2) {
      uint32_t firstKey = lv.firstKey, firstHid = lv.firstHid;
      AddIndexEntry(level + 1, firstKey, firstHid);
      AddIndexEntry(level + 1, key, hid);
    } else {
      AddIndexEntry(level + 1, key, hid);
    }
    return;
  }
  IndexLevel& lv = index_[level];
  HeapBlock& b = Block(lv.block);
  b.items.at(lv.item) += entry;
  b.used += entry.size();
  b.reserve -= entry.size();
  b.dirty = true;
  dirty_.insert(lv.block);
  ++lv.entries;
}

void AppendTable::FlushRows(NdbFile& file) {
  if (!rowsDirty_ || lastRows_.empty()) return;
  size_t i = (rows_ - 1) / rowsPerBlock_;
  if (uint64_t old = rowTree_.Set(file, i, file.WriteBlock(lastRows_), lastRows_.size())) file.ReleaseBlock(old);
  rowsDirty_ = false;
}

bool AppendTable::Append(NdbFile& file, const TableRowData& row) {
  if (rows_ && row.rowId <= lastRowId_) return false;
  if (rows_ >= 0xFFFFFFFFull) TooLarge();
  AddIndexEntry(0, row.rowId, uint32_t(rows_));
  std::string bytes = EncodeTableRow(layout_, row, [&](const std::string& value) -> uint32_t {
    if (value.size() <= kMaxHeapItem) {
      auto [block, item] = AddItem(value, 0, false);
      return Hid(block, item);
    }
    uint32_t nid = MakeNid(kNidTypeLtp, uint32_t(2 + large_.size()));
    large_.push_back({nid, file.WriteData(value), 0});
    return nid;
  });
  // Rows never straddle blocks: a block of rows is written once it is full.
  if (rows_ % rowsPerBlock_ == 0 && rows_) {
    FlushRows(file);
    lastRows_.clear();
  }
  lastRows_ += bytes;
  rowsDirty_ = true;
  lastRowId_ = row.rowId;
  ++rows_;
  return true;
}

void AppendTable::SetFixedCells(NdbFile& file, size_t index, const TableRowData& row) {
  if (index >= rows_) throw MapiError(L"Store", MAPI_E_CALL_FAILED, L"a table row is out of range");
  const std::string fresh = EncodeTableRow(layout_, row, [](const std::string&) { return 0u; });
  const size_t block = index / rowsPerBlock_, at = index % rowsPerBlock_ * layout_.rowSize;
  const bool last = block == (rows_ - 1) / rowsPerBlock_;
  std::string read;
  if (!last) read = file.ReadData(rowTree_.Bid(file, block));
  std::string& bytes = last ? lastRows_ : read;
  if (at + layout_.rowSize > bytes.size()) throw MapiError(L"Store", MAPI_E_CORRUPT_STORE, L"a block of table rows is short");
  bool changed = false;
  for (size_t c = 2; c < layout_.cells.size(); ++c) {
    const TableLayout::Cell& cell = layout_.cells[c];
    if (!cell.fixed) continue;
    const size_t bit = layout_.bitmapAt + cell.bit / 8;
    const char mask = char(0x80 >> (cell.bit % 8));
    const char present = char(fresh[bit] & mask);
    for (size_t k = cell.ib; k < cell.ib + cell.width; ++k) {
      changed |= bytes[at + k] != fresh[k];
      bytes[at + k] = fresh[k];
    }
    changed |= (bytes[at + bit] & mask) != present;
    bytes[at + bit] = char((bytes[at + bit] & ~mask) | present);
  }
  if (last) {
    rowsDirty_ |= changed;
    return;
  }
  if (!changed) return;
  if (uint64_t old = rowTree_.Set(file, block, file.WriteBlock(bytes), bytes.size())) file.ReleaseBlock(old);
}

void AppendTable::Write(NdbFile& file) {
  FlushRows(file);
  // Block 0 holds what every change touches: the table info and the index header.
  uint32_t root = index_.empty() ? 0 : index_.back().firstHid;
  std::string header;
  pst::Append(header, 0xB5, 1);
  pst::Append(header, 4, 1);
  pst::Append(header, 4, 1);
  pst::Append(header, index_.empty() ? 0 : index_.size() - 1, 1);
  pst::Append(header, root, 4);
  HeapBlock& first = Block(0);
  std::vector<std::string> items{TableInfo(layout_, kHidHeader, rows_ ? kRowsNid : 0), header};
  if (items != first.items || heapTree_.Size() == 0) {
    first.items = std::move(items);
    first.used = first.items[0].size() + first.items[1].size();
    first.dirty = true;
    dirty_.insert(0);
  }

  // A block whose fill level changed is listed anew in the block that maps it.
  std::vector<size_t> blocks(dirty_.begin(), dirty_.end());
  for (size_t i : blocks) {
    uint8_t level = HeapFillLevel(kMaxBlockData - std::min(kMaxBlockData, BlockBytes(i) + Block(i).reserve));
    if (level != fill_.at(i)) {
      fill_[i] = level;
      dirty_.insert(HeapBitmapBlock(i));
    }
  }
  for (size_t i : dirty_) {
    auto it = heap_.find(i);
    std::string bytes;
    if (it != heap_.end()) {
      bytes = HeapBlockBytes(i, it->second.items);
      it->second.dirty = false;
    } else {
      // A bitmap block let go whose range changed after all: its items are as written.
      bytes = file.ReadBlock(heapTree_.Bid(file, i));
    }
    SetHeapBlockHeader(bytes, i, kHeapClientTable, kHidInfo, fill_);
    if (uint64_t old = heapTree_.Set(file, i, file.WriteBlock(bytes), bytes.size())) file.ReleaseBlock(old);
    Seal(i);
  }
  dirty_.clear();
  // Once written with the last fill levels of its range, the bitmap block before
  // the last block's maps no block that still changes.
  if (size_t bitmap = HeapBitmapBlock(blocks_ - 1); bitmap >= 8 + 128) Seal(bitmap - 128);
  uint64_t heapTop = heapTree_.Write(file);

  std::vector<SubnodeEntry> subnodes = large_;
  if (rows_) subnodes.push_back({kRowsNid, rowTree_.Write(file), 0});
  for (uint64_t bid : subBlocks_) file.ReleaseBlock(bid);
  subBlocks_.clear();
  if (reopenedSub_) file.ReleaseSubnodeBlocks(std::exchange(reopenedSub_, 0));
  subTree_ = file.WriteSubnodes(subnodes, &subBlocks_);
  file.PutNode({nid_, heapTop, subTree_, 0});
}

void AppendTable::Release(NdbFile& file) {
  heapTree_.ForEach(file, [&](uint64_t bid) {
    if (bid) file.ReleaseBlock(bid);
  });
  rowTree_.ForEach(file, [&](uint64_t bid) {
    if (bid) file.ReleaseBlock(bid);
  });
  for (const SubnodeEntry& s : large_) file.ReleaseTrees(s.bidData, 0);
  heapTree_.Release(file);
  rowTree_.Release(file);
  for (uint64_t bid : subBlocks_) file.ReleaseBlock(bid);
  subBlocks_.clear();
  if (reopenedSub_) file.ReleaseSubnodeBlocks(std::exchange(reopenedSub_, 0));
  heapTree_ = GrowingDataTree();
  rowTree_ = GrowingDataTree();
  large_.clear();
  subTree_ = 0;
}

}  // namespace mapi::pst
