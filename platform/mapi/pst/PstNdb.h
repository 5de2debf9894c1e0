#pragma once
// The node database of a personal-folders file (Unicode form): the header, the
// node and block B-trees, the allocation maps, blocks with their trailers, data
// trees and subnode trees.
//
// Writes never touch what a header points to: new blocks and B-tree pages go to
// free space, and Commit writes the header last. A process killed at any moment
// leaves the file as of its last Commit; no sync is needed for that.
// For a power loss, Checkpoint syncs the file and keeps a copy of the header in
// the unused space before the first map; space given up since the last
// checkpoint is not reused before the next one, so the tree of that copy stays
// whole on the disk. Open falls back to the copy when the header's tree does not
// read back whole. A checkpoint may run on a thread of its own while writes go
// on; what it frees is free once it is done.
// Space is taken lowest first, and the file grows ahead of its writes (a full
// disk fails the allocation, never a write the header would point to). When it
// cannot grow, the last commit is made durable then and there, and what it
// replaced is used instead. Close gives the free space at the end back.
// Not thread-safe: the store above serialises every call.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mapi::pst {

// Node types: the low five bits of a node id.
constexpr uint8_t kNidTypeHid = 0x00;
constexpr uint8_t kNidTypeInternal = 0x01;
constexpr uint8_t kNidTypeNormalFolder = 0x02;
constexpr uint8_t kNidTypeSearchFolder = 0x03;
constexpr uint8_t kNidTypeNormalMessage = 0x04;
constexpr uint8_t kNidTypeAttachment = 0x05;
constexpr uint8_t kNidTypeAssocMessage = 0x08;
constexpr uint8_t kNidTypeHierarchyTable = 0x0D;
constexpr uint8_t kNidTypeContentsTable = 0x0E;
constexpr uint8_t kNidTypeAssocContentsTable = 0x0F;
constexpr uint8_t kNidTypeLtp = 0x1F;

constexpr uint32_t MakeNid(uint8_t type, uint32_t index) { return (index << 5) | type; }
constexpr uint8_t NidType(uint32_t nid) { return uint8_t(nid & 0x1F); }

// The most a block holds, trailer aside, and the most entries of a data tree's inner block.
constexpr size_t kMaxBlockData = 8176;
constexpr size_t kMaxTreeEntries = (kMaxBlockData - 8) / 8;

struct NodeEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
  uint32_t nidParent = 0;
};

struct SubnodeEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
};

class BTree;

// Runs of space given up, waiting for a checkpoint: each is one word, its
// first 64-byte unit and its count of units. A run that ends where the next
// starts (or starts where it ends) grows instead of adding one.
class FreedRuns {
 public:
  void Add(uint64_t ib, uint64_t size);
  void Append(const FreedRuns& more) {
    runs_.insert(runs_.end(), more.runs_.begin(), more.runs_.end());
    bytes_ += more.bytes_;
  }
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (uint64_t run : runs_) visit((run >> kCountBits) * 64, (run & kMaxCount) * 64);
  }
  size_t Size() const { return runs_.size(); }
  bool Empty() const { return runs_.empty(); }
  // The bytes of the runs added (a run added twice counts twice).
  uint64_t Bytes() const { return bytes_; }
  void Clear() {
    runs_.clear();
    bytes_ = 0;
  }
  void Swap(FreedRuns& other) {
    runs_.swap(other.runs_);
    std::swap(bytes_, other.bytes_);
  }
  void Reserve(size_t runs) { runs_.reserve(runs); }
  // Sorts the runs and joins those that touch.
  void Compact();

 private:
  static constexpr int kCountBits = 24;
  static constexpr uint64_t kMaxCount = (uint64_t(1) << kCountBits) - 1;
  // Grows `run` by the units that touch it at either end; false when they do not.
  static bool Join(uint64_t& run, uint64_t first, uint64_t count);
  std::vector<uint64_t> runs_;
  uint64_t bytes_ = 0;
};

class NdbFile {
 public:
  // A new, empty file at path (replacing nothing: it must not exist). Throws MapiError.
  static std::unique_ptr<NdbFile> Create(const std::string& path);
  // An existing file; MAPI_E_CORRUPT_STORE for one that is not in this format.
  static std::unique_ptr<NdbFile> Open(const std::string& path);
  ~NdbFile();
  NdbFile(const NdbFile&) = delete;
  NdbFile& operator=(const NdbFile&) = delete;

  // A node id not used yet, of the given type.
  uint32_t NewNid(uint8_t type);

