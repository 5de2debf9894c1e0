#pragma once
// A table context that grows by rows at its end, written per commit only where
// it changed: the heap blocks that got cells or a longer index item, the block
// of rows being filled, and the inner blocks above them. A contents table of a
// million rows so stays current after every save at a small, steady cost, and
// keeps in memory only the blocks that still change.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapi/pst/PstLtp.h"
#include "mapi/pst/PstNdb.h"

namespace mapi::pst {

// The data tree of a node whose blocks change at few places, mostly its end:
// only the inner blocks over changed entries are written anew. Those are kept
// small where changes happen (the first entries, the most recent ones), and
// older entries are gathered into full inner blocks, so that the top block,
// written with every change, stays short however large the tree grows. The
// entries of full inner blocks that are written are let go, and read back
// from their block on the rare change among them: memory stays flat.
class GrowingDataTree {
 public:
  size_t Size() const { return size_; }
  uint64_t Bytes() const { return total_; }
  // Entry i (read back from its inner block when let go).
  uint64_t Bid(NdbFile& file, size_t i);
  // Sets entry i to a block of `size` bytes, or adds one when i is Size();
  // answers the block it replaces (0: none), the caller's to release.
  uint64_t Set(NdbFile& file, size_t i, uint64_t bid, uint64_t size);
  // Writes the inner blocks that changed; answers the tree's bid (0 when empty).
  uint64_t Write(NdbFile& file);
  // Every entry, in order.
  void ForEach(NdbFile& file, const std::function<void(uint64_t)>& visit);
  // Takes up the data tree `bid` as written: its inner blocks are replaced as
  // they change. False when it is not a tree of data blocks.
  bool Load(NdbFile& file, uint64_t bid);
  // Gives up the inner blocks (not the entries); a tree with entries let go
  // (more than a full inner block of them) is not used after.
  void Release(NdbFile& file);

 private:
  // Entries [begin, end) under one inner block.
  struct Run {
    size_t begin = 0, end = 0;
    uint64_t bid = 0;
    uint64_t bytes = 0;  // of the entries
    bool dirty = true;
    bool full = false;   // gathers older runs, up to an inner block's capacity
    bool held = true;    // bids in memory; else read back from the inner block
    std::vector<uint64_t> bids;
  };
  size_t RunOf(size_t i) const;
  Run& Held(NdbFile& file, size_t run);
  void Gather(NdbFile& file);

  size_t size_ = 0;
  std::vector<Run> runs_;
  std::vector<uint64_t> given_;  // inner blocks of gathered runs, to release at the next write
  uint64_t top_ = 0;             // over the inner blocks, when there are several
  uint64_t total_ = 0;
  bool topDirty_ = true;
};

class AppendTable {
 public:
  AppendTable(uint32_t nid, const std::vector<uint32_t>& columns);
  // The table of node `nid` as this class wrote it, to grow on from where it
  // ends: only its last blocks are read. nullptr when the node holds another
  // table (other columns, another layout); a damaged one throws MAPI_E_CORRUPT_STORE.
  static std::unique_ptr<AppendTable> Reopen(NdbFile& file, uint32_t nid, const std::vector<uint32_t>& columns);
  size_t Rows() const { return rows_; }
  size_t HeapBlocks() const { return blocks_; }
  // Adds a row; false when this table cannot take it at its end (a row id not
  // above the last): the caller writes the table whole.
  bool Append(NdbFile& file, const TableRowData& row);
  // Gives row `index` the fixed-width cells of `row` (a folder's counts); its id
  // and its cells of variable size stay. Only the block of rows that holds it
  // changes, and the data-tree blocks above that block.
  void SetFixedCells(NdbFile& file, size_t index, const TableRowData& row);
  // Writes what changed and points the table's node at it.
  void Write(NdbFile& file);
  // Gives up every block of the table (the node is dropped or written whole).
  void Release(NdbFile& file);

 private:
  struct HeapBlock {
    std::vector<std::string> items;
    size_t count = 0;    // of its items
    size_t used = 0;     // bytes of its items
    size_t reserve = 0;  // room kept for growing index items in it
    size_t open = 0;     // index items in it that still grow
    bool dirty = true;
    bool alone = false;  // an index item's own block: other items go elsewhere
  };
  // The last item of one level of the row index (level 0: row id and row index).
  struct IndexLevel {
    size_t items = 0, block = 0, item = 0, entries = 0;
    uint32_t firstKey = 0, firstHid = 0;
  };
  bool Fits(size_t block, size_t size) const;
  size_t BlockBytes(size_t block) const;
  std::pair<size_t, size_t> AddItem(std::string bytes, size_t reserve, bool alone);
  void AddIndexEntry(size_t level, uint32_t key, uint32_t value);
  HeapBlock& Block(size_t block);
  const HeapBlock& Block(size_t block) const;
  bool Sealed(size_t block) const;
  void Seal(size_t block);
  void FlushRows(NdbFile& file);

  uint32_t nid_;
  TableLayout layout_;
  size_t rowsPerBlock_;
  // The blocks that can still change (block 0: table info and index header);
  // the others are let go once written. Fill levels are kept for every block.
  std::map<size_t, HeapBlock> heap_;
  size_t blocks_ = 0;
  std::vector<uint8_t> fill_;
  std::set<size_t> dirty_;
  GrowingDataTree heapTree_, rowTree_;
  std::vector<IndexLevel> index_;
  std::string lastRows_;  // the block of rows being filled
  bool rowsDirty_ = false;
  std::vector<SubnodeEntry> large_;  // values too big for the heap
  uint64_t subTree_ = 0;
  std::vector<uint64_t> subBlocks_;  // of subTree_
  uint64_t reopenedSub_ = 0;         // the subnode tree found at Reopen, its blocks to give up
  uint32_t lastRowId_ = 0;
  size_t rows_ = 0;
};

}  // namespace mapi::pst
