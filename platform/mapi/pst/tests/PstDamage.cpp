/*
 * Patches and builds PST files at the byte level for tests and fuzzing, and reads such files from
 * end to end. FixChecksums, the tree lookups and SetTreeRoot work on a file held in a string, at
 * fixed offsets in headers, pages and records. The Make functions first write a normal store
 * through PstStore, let it close, and mostly then reopen it as an NdbFile to replace nodes with
 * unusual ones. The two ReadWhole functions walk everything within set bounds and answer an empty
 * string or the text of the MapiError that stopped them.
 */
#include "PstDamage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "mapi/MapiError.h"
#include "mapi/StoreFile.h"
#include "mapi/pst/PstBytes.h"
#include "mapi/pst/PstLtp.h"
#include "mapi/pst/PstStore.h"
#include "win/Text.h"

using namespace mapi;
using namespace mapi::pst;

namespace psttest {
namespace {

constexpr size_t kHeaderSize = 564;
constexpr size_t kHeaderCopy = 0x2000;
constexpr size_t kFirstMap = 0x4400;
constexpr size_t kPage = 512;
// The first 496 bytes of a page are under its checksum. The 16 after them hold the type twice, the
// checksum at 4 and the block id at 8.
constexpr size_t kPageBody = 496;
constexpr uint8_t kPtypeBbt = 0x80;

// The room a block takes: its data and a 16-byte trailer, rounded up to 64. 48 bytes fit in 64,
// while 49 need 128.
uint64_t BlockSpan(uint64_t cb) { return (cb + 16 + 63) / 64 * 64; }

// Judges by the type byte and its repetition alone, so block data can pass for a page by chance.
// The caller sees to it that a whole page lies at the position.
bool LooksLikePage(const std::string& f, size_t at) {
  uint8_t t = uint8_t(f[at + kPageBody]);
  return t >= 0x80 && t <= 0x86 && f[at + kPageBody + 1] == f[at + kPageBody];
}

void FixPages(std::string& f) {
  for (size_t at = kFirstMap; at + kPage <= f.size(); at += kPage)
    if (LooksLikePage(f, at)) Put(f, at + kPageBody + 4, Crc32(f.data() + at, kPageBody), 4);
}

void FixHeader(std::string& f, size_t at) {
  // Data too short for a header, or without the signature, is left alone, so input that broke the
  // signature still reaches the reader that way.
  if (f.size() < at + kHeaderSize || Get(f, at, 4) != 0x4E444221) return;
  Put(f, at + 4, Crc32(f.data() + at + 8, 471), 4);
  // This checksum covers bytes 8 to 523, so it has to be set after any change to the id counters
  // or tree roots in that range.
  Put(f, at + 524, Crc32(f.data() + at + 8, 516), 4);
}

// The leaf record of key in the tree whose root the header names, walking down
// by keys; nullopt when the walk leaves the file or finds no such record.
std::optional<uint64_t> FindRecord(const std::string& f, int tree, uint64_t key) {
  auto [ib, bid] = TreeRoot(f, tree);
  (void)bid;
  // The depth is bounded because pages of a damaged tree may point back to one another.
  for (int depth = 0; depth < 10; ++depth) {
    if (ib < kFirstMap || ib + kPage > f.size()) return std::nullopt;
    // The bytes after the 488 of entries give the count, the entry size and the level, with level
    // 0 for a leaf.
    size_t n = uint8_t(f[ib + 488]), cbEnt = uint8_t(f[ib + 490]);
    int level = uint8_t(f[ib + 491]);
    if (cbEnt == 0 || n * cbEnt > 488) return std::nullopt;
    if (level == 0) {
      for (size_t i = 0; i < n; ++i) {
        uint64_t at = ib + i * cbEnt;
        // Node records are matched on the low 4 bytes of the key, block records on all 8.
        if (Get(f, at, tree == 0 ? 4 : 8) == key) return at;
      }
      return std::nullopt;
    }
    uint64_t next = 0;
    // Takes the last entry whose key is not above the one sought: among 10, 20 and 30, a search
    // for 25 goes down at 20. A key below the first leaves next at 0, which means not found.
    for (size_t i = 0; i < n && Get(f, ib + i * 24, 8) <= key; ++i) next = Get(f, ib + i * 24 + 16, 8);
    if (!next) return std::nullopt;
    ib = next;
  }
  return std::nullopt;
}

}  // namespace

void FixChecksums(std::string& f) {
  FixPages(f);
  for (size_t at = kFirstMap; at + kPage <= f.size(); at += kPage) {
    // Block records are read from leaf pages of the block tree with 24-byte entries; the walk is
    // over all pages, not down from the root, so a broken root does not hide them.
    if (uint8_t(f[at + kPageBody]) != kPtypeBbt || !LooksLikePage(f, at) || f[at + 491] != 0 || f[at + 490] != 24)
      continue;
    // The count comes from the input and is held to the 20 entries that fit in a page.
    for (size_t i = 0, n = std::min<size_t>(uint8_t(f[at + 488]), 488 / 24); i < n; ++i) {
      uint64_t bid = Get(f, at + i * 24, 8), ib = Get(f, at + i * 24 + 8, 8), cb = Get(f, at + i * 24 + 16, 2);
      // The position is compared with the size before the subtraction, which would otherwise wrap
      // around. A block that does not fit in the file is skipped.
      if (cb > 8176 || ib < kFirstMap || ib > f.size() || f.size() - ib < BlockSpan(cb)) continue;
      // The trailer is the last 16 bytes of the span: for 100 bytes of data the span is 128 and
      // the trailer starts at 112. Its bytes 2 and 3 are left as the input has them.
      size_t t = size_t(ib + BlockSpan(cb) - 16);
      Put(f, t, cb, 2);
      Put(f, t + 4, Crc32(f.data() + ib, size_t(cb)), 4);
      Put(f, t + 8, bid, 8);
    }
  }
  FixPages(f);  // a block trailer written over a page
  FixHeader(f, 0);
  FixHeader(f, kHeaderCopy);
}

// Tree 0 is the node tree, another value the block tree. The position comes first in the pair,
// though the id lies before it in the header.
std::pair<uint64_t, uint64_t> TreeRoot(const std::string& f, int tree) {
  return {Get(f, tree == 0 ? 224 : 240, 8), Get(f, tree == 0 ? 216 : 232, 8)};
}

// Changes the first header and not its checksums, so FixChecksums has to follow before the file is
// read.
void SetTreeRoot(std::string& f, int tree, uint64_t ib, uint64_t bid) {
  Put(f, tree == 0 ? 224 : 240, ib, 8);
  Put(f, tree == 0 ? 216 : 232, bid, 8);
}

std::optional<NodeAt> FindNode(const std::string& f, uint32_t nid) {
  auto at = FindRecord(f, 0, nid);
  if (!at) return std::nullopt;
  // The record's own offset is handed back as well, so a test can patch it in place.
  return NodeAt{Get(f, size_t(*at + 8), 8), Get(f, size_t(*at + 16), 8), *at};
}

std::optional<BlockAt> FindBlock(const std::string& f, uint64_t bid) {
  auto at = FindRecord(f, 1, bid);
  if (!at) return std::nullopt;
  return BlockAt{Get(f, size_t(*at + 8), 8), size_t(Get(f, size_t(*at + 16), 2)), *at};
}

std::string MakeBTreePage(uint8_t ptype, int level, size_t entrySize, const std::string& entries, uint64_t bid) {
  std::string page = entries;
  // Entries must come to no more than 488 bytes, as longer ones would be cut here while the count
  // below still included them. 24-byte entries give a capacity of 20.
  page.resize(488, '\0');
  Append(page, entries.size() / entrySize, 1);
  Append(page, 488 / entrySize, 1);
  Append(page, entrySize, 1);
  Append(page, uint64_t(level), 1);
  Append(page, 0, 4);
  Append(page, ptype, 1);
  Append(page, ptype, 1);
  Append(page, 0, 2);
  // Exactly 500 bytes have been laid down by now, which puts the checksum at the offset where
  // FixPages writes it.
  Append(page, Crc32(page.data(), kPageBody), 4);
  Append(page, bid, 8);
  return page;
}

std::string ReadWholePstStore(const std::string& path) {
  try {
    auto store = PstStore::Open(path);
    std::vector<uint32_t> todo{kNidRootFolder};
    std::set<uint32_t> seen;
    size_t messages = 0;
    while (!todo.empty()) {
      uint32_t nid = todo.back();
      todo.pop_back();
      // A folder met before is not walked again, so hierarchies that loop still come to an end.
      const PstFolder* f = seen.insert(nid).second ? store->Folder(nid) : nullptr;
      if (!f) continue;
      todo.insert(todo.end(), f->children.begin(), f->children.end());
      store->ForEachItem(nid, 0, [&](uint32_t m) {
        // The bound of 64 is for the store as a whole: once it is passed, each later folder stops
        // at its first message.
        if (++messages > 64) return false;
        store->MessageProps(m);
        store->HasUncachedProp(m, TagId(PR_BODY));
        store->LoadMessage(m);
        return true;
      });
    }
    std::string guid;
    std::wstring name;
    for (uint16_t id = 0x8000; id < 0x8040; ++id) store->NamedPropName(id, guid, name);
    return {};
  } catch (const MapiError& e) {
    return win::ToUtf8(e.Text());
  }
}

std::string ReadWholeStoreFile(const std::string& path) {
  try {
    auto store = StoreFile::Open(win::FromUtf8(path), nullptr);
    const std::vector<uint32_t> columns = {PR_ENTRYID, PR_SUBJECT, PR_DISPLAY_NAME, PR_MESSAGE_SIZE,
                                           PR_BODY, PR_MESSAGE_CLASS, PR_CONTENT_COUNT, PR_SUBFOLDERS};
    std::vector<int64_t> todo{store->RootFolder().id};
    std::set<int64_t> seen;
    while (!todo.empty() && seen.size() < 64) {
      int64_t id = todo.back();
      todo.pop_back();
      if (!seen.insert(id).second) continue;
      store->GetFolder(id);
      for (int64_t i = 1, n = std::min<int64_t>(store->SubfolderCount(id), 64); i <= n; ++i)
        todo.push_back(store->SubfolderAt(id, i).id);
      store->TableRows(TableKind::Hierarchy, id, columns, 0, 64);
      for (const TableRow& row : store->TableRows(TableKind::Contents, id, columns, 0, 16)) {
        // The first column asked for is the entry id, whose bytes 24 to 31 hold the message's id.
        // An empty or shorter cell is passed over.
        if (row.empty() || !row[0] || row[0]->bytes.size() < 32) continue;
        store->LoadMessage(int64_t(Get(row[0]->bytes, 24, 8)));
      }
      store->CountMatches(id, {{TagId(PR_SUBJECT), L"item 1"}}, 8);
      store->ItemCount(id);
    }
    return {};
  } catch (const MapiError& e) {
    return win::ToUtf8(e.Text());
  }
}

namespace {

MessageContent Note(const std::wstring& subject) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(PropValue::Text(PR_SUBJECT, subject));
  return m;
}

// A store with one folder and `items` small messages.
uint32_t MakeFolder(const std::string& path, size_t items, std::vector<uint32_t>* saved = nullptr,
                    const MessageContent* first = nullptr) {
  auto store = PstStore::Create(path, L"S", L"Top", L"");
  uint32_t folder = store->CreateFolder(kNidIpmSubtree, L"Mail", L"IPF.Note");
  for (size_t i = 0; i < items; ++i) {
    // A given first message takes the place of the first plain one, and the ids are handed back in
    // the order of saving.
    uint32_t item = store->SaveMessage(folder, 0, i == 0 && first ? *first : Note(L"item " + std::to_wstring(i)));
    if (saved) saved->push_back(item);
  }
  // The store is closed when this function returns, so the callers can open the same path as an
  // NdbFile.
  store->Commit(true, true);
  return folder;
}

void Done(NdbFile& file) {
  file.Commit();
  file.Checkpoint();
}

}  // namespace