  // Writes data as a node's data: one block, or a tree of blocks when it does
  // not fit one. Answers the bid to keep in the node.
  uint64_t WriteData(const std::string& data);
  // The same for data laid out in blocks by the caller (each at most kMaxBlockData).
  uint64_t WriteDataBlocks(const std::vector<std::string>& blocks);
  // One block (at most kMaxBlockData), and a data tree over blocks written so (sizes in bytes).
  uint64_t WriteBlock(const std::string& data, bool internal = false);
  uint64_t WriteDataTree(const std::vector<uint64_t>& bids, const std::vector<uint64_t>& sizes);
  // One inner block of a data tree: level 1 lists data blocks, level 2 inner blocks; `total` bytes below it.
  uint64_t WriteXBlock(int level, const std::vector<uint64_t>& ids, uint64_t total);
  // Releases one block; the inner blocks of a data tree (not the data blocks);
  // the blocks of a subnode tree (not the subnodes' data).
  void ReleaseBlock(uint64_t bid);
  void ReleaseTreeBlocks(uint64_t bid);
  void ReleaseSubnodeBlocks(uint64_t bid);
  // Blocks written between StartUndo and Undo are released by Undo (a save that
  // failed half-way leaves nothing behind); KeepWritten ends the watch.
  void StartUndo() {
    undo_.clear();
    undoing_ = true;
    undoUncommitted_ = true;
  }
  void Undo();
  void KeepWritten() { undo_.clear(); undoing_ = false; }
  // The whole data of a node's data bid, through its tree.
  std::string ReadData(uint64_t bid);
  // The data blocks of a node's data, in order (heaps are laid out per block).
  std::vector<std::string> ReadDataBlocks(uint64_t bid);
  std::vector<uint64_t> DataBlockIds(uint64_t bid);
  // One block's data, as written; the size of one block's data.
  std::string ReadBlock(uint64_t bid);
  uint64_t BlockSize(uint64_t bid);

  // `blocks`, when given, gets every block written (to be released without reading them back).
  uint64_t WriteSubnodes(std::vector<SubnodeEntry> entries, std::vector<uint64_t>* blocks = nullptr);
  std::vector<SubnodeEntry> ReadSubnodes(uint64_t bid);

  std::optional<NodeEntry> FindNode(uint32_t nid);
  void PutNode(const NodeEntry& node);
  // Drops the node from the node tree; its blocks are released.
  void RemoveNode(uint32_t nid);
  // Releases the blocks of a data tree and a subnode tree (recursively).
  void ReleaseTrees(uint64_t bidData, uint64_t bidSub);
  // Every node, in node-id order; ForEachNode holds only a path of pages at a time.
  std::vector<NodeEntry> Nodes();
  void ForEachNode(const std::function<void(const NodeEntry&)>& visit);

  // Makes everything written so far the file's content: B-tree pages, maps, header.
  void Commit();
  // Makes the last commit durable (two syncs); see above.
  void Checkpoint();
  // The same on a thread of its own, the caller going on meanwhile; nothing
  // while the last one still runs. Its failure is thrown by the next checkpoint.
  void CheckpointInBackground();
  // True when what waits for a checkpoint has grown past a share of the file:
  // until one runs, new writes cannot use it and the file grows instead.
  bool CheckpointDue() const;
  // Commits and checkpoints; when much of the file is free, moves what lies at
  // its end into that space; gives back the free space at the end of the file,
  // with the header's free count equal to its maps'. The file stays open.
  void Close();
  uint64_t FileSize() const { return fileSize_; }

