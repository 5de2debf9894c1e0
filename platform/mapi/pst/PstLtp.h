#pragma once
// The list, table and property layer over nodes: the heap on a node, its
// B-trees, property contexts (one object's properties) and table contexts (rows).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapi/msgfile/Property.h"
#include "mapi/pst/PstNdb.h"

namespace mapi::pst {

constexpr uint8_t kHeapClientTable = 0x7C;
constexpr uint8_t kHeapClientProps = 0xBC;

constexpr uint32_t PR_LTP_ROW_ID = 0x67F20003;
constexpr uint32_t PR_LTP_ROW_VER = 0x67F30003;
// An embedded message: the subnode that holds it and its size.
constexpr uint32_t PR_ATTACH_DATA_OBJ = 0x3701000D;

// The parts of a node being written: its subnodes gather here.
// A node inside another (an attachment inside its message) takes its subnode
// ids from the outer node's counter, so that ids are unique in the whole message.
struct NodeBuilder {
  explicit NodeBuilder(NdbFile& file, NodeBuilder* outer = nullptr) : file(file), outer(outer) {}
  NdbFile& file;
  NodeBuilder* outer;
  std::vector<SubnodeEntry> subnodes;
  uint32_t nextSubIndex = 1;
  uint32_t NewSubnid(uint8_t type) { return outer ? outer->NewSubnid(type) : MakeNid(type, nextSubIndex++); }
};

// What reading one object (a message with its tables, the folders at open) may
// yield: values of a damaged file that point at one big value again and again
// would otherwise make a small file read as gigabytes. A whole file is far below it.
struct ReadBudget {
  explicit ReadBudget(const NdbFile& file);
  uint64_t left;
  // MAPI_E_CORRUPT_STORE once more is read than the file can hold.
  void Spend(uint64_t bytes);
};

// A node as read back: its data blocks and its subnodes. Readers of one object
// share one budget.
struct NodeReader {
  NodeReader(NdbFile& file, uint64_t bidData, uint64_t bidSub, std::shared_ptr<ReadBudget> budget = nullptr);
  NdbFile& file;
  std::shared_ptr<ReadBudget> budget;
  std::vector<std::string> blocks;
  std::vector<SubnodeEntry> subnodes;
  // The first subnode of that id; nullptr when there is none.
  const SubnodeEntry* Subnode(uint32_t nid) const;
  std::string SubnodeData(uint32_t nid) const;

 private:
  std::vector<std::pair<uint32_t, uint32_t>> byNid_;  // (id, place in subnodes), sorted
};

// Writes props as a property context; answers the node's data bid.
// Values too large for the heap go into subnodes of `node`.
uint64_t WritePropertyContext(NodeBuilder& node, const PropMap& props);
PropMap ReadPropertyContext(const NodeReader& node);

struct TableColumn {
  uint32_t tag;
};
// Rows of a table: the row id (PR_LTP_ROW_ID) and the row's cells.
struct TableRowData {
  uint32_t rowId = 0;
  PropMap cells;
};
// Where a table's cells lie in its rows.
struct TableLayout {
  struct Cell {
    uint32_t tag;
    size_t ib, width, bit;
    bool fixed = true;  // the value itself, not a heap or subnode id
  };
  std::vector<Cell> cells;  // row id and version first
  size_t rowSize = 0, bitmapAt = 0;
  size_t ends[4] = {};      // ends of the 8/4-, 2- and 1-byte cells and of the bitmap
};
TableLayout MakeTableLayout(std::vector<uint32_t> columns);
// A row's bytes; `variable` keeps a value of variable size and answers its heap or subnode id.
std::string EncodeTableRow(const TableLayout& layout, const TableRowData& row,
                           const std::function<uint32_t(const std::string&)>& variable);
// The table's description, the heap's root.
std::string TableInfo(const TableLayout& layout, uint32_t hidRowIndex, uint32_t hnidRows);

// The pieces of a heap: one block laid out with its items and page map, and the
// first block's (and every bitmap block's) header fields.
constexpr size_t kMaxHeapItem = 3580;
size_t HeapBlockHeaderSize(size_t index);
std::string HeapBlockBytes(size_t index, const std::vector<std::string>& items);
uint8_t HeapFillLevel(size_t freeBytes);
// The block whose header carries the fill level of block `index` (0, 8, 136, 264, ...).
size_t HeapBitmapBlock(size_t index);
// Sets the header fields of heap block `index` (laid out by HeapBlockBytes): the
// first block's signature, root and fill levels, a bitmap block's fill levels;
// `fill` holds the levels of every block of the heap (one past 15 is not
// known: the block keeps the level it has).
void SetHeapBlockHeader(std::string& block, size_t index, uint8_t clientSig, uint32_t userRoot,
                        const std::vector<uint8_t>& fill);
void SetHeapHeader(std::vector<std::string>& blocks, uint8_t clientSig, uint32_t userRoot,
                   const std::vector<uint8_t>& fill);

uint64_t WriteTableContext(NodeBuilder& node, std::vector<uint32_t> columns, const std::vector<TableRowData>& rows);
// Every row with every cell it has; `columns` (if given) receives the table's columns.
std::vector<TableRowData> ReadTableContext(const NodeReader& node, std::vector<uint32_t>* columns = nullptr);

}  // namespace mapi::pst
