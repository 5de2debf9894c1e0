#include "mapi/pst/PstAppendTable.h"

#include "mapi/MapiError.h"
#include "mapi/pst/PstBytes.h"

namespace mapi::pst {
namespace {

constexpr size_t kIndexPer = kMaxHeapItem / 8;  // key and row index (or item) per entry
constexpr size_t kMaxHeapBlocks = 0x10000;      // a heap item's id keeps 16 bits of block index
constexpr size_t kMaxItemsPerBlock = 2000;
// Entries per inner block of the table's data trees. An inner block is written
// whole when one of its entries changes; short runs keep that small at the end
// of a large table, and 128 x 1021 blocks is more than a heap can address.
constexpr size_t kTreeRun = 128;
constexpr uint32_t kRowsNid = MakeNid(kNidTypeLtp, 1);
constexpr uint32_t kHidInfo = 1 << 5, kHidHeader = 2 << 5;

uint32_t Hid(size_t block, size_t item) { return uint32_t(block << 16) | uint32_t((item + 1) << 5); }

[[noreturn]] void TooLarge() {
  throw MapiError(L"Message.Save", MAPI_E_NOT_ENOUGH_MEMORY, L"a folder's contents table is too large for the store");
}

}  // namespace

void GrowingDataTree::Set(size_t i, uint64_t bid, uint64_t size) {
  if (i > bids_.size()) throw MapiError(L"Store", MAPI_E_CALL_FAILED, L"a data tree entry is out of order");
  if (i == bids_.size()) {
    if (bids_.size() == kTreeRun * kMaxTreeEntries) TooLarge();
    bids_.push_back(0);
    sizes_.push_back(0);
  }
  total_ = total_ - sizes_[i] + size;
  bids_[i] = bid;
  sizes_[i] = size;
  dirty_.insert(i / kTreeRun);
  topDirty_ = true;
}

uint64_t GrowingDataTree::Write(NdbFile& file) {
  if (bids_.empty()) return 0;
  if (bids_.size() == 1) {
    Release(file);
    return bids_[0];
  }
  if (total_ > 0xFFFFFFFFull) TooLarge();
  size_t runs = (bids_.size() + kTreeRun - 1) / kTreeRun;
  inner_.resize(runs, 0);
  for (size_t r : dirty_) {
    if (r >= runs) continue;
    size_t begin = r * kTreeRun, end = std::min(bids_.size(), begin + kTreeRun);
    uint64_t bytes = 0;
    for (size_t k = begin; k < end; ++k) bytes += sizes_[k];
    if (inner_[r]) file.ReleaseBlock(inner_[r]);
    inner_[r] = file.WriteXBlock(1, std::vector<uint64_t>(bids_.begin() + long(begin), bids_.begin() + long(end)), bytes);
  }
  dirty_.clear();
  if (runs == 1) return inner_[0];
  if (topDirty_ || !top_) {
    if (top_) file.ReleaseBlock(top_);
    top_ = file.WriteXBlock(2, inner_, total_);
    topDirty_ = false;
  }
  return top_;
}

void GrowingDataTree::Release(NdbFile& file) {
  for (uint64_t bid : inner_)
    if (bid) file.ReleaseBlock(bid);
  if (top_) file.ReleaseBlock(top_);
  inner_.clear();
  top_ = 0;
  topDirty_ = true;
  for (size_t r = 0; r * kTreeRun < bids_.size(); ++r) dirty_.insert(r);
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
         HeapBlockHeaderSize(block) + b.used + b.reserve + size + 1 + 4 + 2 * (b.count + 2) <= kMaxBlockData;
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
    auto [block, item] = AddItem(entry, kMaxHeapItem - entry.size(), true);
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
