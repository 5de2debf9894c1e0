#include "mapi/pst/PstAppendTable.h"

#include <algorithm>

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
// first quarter of a heap's blocks are filled to a quarter of their size only,
// which keeps both small for all but the largest tables.
constexpr size_t kSmallBlocks = kMaxHeapBlocks / 4;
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

[[noreturn]] void TooLarge() {
  throw MapiError(L"Message.Save", MAPI_E_NOT_ENOUGH_MEMORY, L"a folder's contents table is too large for the store");
}

}  // namespace

size_t GrowingDataTree::RunOf(size_t i) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), i, [](size_t v, const Run& r) { return v < r.begin; });
  return size_t(it - runs_.begin()) - 1;
}

void GrowingDataTree::Set(size_t i, uint64_t bid, uint64_t size) {
  if (i > bids_.size()) throw MapiError(L"Store", MAPI_E_CALL_FAILED, L"a data tree entry is out of order");
  if (i == bids_.size()) {
    bids_.push_back(0);
    sizes_.push_back(0);
    if (runs_.empty() || runs_.back().end - runs_.back().begin == (runs_.size() == 1 ? kFirstRun : kShortRun)) {
      if (runs_.size() == kMaxTreeEntries) TooLarge();
      runs_.push_back({i, i, 0, true, false});
      Gather();
    }
    runs_.back().end = i + 1;
    runs_.back().dirty = true;
  } else {
    runs_[RunOf(i)].dirty = true;
  }
  total_ = total_ - sizes_[i] + size;
  bids_[i] = bid;
  sizes_[i] = size;
  topDirty_ = true;
}

// Past kShortRuns short runs at the end, the oldest joins the full run before
// it (or becomes one): a full inner block is written once per kShortRun entries.
void GrowingDataTree::Gather() {
  size_t shortRuns = 0;
  for (size_t k = runs_.size(); k-- > 1 && !runs_[k].full;) ++shortRuns;
  if (shortRuns <= kShortRuns) return;
  size_t oldest = runs_.size() - shortRuns;
  Run& prev = runs_[oldest - 1];
  Run& run = runs_[oldest];
  if (prev.full && prev.end - prev.begin + (run.end - run.begin) <= kMaxTreeEntries) {
    prev.end = run.end;
    prev.dirty = true;
    if (run.bid) given_.push_back(run.bid);
    runs_.erase(runs_.begin() + long(oldest));
  } else {
    run.full = true;
  }
}