uint32_t MakeShortRowBlocks(const std::string& path) {
  std::vector<uint32_t> items;
  // The contents table made here is replaced below by one whose first row block holds one row and
  // whose second holds three, so a row's block cannot be found by assuming equally filled blocks.
  const uint32_t folder = MakeFolder(path, 4, &items);
  auto file = NdbFile::Open(path);
  const TableLayout layout = MakeTableLayout({PR_SUBJECT});
  std::vector<std::string> heap(3);  // the table's info, its index's header, the index
  auto keep = [&](const std::string& value) {
    heap.push_back(value);
    // A heap id is the item's place, counted from 1, shifted left by 5. The three reserved items
    // are thus 1 << 5 to 3 << 5, and the first cell text gets 4 << 5.
    return uint32_t(heap.size() << 5);
  };
  std::vector<std::string> rows;
  for (size_t i = 0; i < items.size(); ++i) {
    TableRowData row{items[i], {}};
    row.cells[TagId(PR_SUBJECT)] = PropValue::Text(PR_SUBJECT, L"item " + std::to_wstring(i));
    rows.push_back(EncodeTableRow(layout, row, keep));
    Append(heap[2], items[i], 4);
    Append(heap[2], i, 4);
  }
  Append(heap[1], 0x0404B5, 4);  // a B-tree of 4-byte keys and values, one level
  Append(heap[1], 3 << 5, 4);
  const uint32_t rowsNid = MakeNid(kNidTypeLtp, 1);
  heap[0] = TableInfo(layout, 2 << 5, rowsNid);
  // Encoding the rows adds their texts to the heap through keep, so the heap block can be made
  // only after the last row.
  std::vector<std::string> blocks{HeapBlockBytes(0, heap)};
  SetHeapHeader(blocks, kHeapClientTable, 1 << 5, {0});
  const uint64_t data = file->WriteDataBlocks(blocks);
  const uint64_t rowData = file->WriteDataBlocks({rows[0], rows[1] + rows[2] + rows[3]});
  const uint32_t nid = MakeNid(kNidTypeContentsTable, folder >> 5);
  // The trees of the old table are let go before PutNode puts the new ones under the same node id.
  if (auto old = file->FindNode(nid)) file->ReleaseTrees(old->bidData, old->bidSub);
  file->PutNode({nid, data, file->WriteSubnodes({{rowsNid, rowData, 0}}), 0});
  Done(*file);
  return folder;
}

