#pragma once
// Test and fuzzing support: a PST file's bytes changed the way damage changes
// them, with every checksum made right again so that the reader gets past them
// and meets the damage itself; and a reader that asks a store for all it holds.
#include <cstdint>
#include <optional>
#include <string>

namespace psttest {

// Recomputes the header's checksums (and its copy's), those of every page that
// looks like one, and the trailers of the blocks that block-tree pages list.
// Bounded by the size of the bytes, whatever they hold.
void FixChecksums(std::string& file);

// Where things lie, found from the header through the trees (for files that
// are whole, but for the one change a test makes).
struct NodeAt {
  uint64_t bidData = 0, bidSub = 0;
  uint64_t recordAt = 0;  // the node's record in its B-tree page
};
struct BlockAt {
  uint64_t ib = 0;
  size_t cb = 0;
  uint64_t recordAt = 0;  // the block's record in its B-tree page
};
std::optional<NodeAt> FindNode(const std::string& file, uint32_t nid);
std::optional<BlockAt> FindBlock(const std::string& file, uint64_t bid);
// The header's root of the node tree (0) or the block tree (1): page offset and id.
std::pair<uint64_t, uint64_t> TreeRoot(const std::string& file, int tree);
void SetTreeRoot(std::string& file, int tree, uint64_t ib, uint64_t bid);
// A B-tree page of the given type and level with its entries (24 bytes each for
// inner pages), body and trailer, as the reader expects it at ib.
std::string MakeBTreePage(uint8_t ptype, int level, size_t entrySize, const std::string& entries, uint64_t bid);

// Opens the store at path and reads everything it holds through the store's
// layer: folders, every message with its tables, named properties. Answers the
// error text of the first failure that is the store's to report; anything else
// (another exception, a crash) escapes.
std::string ReadWholePstStore(const std::string& path);
// The same through the store-file interface the program uses: folders, the
// hierarchy and contents tables, messages, matches; the store is closed at the end.
std::string ReadWholeStoreFile(const std::string& path);

}  // namespace psttest

namespace psttest {

// Files of our own made hostile the way a damaged or crafted file is, every
// checksum valid; the counts set how far the damage goes (small ones make seeds).
// A folder's contents table of four rows in blocks of one and three rows (the
// format fills every block of rows but the last). Answers the folder.
uint32_t MakeShortRowBlocks(const std::string& path);
// A name-to-id map of `names` entries that all name one string of `chars` characters.
void MakeNameMapOfOneString(const std::string& path, size_t names, size_t chars);
// `messages` messages that share one property context of `props` texts of
// `chars` characters each, their folder's table not listing them yet. Answers the folder.
uint32_t MakeMessagesSharingProps(const std::string& path, size_t messages, size_t props, size_t chars);
// A message whose attachment table has `rows` rows naming its one attachment,
// listed after `subnodes` other subnodes; the attachment lists those as its own
// subnodes too. Answers the message.
uint32_t MakeAttachmentRowsOverManySubnodes(const std::string& path, size_t rows, size_t subnodes);
// A message of `recipients` recipients with `flags` boolean properties each:
// table rows of one-byte cells. Answers the message.
uint32_t MakeRecipientsOfManyFlags(const std::string& path, size_t recipients, size_t flags);
// The header of the file at path (and its copy) with its counter of block ids,
// or its counters of node ids, at 0: below every id the file holds.
void ZeroIdCounters(const std::string& path, bool blockIds, bool nodeIds);
// The file at path extended past its content by `bytes` of a hole.
void ExtendPastItsEnd(const std::string& path, uint64_t bytes);

}  // namespace psttest