uint64_t GrowingDataTree::Write(NdbFile& file) {
  for (uint64_t bid : given_) file.ReleaseBlock(bid);
  given_.clear();
  if (bids_.empty()) return 0;
  if (bids_.size() == 1) {
    Release(file);
    return bids_[0];
  }
  if (total_ > 0xFFFFFFFFull) TooLarge();
  for (Run& r : runs_) {
    if (!r.dirty) continue;
    uint64_t bytes = 0;
    for (size_t k = r.begin; k < r.end; ++k) bytes += sizes_[k];
    if (r.bid) file.ReleaseBlock(r.bid);
    r.bid = file.WriteXBlock(1, std::vector<uint64_t>(bids_.begin() + long(r.begin), bids_.begin() + long(r.end)), bytes);
    r.dirty = false;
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
  heap_.resize(1);
  heap_[0].items.assign(2, std::string());
  heap_[0].count = 2;
  fill_.push_back(0);
  dirty_.insert(0);
}

bool AppendTable::Fits(size_t block, size_t size) const {
  const HeapBlock& b = heap_.at(block);
  return b.count < kMaxItemsPerBlock &&
         HeapBlockHeaderSize(block) + b.used + b.reserve + size + 1 + 4 + 2 * (b.count + 2) <=
             (block < kSmallBlocks ? kSmallBlockData : kMaxBlockData);
}

// The size of the block as HeapBlockBytes lays it out.
size_t AppendTable::BlockBytes(size_t block) const {
  const HeapBlock& b = heap_.at(block);
  size_t size = HeapBlockHeaderSize(block) + b.used;
  return size + size % 2 + 4 + 2 * (b.count + 1);
}

// Blocks 0 and the bitmap blocks carry fill levels and are written again as
// those change; the last block and blocks with a growing index item take more.
bool AppendTable::Sealed(size_t block) const {
  const HeapBlock& b = heap_.at(block);
  return block + 1 < heap_.size() && b.open == 0 && HeapBitmapBlock(block) != block && block != 0;
}

void AppendTable::Seal(size_t block) {
  HeapBlock& b = heap_.at(block);
  if (b.dirty || !Sealed(block)) return;
  std::vector<std::string>().swap(b.items);
}

std::pair<size_t, size_t> AppendTable::AddItem(std::string bytes, size_t reserve, bool alone) {
  if (heap_.size() == 1 || alone || heap_.back().alone || !Fits(heap_.size() - 1, bytes.size() + reserve)) {
    if (heap_.size() == kMaxHeapBlocks) TooLarge();
    heap_.emplace_back();
    fill_.push_back(0);
    Seal(heap_.size() - 2);
  }
  size_t block = heap_.size() - 1;
  HeapBlock& b = heap_[block];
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
    ++heap_[block].open;
    if (index_[level].items) {
      size_t old = index_[level].block;
      --heap_.at(old).open;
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
  HeapBlock& b = heap_.at(lv.block);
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
  if (i < rowTree_.Size() && rowTree_.Bid(i)) file.ReleaseBlock(rowTree_.Bid(i));
  rowTree_.Set(i, file.WriteBlock(lastRows_), lastRows_.size());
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
  if (!last) read = file.ReadData(rowTree_.Bid(block));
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
  const uint64_t bid = file.WriteBlock(bytes);
  file.ReleaseBlock(rowTree_.Bid(block));
  rowTree_.Set(block, bid, bytes.size());
}

void AppendTable::Write(NdbFile& file) {
  NdbFile::Churn churn(file);
  FlushRows(file);
  // Block 0 holds what every change touches: the table info and the index header.
  uint32_t root = index_.empty() ? 0 : index_.back().firstHid;
  std::string header;
  pst::Append(header, 0xB5, 1);
  pst::Append(header, 4, 1);
  pst::Append(header, 4, 1);
  pst::Append(header, index_.empty() ? 0 : index_.size() - 1, 1);
  pst::Append(header, root, 4);
  HeapBlock& first = heap_[0];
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
    uint8_t level = HeapFillLevel(kMaxBlockData - std::min(kMaxBlockData, BlockBytes(i) + heap_[i].reserve));
    if (level != fill_.at(i)) {
      fill_[i] = level;
      dirty_.insert(HeapBitmapBlock(i));
    }
  }
  for (size_t i : dirty_) {
    HeapBlock& b = heap_.at(i);
    std::string bytes = HeapBlockBytes(i, b.items);
    SetHeapBlockHeader(bytes, i, kHeapClientTable, kHidInfo, fill_);
    if (i < heapTree_.Size() && heapTree_.Bid(i)) file.ReleaseBlock(heapTree_.Bid(i));
    heapTree_.Set(i, file.WriteBlock(bytes), bytes.size());
    b.dirty = false;
    Seal(i);
  }
  dirty_.clear();
  uint64_t heapTop = heapTree_.Write(file);

  std::vector<SubnodeEntry> subnodes = large_;
  if (rows_) subnodes.push_back({kRowsNid, rowTree_.Write(file), 0});
  for (uint64_t bid : subBlocks_) file.ReleaseBlock(bid);
  subBlocks_.clear();
  subTree_ = file.WriteSubnodes(subnodes, &subBlocks_);
  file.PutNode({nid_, heapTop, subTree_, 0});
}

void AppendTable::Release(NdbFile& file) {
  for (uint64_t bid : heapTree_.Bids())
    if (bid) file.ReleaseBlock(bid);
  for (uint64_t bid : rowTree_.Bids())
    if (bid) file.ReleaseBlock(bid);
  for (const SubnodeEntry& s : large_) file.ReleaseTrees(s.bidData, 0);
  heapTree_.Release(file);
  rowTree_.Release(file);
  for (uint64_t bid : subBlocks_) file.ReleaseBlock(bid);
  subBlocks_.clear();
  heapTree_ = GrowingDataTree();
  rowTree_ = GrowingDataTree();
  large_.clear();
  subTree_ = 0;
}

}  // namespace mapi::pst