void MakeNameMapOfOneString(const std::string& path, size_t names, size_t chars) {
  MakeFolder(path, 1);
  auto file = NdbFile::Open(path);
  std::string strings, entries;
  // The length before the string is in bytes: 2000 characters give 4000.
  Append(strings, 2 * chars, 4);
  strings += ToUtf16(std::wstring(chars, L'n'));
  for (size_t i = 0; i < names; ++i) {
    Append(entries, 0, 4);       // the one string
    Append(entries, 2 * 2 + 1, 2);  // a name in the public strings' set
    // The running index tells the names apart although they all point to the same text.
    Append(entries, i, 2);
  }
  PropMap props;
  for (const PropValue& p : {PropValue::Binary(MakeTag(2, PT_BINARY), std::string(16, 'g')),
                             PropValue::Binary(MakeTag(3, PT_BINARY), entries),
                             PropValue::Binary(MakeTag(4, PT_BINARY), strings)})
    props[p.Id()] = p;
  NodeBuilder node(*file);
  // Comes before WriteSubnodes because it fills the builder's subnodes, which are written along
  // with the node.
  const uint64_t data = WritePropertyContext(node, props);
  if (auto old = file->FindNode(kNidNameToIdMap)) file->ReleaseTrees(old->bidData, old->bidSub);
  file->PutNode({kNidNameToIdMap, data, file->WriteSubnodes(node.subnodes), 0});
  Done(*file);
}