 private:
  explicit NdbFile(int fd);
  uint64_t WaitingShare() const;
  // A block's bytes as the file holds them at ib: data, padding, trailer.
  static std::string BlockBytes(const std::string& data, uint64_t ib, uint64_t bid);
  // Moves blocks and pages from the end of the file into the free space before it.
  void MoveDown();
  uint64_t Allocate(uint64_t size, uint64_t align);
  // Room for `size` bytes at a multiple of `align` in the lowest map that has it
  // (in the shortest free run there that holds them), marked used; 0 when no map has it.
  uint64_t TakeFree(uint64_t size, uint64_t align);
  // Takes the room right after the last allocation, when it is free and inside the file.
  bool TakeNext(uint64_t size, uint64_t align);
  // Makes the file at least `end` bytes long on the disk, a little more when it can.
  void GrowTo(uint64_t end);
  // Makes the last commit durable now and frees what the commits before it gave
  // up: the room a file that cannot grow still has. False when nothing waited.
  bool ReleaseForRoom();
  void MarkUsed(uint64_t ib, uint64_t size, bool used);
  // While one lives, MarkUsed notes the maps whose longest run changed in
  // staleRuns_ instead of working it out at each change.
  struct DeferRuns {
    explicit DeferRuns(NdbFile& file) : file_(file), was_(file.deferRuns_) { file.deferRuns_ = true; }
    ~DeferRuns() { file_.deferRuns_ = was_; }
    NdbFile& file_;
    bool was_;
  };
  void UpdateStaleRuns();
  // The longest free run of map k, kept in a tree of maxima over the maps.
  void SetLongestRun(uint64_t k, uint16_t units);
  // The lowest map from `from` on whose longest free run is at least `units`; maps_ when none.
  uint64_t MapWithRun(uint64_t from, uint64_t units) const;
  void AddMapRange();
  // Space a commit gave up becomes free.
  void Release(uint64_t ib, uint64_t size);
  void ReleaseRuns(FreedRuns& runs);
  // Writes the maps changed since they were last written.
  void WriteMaps();
  // Space given up, free once a later checkpoint is down.
  void GiveUp(uint64_t ib, uint64_t size);
  // The allocation map k, read from the file when it is not at hand.
  struct MapPage;
  MapPage& Map(uint64_t k);
  void TrimMaps();
  // Where the free space at the end of the file starts.
  uint64_t TailStart();
  // Writes are gathered until the next commit's header (or a read) and go to
  // the file in offset order, adjacent ones in one call.
  void WriteAt(std::string bytes, uint64_t ib);
  void WriteNow(const std::string& bytes, uint64_t ib);
  void FlushWrites();
  std::string ReadAt(uint64_t ib, size_t size);
  std::string MakePage(std::string body, uint8_t ptype, uint64_t ib, uint64_t bid, bool signed_);
  void WriteHeader();
  // The two syncs of a checkpoint around the copy of `header`.
  void SyncWithHeaderCopy(const std::string& header);
  // Ends a background checkpoint: releases what it freed or throws its
  // failure; false while it still runs and `wait` is not set.
  bool FinishCheckpoint(bool wait);
  void ReadHeader();
  void LoadHeader(const std::string& h);
  void VerifyBlocks();
  void LoadTree(BTree& tree, uint64_t ib, uint64_t bid, int expectLevel);
  // Refuses a block-tree record that points outside the file.
  void CheckBlockRecord(std::string_view rec) const;
  void WriteTree(BTree& tree);
  void RebuildAllocation();

  int fd_ = -1;
  std::unique_ptr<BTree> nbt_;
  std::unique_ptr<BTree> bbt_;
  uint64_t bidNextB_ = 4;
  uint64_t bidNextP_ = 4;
  uint32_t unique_ = 1;
  uint32_t nextNid_[32] = {};
  uint64_t fileSize_ = 0;
  // Free space is found in the file's own allocation maps (a bit per 64 bytes),
  // a few of them at hand: those changed since the last commit and those used
  // last. Per map, the count of its free units lets a search skip full maps.
  struct MapPage {
    std::array<uint8_t, 496> bits{};
    bool dirty = false;
    uint64_t used = 0;  // when last looked at
  };
  std::unordered_map<uint64_t, MapPage> mapCache_;
  uint64_t mapClock_ = 0;
  std::vector<uint16_t> mapFree_;
  // A tree of maxima over each map's longest free run (leaves from runLeaves_ on):
  // the lowest map with room is found without looking into the maps.
  std::vector<uint16_t> runTree_;
  uint64_t runLeaves_ = 0;
  bool deferRuns_ = false;
  uint64_t nextAt_ = 0;  // where the last allocation ended
  std::vector<uint64_t> staleRuns_;
  std::map<uint64_t, std::string> writes_;  // not yet in the file, by offset
  size_t writesBytes_ = 0;
  FreedRuns pendingFree_;  // given up since the last commit
  FreedRuns waitingFree_;  // given up since the last checkpoint
  // A checkpoint under way on its own thread, and what it frees when done.
  std::thread syncer_;
  std::atomic<bool> syncDone_{false};
  std::exception_ptr syncError_;
  FreedRuns syncingFree_;
  std::string lastHeader_;
  std::vector<uint64_t> undo_;
  bool undoing_ = false;
  bool undoUncommitted_ = false;  // no header points to what Undo releases: it is free at once
  uint64_t maps_ = 0;
  uint64_t freeUnits_ = 0;          // 64-byte units the maps show free
};

}  // namespace mapi::pst
