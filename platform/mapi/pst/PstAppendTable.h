#pragma once
// A table context that grows by rows at its end, written anew per commit only
// where it changed: the heap blocks that got cells or a longer index leaf, the
// last block of rows, and the small blocks that index them. A contents table of
// thousands of rows so stays current after every save at a small, steady cost.
#include <cstdint>
#include <string>
#include <vector>

#include "mapi/pst/PstLtp.h"
#include "mapi/pst/PstNdb.h"

namespace mapi::pst {

class AppendTable {
 public:
  AppendTable(uint32_t nid, const std::vector<uint32_t>& columns);
  size_t Rows() const { return rows_; }
  // Adds a row; false when this table cannot take it at its end (a row id not
  // above the last, or an index grown past one level): the caller writes the table whole.
  bool Append(NdbFile& file, const TableRowData& row);
  // Writes what changed and points the table's node at it.
  void Write(NdbFile& file);
  // Gives up every block of the table (the node is dropped or written whole).
  void Release(NdbFile& file);

 private:
  struct HeapBlock {
    std::vector<std::string> items;
    size_t used = 0;     // bytes of its items
    size_t reserve = 0;  // room kept for the growing index leaf in it
    uint64_t bid = 0;
    size_t size = 0;     // of its bytes as written
    bool dirty = true;
  };
  struct Leaf {
    size_t block = 0, item = 0;  // item: zero-based
    uint32_t firstKey = 0;
    size_t count = 0;
  };
  bool Fits(size_t block, size_t size) const;
  uint32_t AddItem(std::string bytes, size_t reserve);

  uint32_t nid_;
  TableLayout layout_;
  std::vector<HeapBlock> heap_;  // block 0: table info, index header, index
  std::vector<Leaf> leaves_;
  std::vector<std::string> rowBlocks_;
  std::vector<uint64_t> rowBids_;  // 0: not written yet
  std::vector<SubnodeEntry> large_;  // values too big for the heap
  uint64_t heapTree_ = 0, rowTree_ = 0, subTree_ = 0;
  uint32_t lastRowId_ = 0;
  size_t rows_ = 0;
};

}  // namespace mapi::pst