uint32_t MakeMessagesSharingProps(const std::string& path, size_t messages, size_t props, size_t chars) {
  MessageContent big = Note(L"shared");
  for (size_t i = 0; i < props; ++i)
    big.Set(PropValue::Text(MakeTag(uint16_t(0x6000 + i), PT_UNICODE), std::wstring(chars, wchar_t(L'a' + i % 26))));
  std::vector<uint32_t> items;
  const uint32_t folder = MakeFolder(path, 1, &items, &big);
  auto file = NdbFile::Open(path);
  const NodeEntry shared = *file->FindNode(items[0]);
  // The new nodes point to the first message's data and subnodes, so 12 values of 1700 characters
  // lie in the file once, about 40 KB, and are met 16 times by a reader. The folder's contents
  // table is not touched here.
  for (size_t i = 1; i < messages; ++i)
    file->PutNode({file->NewNid(kNidTypeNormalMessage), shared.bidData, shared.bidSub, folder});
  Done(*file);
  return folder;
}

uint32_t MakeAttachmentRowsOverManySubnodes(const std::string& path, size_t rows, size_t subnodes) {
  MessageContent m = Note(L"many parts");
  PropMap a;
  for (const PropValue& p : {PropValue::Long(PR_ATTACH_METHOD, 1), PropValue::Binary(PR_ATTACH_DATA_BIN, "data"),
                             PropValue::Text(PR_ATTACH_LONG_FILENAME, L"part.txt")})
    a[p.Id()] = p;
  m.attachments.push_back(a);
  std::vector<uint32_t> items;
  MakeFolder(path, 1, &items, &m);
  auto file = NdbFile::Open(path);
  const NodeEntry node = *file->FindNode(items[0]);
  std::vector<SubnodeEntry> parts = file->ReadSubnodes(node.bidSub);
  const SubnodeEntry* attach = nullptr;
  for (const SubnodeEntry& s : parts)
    if (NidType(s.nid) == kNidTypeAttachment) attach = &s;
  if (!attach) throw std::runtime_error("the message has no attachment");
  // The attachment under a subnode id above the others: a walk of the list meets it last.
  const uint32_t nid = MakeNid(kNidTypeAttachment, uint32_t(subnodes + 100));
  std::vector<SubnodeEntry> list;
  // One block of a single byte serves all fillers, so a long list costs little space.
  const uint64_t filler = file->WriteData("x");
  for (size_t i = 0; i < subnodes; ++i) list.push_back({MakeNid(kNidTypeLtp, uint32_t(100 + i)), filler, 0});
  std::vector<TableRowData> table;
  for (size_t i = 0; i < rows; ++i) {
    // All rows name the same attachment. With 400 rows and 300 fillers, a reader that walks the
    // list for each row takes some 120,000 steps.
    TableRowData row{nid, {}};
    row.cells[TagId(PR_ATTACH_METHOD)] = PropValue::Long(PR_ATTACH_METHOD, 1);
    table.push_back(std::move(row));
  }
  NodeBuilder builder(*file);
  const uint64_t tableData = WriteTableContext(builder, {PR_ATTACH_METHOD}, table);
  const uint32_t attachmentTable = 0x671;
  list.push_back({attachmentTable, tableData, file->WriteSubnodes(builder.subnodes)});
  // The attachment's own list of subnodes is that long list too.
  const std::vector<SubnodeEntry> fillers(list.begin(), list.begin() + long(subnodes));
  list.push_back({nid, attach->bidData, file->WriteSubnodes(fillers)});
  // The new list replaces the message's subnodes altogether, while its id, properties and folder
  // stay the same.
  file->PutNode({node.nid, node.bidData, file->WriteSubnodes(list), node.nidParent});
  Done(*file);
  return node.nid;
}

