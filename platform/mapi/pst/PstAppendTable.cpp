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
    if (runs_.empty() || runs_.back().end - runs_.back().begin == (runs_.size() == 1 ? kFirstRun : kShortRun)) {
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
  heapTree_ = GrowingDataTree();
  rowTree_ = GrowingDataTree();
  large_.clear();
  subTree_ = 0;
}

}  // namespace mapi::pst
