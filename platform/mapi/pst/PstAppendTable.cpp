#include "mapi/pst/PstAppendTable.h"

#include "mapi/pst/PstBytes.h"

namespace mapi::pst {
namespace {

constexpr size_t kLeafRows = kMaxHeapItem / 8;  // row id and row index per entry
constexpr size_t kMaxLeaves = kMaxHeapItem / 8;  // one index level
constexpr uint32_t kRowsNid = MakeNid(kNidTypeLtp, 1);
constexpr uint32_t kHidInfo = 1 << 5, kHidHeader = 2 << 5, kHidIndex = 3 << 5;

uint32_t Hid(size_t block, size_t item) { return uint32_t(block << 16) | uint32_t((item + 1) << 5); }

}  // namespace

AppendTable::AppendTable(uint32_t nid, const std::vector<uint32_t>& columns)
    : nid_(nid), layout_(MakeTableLayout(columns)) {
  heap_.resize(1);
  heap_[0].items.assign(3, std::string());
}

bool AppendTable::Fits(size_t block, size_t size) const {
  const HeapBlock& b = heap_[block];
  return b.items.size() < 2000 &&
         HeapBlockHeaderSize(block) + b.used + b.reserve + size + 1 + 4 + 2 * (b.items.size() + 2) <= kMaxBlockData;
}

uint32_t AppendTable::AddItem(std::string bytes, size_t reserve) {
  if (heap_.size() == 1 || !Fits(heap_.size() - 1, bytes.size() + reserve)) heap_.emplace_back();
  size_t block = heap_.size() - 1;
  HeapBlock& b = heap_[block];
  b.used += bytes.size();
  b.reserve += reserve;
  b.items.push_back(std::move(bytes));
  b.dirty = true;
  return Hid(block, b.items.size() - 1);
}

bool AppendTable::Append(NdbFile& file, const TableRowData& row) {
  if (rows_ && row.rowId <= lastRowId_) return false;
  bool newLeaf = leaves_.empty() || leaves_.back().count == kLeafRows;
  if (newLeaf && leaves_.size() == kMaxLeaves) return false;
  std::string entry;
  pst::Append(entry, row.rowId, 4);
  pst::Append(entry, rows_, 4);
  if (newLeaf) {
    AddItem(entry, kMaxHeapItem - entry.size());
    leaves_.push_back({heap_.size() - 1, heap_.back().items.size() - 1, row.rowId, 1});
  } else {
    Leaf& leaf = leaves_.back();
    HeapBlock& b = heap_[leaf.block];
    b.items[leaf.item] += entry;
    b.used += entry.size();
    b.reserve -= entry.size();
    b.dirty = true;
    ++leaf.count;
  }
  std::string bytes = EncodeTableRow(layout_, row, [&](const std::string& value) -> uint32_t {
    if (value.size() <= kMaxHeapItem) return AddItem(value, 0);
    uint32_t nid = MakeNid(kNidTypeLtp, uint32_t(2 + large_.size()));
    large_.push_back({nid, file.WriteData(value), 0});
    return nid;
  });
  if (rowBlocks_.empty() || rowBlocks_.back().size() + bytes.size() > kMaxBlockData) {
    rowBlocks_.emplace_back();
    rowBids_.push_back(0);
  }
  rowBlocks_.back() += bytes;
  if (rowBids_.back()) file.ReleaseBlock(rowBids_.back());
  rowBids_.back() = 0;
  lastRowId_ = row.rowId;
  ++rows_;
  return true;
}

void AppendTable::Write(NdbFile& file) {
  // Block 0 holds what every change touches: the table info and the index.
  std::string index;
  for (const Leaf& leaf : leaves_) {
    pst::Append(index, leaf.firstKey, 4);
    pst::Append(index, Hid(leaf.block, leaf.item), 4);
  }
  std::string header;
  pst::Append(header, 0xB5, 1);
  pst::Append(header, 4, 1);
  pst::Append(header, 4, 1);
  pst::Append(header, leaves_.size() > 1 ? 1 : 0, 1);
  pst::Append(header, leaves_.empty() ? 0 : leaves_.size() == 1 ? Hid(leaves_[0].block, leaves_[0].item) : kHidIndex, 4);
  HeapBlock& first = heap_[0];
  first.items = {TableInfo(layout_, kHidHeader, rows_ ? kRowsNid : 0), header, index};
  first.used = first.items[0].size() + header.size() + index.size();
  first.dirty = true;

  std::vector<uint8_t> fill;
  for (size_t i = 0; i < heap_.size(); ++i) {
    const HeapBlock& b = heap_[i];
    fill.push_back(HeapFillLevel(kMaxBlockData - (HeapBlockHeaderSize(i) + b.used + b.reserve + 5 + 2 * (b.items.size() + 1))));
    if (i >= 8 && (i - 8) % 128 == 0) heap_[i].dirty = true;  // it carries fill levels of its neighbours
  }
  std::vector<uint64_t> bids, sizes;
  for (size_t i = 0; i < heap_.size(); ++i) {
    HeapBlock& b = heap_[i];
    if (b.dirty) {
      std::string bytes = HeapBlockBytes(i, b.items);
      SetHeapBlockHeader(bytes, i, kHeapClientTable, kHidInfo, fill);
      if (b.bid) file.ReleaseBlock(b.bid);
      b.bid = file.WriteBlock(bytes);
      b.size = bytes.size();
      b.dirty = false;
    }
    bids.push_back(b.bid);
    sizes.push_back(b.size);
  }
  file.ReleaseTreeBlocks(heapTree_);
  heapTree_ = file.WriteDataTree(bids, sizes);

  std::vector<SubnodeEntry> subnodes = large_;
  if (rows_) {
    std::vector<uint64_t> rowSizes;
    for (size_t i = 0; i < rowBlocks_.size(); ++i) {
      if (!rowBids_[i]) rowBids_[i] = file.WriteBlock(rowBlocks_[i]);
      rowSizes.push_back(rowBlocks_[i].size());
    }
    file.ReleaseTreeBlocks(rowTree_);
    rowTree_ = file.WriteDataTree(rowBids_, rowSizes);
    subnodes.push_back({kRowsNid, rowTree_, 0});
  }
  file.ReleaseSubnodeBlocks(subTree_);
  subTree_ = file.WriteSubnodes(subnodes);
  file.PutNode({nid_, heapTree_, subTree_, 0});
}

void AppendTable::Release(NdbFile& file) {
  for (const HeapBlock& b : heap_)
    if (b.bid) file.ReleaseBlock(b.bid);
  for (uint64_t bid : rowBids_)
    if (bid) file.ReleaseBlock(bid);
  for (const SubnodeEntry& s : large_) file.ReleaseTrees(s.bidData, 0);
  file.ReleaseTreeBlocks(heapTree_);
  file.ReleaseTreeBlocks(rowTree_);
  file.ReleaseSubnodeBlocks(subTree_);
  heap_.clear();
  rowBids_.clear();
}

}  // namespace mapi::pst