uint32_t MakeRecipientsOfManyFlags(const std::string& path, size_t recipients, size_t flags) {
  MessageContent m = Note(L"many recipients");
  for (size_t r = 0; r < recipients; ++r) {
    PropMap row;
    row[TagId(PR_DISPLAY_NAME)] = PropValue::Text(PR_DISPLAY_NAME, L"r");
    for (size_t k = 0; k < flags; ++k) {
      // Each flag has its own property id and so adds a column: 60 recipients with 100 flags make
      // 6000 cells.
      PropValue flag = PropValue::Bool(MakeTag(uint16_t(0x6000 + k), PT_BOOLEAN), true);
      row[flag.Id()] = flag;
    }
    m.recipients.push_back(std::move(row));
  }
  std::vector<uint32_t> items;
  MakeFolder(path, 1, &items, &m);
  return items[0];
}

void ZeroIdCounters(const std::string& path, bool blockIds, bool nodeIds) {
  std::string f;
  {
    std::ifstream in(path, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (blockIds) Put(f, 516, 0, 8);
  if (nodeIds)
    for (size_t t = 0; t < 32; ++t) Put(f, 44 + t * 4, 0, 4);
  // Both counters lie within the checksummed bytes, so this follows the zeroing and comes before
  // the header is copied.
  FixHeader(f, 0);
  // The copy says the same: the file has no other state to fall back to.
  f.replace(kHeaderCopy, kHeaderSize, f.substr(0, kHeaderSize));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << f;
}

void ExtendPastItsEnd(const std::string& path, uint64_t bytes) {
  // The header is left as it was, so the file on disk is longer than the header knows.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) + bytes);
}

}  // namespace psttest

