#include "mapi/pst/PstStore.h"

#include <algorithm>
#include <random>

#include "mapi/MapiError.h"
#include "mapi/msgfile/Rfc822Import.h"
#include "mapi/pst/PstBytes.h"
#include "win/Text.h"

namespace mapi::pst {
namespace {

constexpr uint32_t PR_RECORD_KEY = 0x0FF90102;
constexpr uint32_t PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
constexpr uint32_t PR_FINDER_ENTRYID = 0x35E70102;
constexpr uint32_t PR_VALID_FOLDER_MASK = 0x35DF0003;
constexpr uint32_t PR_PST_PASSWORD = 0x67FF0003;
constexpr uint32_t PR_CONTENT_UNREAD_COUNT = 0x36030003;
constexpr uint32_t PR_IMPORTANCE = 0x00170003;
constexpr uint32_t PR_SENSITIVITY = 0x00360003;
constexpr uint32_t PR_CONVERSATION_TOPIC = 0x0070001F;
constexpr uint32_t PR_MESSAGE_STATUS = 0x0E170003;
constexpr uint32_t PR_OBJECT_TYPE = 0x0FFE0003;
constexpr uint32_t PR_DISPLAY_TYPE = 0x39000003;
constexpr uint32_t PR_RESPONSIBILITY = 0x0E0F000B;
// The bytes of an attached message as it came, beside the message it was parsed into.
constexpr uint32_t PR_ATTACH_RAW_MESSAGE = 0x7FF10102;
constexpr uint32_t kNidRecipientTable = 0x692;
constexpr uint32_t kNidAttachmentTable = 0x671;
constexpr uint32_t kNameBuckets = 251;
constexpr int kMaxEmbedDepth = 8;
// What a named property costs in memory beside its name: its place in the map
// and its set's GUID, with the allocator's words.
constexpr uint64_t kNamedCost = sizeof(std::pair<const uint16_t, std::pair<std::string, std::wstring>>) + 96;
// The messages' properties kept for table reads, in bytes.
constexpr size_t kPropCacheBytes = size_t(8) << 20;
constexpr size_t kCachedValueCost = sizeof(std::pair<const uint16_t, PropValue>) + 48;
// Property sets that the name map numbers without keeping their GUIDs.
const unsigned char kPsMapi[16] = {0x28, 0x03, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
const unsigned char kPsPublicStrings[16] = {0x29, 0x03, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
const unsigned char kPsetidCommon[16] = {0x08, 0x20, 0x06, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

const std::vector<uint32_t> kHierarchyColumns = {PR_DISPLAY_NAME, PR_CONTENT_COUNT, PR_CONTENT_UNREAD_COUNT,
                                                 PR_SUBFOLDERS, PR_CONTAINER_CLASS};
const std::vector<uint32_t> kContentsColumns = {
    PR_IMPORTANCE, PR_MESSAGE_CLASS, PR_SENSITIVITY, PR_SUBJECT, PR_CLIENT_SUBMIT_TIME, PR_SENT_REPRESENTING_NAME,
    PR_CONVERSATION_TOPIC, PR_DISPLAY_CC, PR_DISPLAY_TO, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS,
    PR_MESSAGE_SIZE, PR_MESSAGE_STATUS, PR_HASATTACH};
const std::vector<uint32_t> kRecipientColumns = {PR_RECIPIENT_TYPE, PR_RESPONSIBILITY, PR_OBJECT_TYPE,
                                                 PR_ENTRYID, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_EMAIL_ADDRESS,
                                                 PR_DISPLAY_TYPE, PR_SMTP_ADDRESS};
const std::vector<uint32_t> kAttachmentColumns = {PR_ATTACH_SIZE, PR_ATTACH_FILENAME, PR_ATTACH_METHOD,
                                                  PR_RENDERING_POSITION, PR_ATTACH_LONG_FILENAME, PR_DISPLAY_NAME};
// Values too big to keep in memory for every message of a folder.
bool Cacheable(const PropValue& p) {
  uint16_t id = p.Id();
  if (id == TagId(PR_BODY) || id == TagId(PR_HTML) || id == TagId(PR_TRANSPORT_MESSAGE_HEADERS) || id == 0x1009)
    return false;
  return p.text.size() < 4096 && p.bytes.size() < 4096;
}

std::string Raw(const unsigned char (&g)[16]) { return std::string(reinterpret_cast<const char*>(g), 16); }

void ReplaceNode(NdbFile& file, uint32_t nid, uint32_t parent, uint64_t bidData, uint64_t bidSub) {
  if (auto old = file.FindNode(nid)) file.ReleaseTrees(old->bidData, old->bidSub);
  file.PutNode({nid, bidData, bidSub, parent});
}

void WriteTableNode(NdbFile& file, uint32_t nid, const std::vector<uint32_t>& columns,
                    const std::vector<TableRowData>& rows) {
  NodeBuilder b(file);
  uint64_t data = WriteTableContext(b, columns, rows);
  ReplaceNode(file, nid, 0, data, file.WriteSubnodes(b.subnodes));
}

MessageContent FromMsgContent(const MsgContent& in) {
  MessageContent out;
  for (const auto& p : in.props) out.props[p.Id()] = p;
  for (const auto& r : in.recipients) {
    PropMap row;
    for (const auto& p : r) row[p.Id()] = p;
    out.recipients.push_back(std::move(row));
  }
  for (const auto& a : in.attachments) {
    PropMap row;
    for (const auto& p : a.props) row[p.Id()] = p;
    out.attachments.push_back(std::move(row));
  }
  return out;
}

std::vector<uint32_t> Union(std::vector<uint32_t> columns, const std::vector<PropMap>& rows) {
  for (const auto& row : rows)
    for (const auto& [key, p] : row) {
      const uint16_t id = key;  // a structured binding is not captured by every compiler
      if (std::none_of(columns.begin(), columns.end(), [&](uint32_t c) { return TagId(c) == id; }))
        columns.push_back(p.tag);
    }
  return columns;
}

// A message node's data and subnodes: its properties, recipient and attachment
// tables, and one subnode per attachment (an attached message nests inside it).
std::pair<uint64_t, uint64_t> WriteMessageNode(NdbFile& file, const MessageContent& content, int depth) {
  NodeBuilder node(file);
  std::vector<TableRowData> recipients;
  for (size_t i = 0; i < content.recipients.size(); ++i) recipients.push_back({uint32_t(i), content.recipients[i]});
  // A message without recipients has no recipient table: some readers take an
  // empty one for a damaged message.
  if (!recipients.empty()) {
    NodeBuilder table(file);
    uint64_t data = WriteTableContext(table, Union(kRecipientColumns, content.recipients), recipients);
    node.subnodes.push_back({kNidRecipientTable, data, file.WriteSubnodes(table.subnodes)});
  }
  if (!content.attachments.empty()) {
    std::vector<TableRowData> rows;
    for (const PropMap& original : content.attachments) {
      PropMap a = original;
      NodeBuilder attach(file, &node);
      auto method = a.find(TagId(PR_ATTACH_METHOD));
      auto data = a.find(TagId(PR_ATTACH_DATA_BIN));
      if (method != a.end() && method->second.number == kAttachEmbeddedMsg && data != a.end() &&
          data->second.Type() == PT_BINARY && depth < kMaxEmbedDepth) {
        MsgContent parsed;
        ImportRfc822Bytes(data->second.bytes, parsed);
        auto [bid, sub] = WriteMessageNode(file, FromMsgContent(parsed), depth + 1);
        uint32_t nid = attach.NewSubnid(kNidTypeNormalMessage);
        attach.subnodes.push_back({nid, bid, sub});
        std::string object;
        Append(object, nid, 4);
        Append(object, data->second.bytes.size(), 4);
        PropValue raw = PropValue::Binary(PR_ATTACH_RAW_MESSAGE, data->second.bytes);
        a.erase(data);
        PropValue obj;
        obj.tag = PR_ATTACH_DATA_OBJ;
        obj.bytes = object;
        a[obj.Id()] = obj;
        a[raw.Id()] = raw;
      }
      uint64_t bid = WritePropertyContext(attach, a);
      uint32_t nid = node.NewSubnid(kNidTypeAttachment);
      node.subnodes.push_back({nid, bid, file.WriteSubnodes(attach.subnodes)});
      // Some readers look for an attachment's parts among its message's subnodes:
      // they are listed there too, sharing the same blocks.
      node.subnodes.insert(node.subnodes.end(), attach.subnodes.begin(), attach.subnodes.end());
      rows.push_back({nid, a});
    }
    NodeBuilder table(file);
    uint64_t data = WriteTableContext(table, kAttachmentColumns, rows);
    node.subnodes.push_back({kNidAttachmentTable, data, file.WriteSubnodes(table.subnodes)});
  }
  uint64_t data = WritePropertyContext(node, content.props);
  return {data, file.WriteSubnodes(node.subnodes)};
}

MessageContent ReadMessageNode(NdbFile& file, uint64_t bidData, uint64_t bidSub) {
  NodeReader node(file, bidData, bidSub);
  MessageContent content;
  content.props = ReadPropertyContext(node);
  if (const SubnodeEntry* r = node.Subnode(kNidRecipientTable)) {
    NodeReader table(file, r->bidData, r->bidSub, node.budget);
    for (auto& row : ReadTableContext(table)) content.recipients.push_back(std::move(row.cells));
  }
  if (const SubnodeEntry* t = node.Subnode(kNidAttachmentTable)) {
    NodeReader table(file, t->bidData, t->bidSub, node.budget);
    for (const auto& row : ReadTableContext(table)) {
      const SubnodeEntry* s = node.Subnode(row.rowId);
      if (!s) throw MapiError(L"Store.OpenMessage", MAPI_E_CORRUPT_STORE, L"an attachment is missing");
      NodeReader attach(file, s->bidData, s->bidSub, node.budget);
      PropMap a = ReadPropertyContext(attach);
      auto raw = a.find(TagId(PR_ATTACH_RAW_MESSAGE));
      if (raw != a.end()) {
        a.erase(TagId(PR_ATTACH_DATA_OBJ));
        PropValue bin = PropValue::Binary(PR_ATTACH_DATA_BIN, raw->second.bytes);
        a.erase(raw);
        a[bin.Id()] = bin;
      }
      content.attachments.push_back(std::move(a));
    }
  }
  return content;
}

// The row ids of a table in the file, in row order, read a block of rows at a
// time: a contents table of a million rows is listed without loading it.
class TableRowIds {
 public:
  TableRowIds(NdbFile& file, uint32_t nid) : file_(file) {
    auto node = file.FindNode(nid);
    if (!node) return;
    heap_ = file.DataBlockIds(node->bidData);
    std::string info = HeapItem(uint32_t(Get(Block0(), 4, 4)));
    if (info.size() < 22 || uint8_t(info[0]) != kHeapClientTable) Bad();
    rowSize_ = size_t(Get(info, 8, 2));
    uint32_t hnidRows = uint32_t(Get(info, 14, 4));
    if (rowSize_ < 4) Bad();
    if (!hnidRows) return;
    if (NidType(hnidRows) == kNidTypeHid) {
      block_ = HeapItem(hnidRows);
      rows_ = perBlock_ = block_.size() / rowSize_;
      cached_ = 0;
      return;
    }
    for (const SubnodeEntry& s : file.ReadSubnodes(node->bidSub))
      if (s.nid == hnidRows) rowBlocks_ = file.DataBlockIds(s.bidData);
    if (rowBlocks_.empty()) Bad();
    // Rows never straddle blocks and every block but the last is full, which
    // Load checks of each block it reads: a row's place follows from its index.
    perBlock_ = kMaxBlockData / rowSize_;
    if (perBlock_ == 0) Bad();
    Load(0);
    rows_ = (rowBlocks_.size() - 1) * perBlock_ + Load(rowBlocks_.size() - 1).size() / rowSize_;
  }
  size_t Rows() const { return rows_; }
  uint32_t At(size_t row) {
    if (row >= rows_) Bad();
    return uint32_t(Get(rowBlocks_.empty() ? block_ : Load(row / perBlock_), (row % perBlock_) * rowSize_, 4));
  }

 private:
  [[noreturn]] static void Bad() {
    throw MapiError(L"Store.Open", MAPI_E_CORRUPT_STORE, L"a contents table is malformed");
  }
  const std::string& Block0() {
    if (heap0_.empty()) {
      if (heap_.empty()) Bad();
      heap0_ = file_.ReadData(heap_[0]);
    }
    return heap0_;
  }
  std::string HeapItem(uint32_t hid) {
    size_t index = (hid >> 5) & 0x7FF, at = hid >> 16;
    if (NidType(hid) != kNidTypeHid || index == 0 || at >= heap_.size()) Bad();
    std::string other;
    const std::string& b = at == 0 ? Block0() : (other = file_.ReadData(heap_[at]));
    size_t map = size_t(Get(b, 0, 2)), count = size_t(Get(b, map, 2));
    if (index > count || map + 4 + 2 * (count + 1) > b.size()) Bad();
    size_t start = size_t(Get(b, map + 4 + 2 * (index - 1), 2)), end = size_t(Get(b, map + 4 + 2 * index, 2));
    if (start > end || end > b.size()) Bad();
    return b.substr(start, end - start);
  }
  const std::string& Load(size_t i) {
    if (i != cached_) {
      if (i >= rowBlocks_.size()) Bad();
      cached_ = SIZE_MAX;
      block_ = file_.ReadData(rowBlocks_[i]);
      const bool last = i + 1 == rowBlocks_.size();
      const size_t full = perBlock_ * rowSize_;
      if (last ? block_.size() > full || block_.size() % rowSize_ : block_.size() != full)
        throw MapiError(L"Store.Open", MAPI_E_CORRUPT_STORE,
                        L"a contents table is malformed: a block of its rows holds " + std::to_wstring(block_.size()) +
                            L" bytes where rows of " + std::to_wstring(rowSize_) + L" bytes fill " +
                            std::to_wstring(full) + (last ? L" at most" : L""));
      cached_ = i;
    }
    return block_;
  }

  NdbFile& file_;
  std::vector<uint64_t> heap_, rowBlocks_;
  std::string heap0_, block_;
  size_t rowSize_ = 0, perBlock_ = 0, rows_ = 0, cached_ = SIZE_MAX;
};

}  // namespace

std::unique_ptr<PstStore> PstStore::Create(const std::string& path, const std::wstring& name,
                                           const std::wstring& ipmRootName, const std::wstring& password) {
  std::unique_ptr<PstStore> store(new PstStore(NdbFile::Create(path)));
  std::random_device random;
  for (int i = 0; i < 4; ++i) Append(store->recordKey_, random(), 4);
  store->name_ = name;
  if (!password.empty()) {
    std::string bytes = win::ToUtf8(password);
    store->passwordCrc_ = Crc32(bytes.data(), bytes.size());
  }
  auto add = [&](uint32_t nid, uint32_t parent, const std::wstring& folderName, bool hidden) {
    PstFolder& f = store->folders_[nid];
    f.nid = nid;
    f.parent = parent;
    f.name = win::ToUtf8(folderName);
    f.hidden = hidden;
    store->dirtyFolders_.insert(nid);
    if (nid != parent) store->folders_[parent].children.push_back(nid);
  };
  add(kNidRootFolder, kNidRootFolder, L"", false);
  add(kNidIpmSubtree, kNidRootFolder, ipmRootName, false);
  add(kNidSearchRoot, kNidRootFolder, L"Search Root", true);
  store->WriteStoreNode();
  store->namedDirty_ = true;
  store->WriteTemplates();
  store->Commit(true, true);
  return store;
}

std::unique_ptr<PstStore> PstStore::Open(const std::string& path) {
  std::unique_ptr<PstStore> store(new PstStore(NdbFile::Open(path)));
  store->Load();
  return store;
}

std::string PstStore::EntryId(uint32_t nid) const {
  std::string id(4, '\0');
  id += recordKey_;
  Append(id, nid, 4);
  return id;
}

void PstStore::WriteStoreNode() {
  PropMap props;
  auto set = [&](const PropValue& v) { props[v.Id()] = v; };
  set(PropValue::Binary(PR_RECORD_KEY, recordKey_));
  set(PropValue::Text(PR_DISPLAY_NAME, name_));
  set(PropValue::Binary(PR_IPM_SUBTREE_ENTRYID, EntryId(kNidIpmSubtree)));
  set(PropValue::Binary(PR_FINDER_ENTRYID, EntryId(kNidSearchRoot)));
  set(PropValue::Long(PR_VALID_FOLDER_MASK, 0x81));
  if (passwordCrc_) set(PropValue::Long(PR_PST_PASSWORD, int32_t(passwordCrc_)));
  NodeBuilder b(*file_);
  uint64_t data = WritePropertyContext(b, props);
  ReplaceNode(*file_, kNidMessageStore, 0, data, file_->WriteSubnodes(b.subnodes));
}

void PstStore::WriteTemplates() {
  WriteTableNode(*file_, 0x60D, kHierarchyColumns, {});
  WriteTableNode(*file_, 0x60E, kContentsColumns, {});
  WriteTableNode(*file_, 0x60F, {PR_MESSAGE_CLASS, PR_DISPLAY_NAME}, {});
  WriteTableNode(*file_, 0x610, kContentsColumns, {});
  WriteTableNode(*file_, kNidAttachmentTable, kAttachmentColumns, {});
  WriteTableNode(*file_, kNidRecipientTable, kRecipientColumns, {});
}

void PstStore::WriteNameMap() {
  std::string guids, entries, strings;
  std::vector<std::string> buckets(kNameBuckets);
  // The common property set always has a place, so that the list is never empty
  // (some readers refuse an empty one).
  std::vector<std::string> guidList{Raw(kPsetidCommon)};
  guids = guidList.front();
  for (const auto& [id, named] : named_) {
    uint32_t guidIndex;
    if (named.guid == Raw(kPsMapi)) {
      guidIndex = 1;
    } else if (named.guid == Raw(kPsPublicStrings)) {
      guidIndex = 2;
    } else {
      auto it = std::find(guidList.begin(), guidList.end(), named.guid);
      if (it == guidList.end()) {
        guidList.push_back(named.guid);
        guids += named.guid;
        it = guidList.end() - 1;
      }
      guidIndex = 3 + uint32_t(it - guidList.begin());
    }
    std::string name = ToUtf16(named.name);
    uint32_t offset = uint32_t(strings.size());
    Append(strings, name.size(), 4);
    strings += name;
    while (strings.size() % 4) strings += '\0';
    uint32_t kind = (guidIndex << 1) | 1;  // a string name
    Append(entries, offset, 4);
    Append(entries, kind, 2);
    Append(entries, uint64_t(id - 0x8000), 2);
    uint32_t hash = Crc32(name.data(), name.size());
    std::string& bucket = buckets[(hash ^ kind) % kNameBuckets];
    Append(bucket, hash, 4);
    Append(bucket, kind, 2);
    Append(bucket, uint64_t(id - 0x8000), 2);
  }
  if (named_.empty()) {
    // Some readers refuse a map without entries: a numeric placeholder stands in
    // until the first real name takes its id.
    Append(strings, 0, 4);
    Append(entries, 0, 4);
    Append(entries, 1 << 1, 2);
    Append(entries, 0, 2);
    buckets[2] = entries;
  }
  PropMap props;
  auto set = [&](const PropValue& v) { props[v.Id()] = v; };
  set(PropValue::Long(0x00010003, int32_t(kNameBuckets)));
  set(PropValue::Binary(0x00020102, guids));
  set(PropValue::Binary(0x00030102, entries));
  set(PropValue::Binary(0x00040102, strings));
  for (uint32_t i = 0; i < kNameBuckets; ++i) set(PropValue::Binary(MakeTag(uint16_t(0x1000 + i), PT_BINARY), buckets[i]));
  NodeBuilder b(*file_);
  uint64_t data = WritePropertyContext(b, props);
  ReplaceNode(*file_, kNidNameToIdMap, 0, data, file_->WriteSubnodes(b.subnodes));
  namedDirty_ = false;
}

void PstStore::WriteFolderNode(const PstFolder& folder) {
  PropMap props;
  auto set = [&](const PropValue& v) { props[v.Id()] = v; };
  set(PropValue::Text(PR_DISPLAY_NAME, win::FromUtf8(folder.name)));
  set(PropValue::Long(PR_CONTENT_COUNT, int32_t(folder.items)));
  set(PropValue::Long(PR_CONTENT_UNREAD_COUNT, 0));
  set(PropValue::Bool(PR_SUBFOLDERS, !folder.children.empty()));
  if (!folder.containerClass.empty()) set(PropValue::Text(PR_CONTAINER_CLASS, win::FromUtf8(folder.containerClass)));
  if (folder.hidden) set(PropValue::Bool(PR_ATTR_HIDDEN, true));
  NodeBuilder b(*file_);
  uint64_t data = WritePropertyContext(b, props);
  ReplaceNode(*file_, folder.nid, folder.parent, data, file_->WriteSubnodes(b.subnodes));
}

TableRowData PstStore::HierarchyRow(uint32_t c) const {
  const PstFolder& child = folders_.at(c);
  TableRowData r{c, {}};
  r.cells[TagId(PR_DISPLAY_NAME)] = PropValue::Text(PR_DISPLAY_NAME, win::FromUtf8(child.name));
  r.cells[TagId(PR_CONTENT_COUNT)] = PropValue::Long(PR_CONTENT_COUNT, int32_t(child.items));
  r.cells[TagId(PR_CONTENT_UNREAD_COUNT)] = PropValue::Long(PR_CONTENT_UNREAD_COUNT, 0);
  r.cells[TagId(PR_SUBFOLDERS)] = PropValue::Bool(PR_SUBFOLDERS, !child.children.empty());
  if (!child.containerClass.empty())
    r.cells[TagId(PR_CONTAINER_CLASS)] = PropValue::Text(PR_CONTAINER_CLASS, win::FromUtf8(child.containerClass));
  return r;
}

void PstStore::WriteHierarchy(const PstFolder& folder, const std::vector<uint32_t>& changed) {
  const uint32_t nid = MakeNid(kNidTypeHierarchyTable, folder.nid >> 5);
  const std::vector<uint32_t>& kids = folder.children;
  bool released = false;  // the node's blocks are given up already
  if (auto open = hierarchy_.find(folder.nid); open != hierarchy_.end()) {
    // The common case: a folder of ten thousand subfolders gets one more, or
    // one of them got items; only the end of its table and the block of rows
    // holding that child are written.
    AppendTable& table = *open->second;
    bool ok = table.Rows() <= kids.size();
    if (ok) {
      // Its rows are the first children in creation order, which is node-id order here.
      const auto end = kids.begin() + long(table.Rows());
      for (uint32_t c : changed)
        if (auto at = std::lower_bound(kids.begin(), end, c); at != end && *at == c)
          table.SetFixedCells(*file_, size_t(at - kids.begin()), HierarchyRow(c));
    }
    for (size_t i = table.Rows(); ok && i < kids.size(); ++i) ok = table.Append(*file_, HierarchyRow(kids[i]));
    if (ok) {
      table.Write(*file_);
      KeepHierarchyOpen(folder.nid);
      return;
    }
    table.Release(*file_);
    released = true;
    hierarchy_.erase(open);
    std::erase(recentHierarchy_, folder.nid);
  }
  // Written whole: the first time in this session, or once let go from memory.
  // Rows go one at a time into a table that grows at its end, written out every
  // so many rows: a folder of ten thousand subfolders never has all its rows
  // in memory at once.
  constexpr size_t kRowsPerWrite = 512;
  std::optional<NodeEntry> old;
  if (!released) old = file_->FindNode(nid);
  auto table = std::make_unique<AppendTable>(nid, kHierarchyColumns);
  for (uint32_t c : kids) {
    if (!table->Append(*file_, HierarchyRow(c))) {
      // Children out of node-id order (not made here): written whole, and again with every change.
      table->Release(*file_);
      if (old) file_->ReleaseTrees(old->bidData, old->bidSub);
      std::vector<TableRowData> rows;
      for (uint32_t k : kids) rows.push_back(HierarchyRow(k));
      NodeBuilder b(*file_);
      uint64_t data = WriteTableContext(b, kHierarchyColumns, rows);
      file_->PutNode({nid, data, file_->WriteSubnodes(b.subnodes), 0});
      return;
    }
    if (table->Rows() % kRowsPerWrite == 0) table->Write(*file_);
  }
  if (old) file_->ReleaseTrees(old->bidData, old->bidSub);
  table->Write(*file_);
  // A folder without subfolders keeps nothing open: most folders of an export are such.
  if (table->Rows()) {
    hierarchy_[folder.nid] = std::move(table);
    KeepHierarchyOpen(folder.nid);
  }
}

void PstStore::WriteFolder(const PstFolder& folder) {
  uint32_t index = folder.nid >> 5;
  WriteFolderNode(folder);
  WriteHierarchy(folder, {});
  WriteContents(folder);
  if (!file_->FindNode(MakeNid(kNidTypeAssocContentsTable, index)))
    WriteTableNode(*file_, MakeNid(kNidTypeAssocContentsTable, index), {PR_MESSAGE_CLASS, PR_DISPLAY_NAME}, {});
}

TableRowData PstStore::ContentsRow(uint32_t item, const PropMap& props) {
  TableRowData r{item, {}};
  for (uint32_t c : kContentsColumns)
    if (auto it = props.find(TagId(c)); it != props.end()) r.cells[it->first] = it->second;
  return r;
}

void PstStore::WriteContents(const PstFolder& folder) {
  const uint32_t nid = MakeNid(kNidTypeContentsTable, folder.nid >> 5);
  auto& table = contents_[folder.nid];
  std::vector<TableRowData> rows;
  if (auto p = pendingRows_.find(folder.nid); p != pendingRows_.end()) {
    rows = std::move(p->second);
    pendingRows_.erase(p);
  }
  const bool reset = resetContents_.erase(folder.nid) > 0;
  const bool repair = repairContents_.erase(folder.nid) > 0;
  if (!reset && !repair) {
    // The common case: the saves since the last write go to the end of the
    // table that is open, or of a new one.
    std::optional<NodeEntry> old;
    bool plain = table && table->Rows() + rows.size() == folder.items;
    if (!table && rows.size() < folder.items) {
      // The table in the file (after a reopen, or let go from memory) grows on
      // from its end: a save costs the same in a folder of any size.
      std::unique_ptr<AppendTable> reopened;
      try {
        reopened = AppendTable::Reopen(*file_, nid, kContentsColumns);
      } catch (const MapiError&) {
        // a damaged table: rebuilt below
      }
      if (reopened && reopened->Rows() + rows.size() == folder.items) {
        table = std::move(reopened);
        plain = true;
      }
    } else if (!table && rows.size() == folder.items) {
      old = file_->FindNode(nid);
      try {
        plain = !old || TableRowIds(*file_, nid).Rows() == 0;
      } catch (const MapiError&) {
        plain = false;  // a damaged table: rebuilt below
      }
    }
    if (plain) {
      if (!table) table = std::make_unique<AppendTable>(nid, kContentsColumns);
      bool appended = true;
      for (const TableRowData& row : rows)
        if (!(appended = table->Append(*file_, row))) break;
      if (appended) {
        if (old) file_->ReleaseTrees(old->bidData, old->bidSub);
        table->Write(*file_);
        KeepTableOpen(folder.nid);
        return;
      }
    }
  }
  // Written anew: the table was let go from memory, a message was replaced or
  // deleted, or the table was found lagging at open. Its rows come from the
  // table in the file and the saves since; should those not make up the
  // folder, from the node tree.
  auto rebuilt = repair ? nullptr : RebuildContents(folder, rows, false);
  if (!rebuilt) rebuilt = RebuildContents(folder, {}, true);
  if (table) table->Release(*file_);
  if (auto old = file_->FindNode(nid)) file_->ReleaseTrees(old->bidData, old->bidSub);
  table = std::move(rebuilt);
  table->Write(*file_);
  KeepTableOpen(folder.nid);
}

std::unique_ptr<AppendTable> PstStore::RebuildContents(const PstFolder& folder, const std::vector<TableRowData>& pending,
                                                       bool fromNodes) {
  const uint32_t nid = MakeNid(kNidTypeContentsTable, folder.nid >> 5);
  auto table = std::make_unique<AppendTable>(nid, kContentsColumns);
  // Each message as it is now: a replaced one has new cells, a deleted one none.
  auto add = [&](uint32_t item) {
    return MessageFolder(item) != folder.nid || table->Append(*file_, ContentsRow(item, MessageProps(item)));
  };
  if (fromNodes) {
    // Every message node names its folder; node order is creation order.
    std::vector<uint32_t> items;
    file_->ForEachNode([&](const NodeEntry& n) {
      if (NidType(n.nid) == kNidTypeNormalMessage && n.nidParent == folder.nid) items.push_back(n.nid);
    });
    for (uint32_t item : items) add(item);
    return table;
  }
  bool whole = true;
  try {
    TableRowIds ids(*file_, nid);
    for (size_t i = 0; whole && i < ids.Rows(); ++i) whole = add(ids.At(i));
    for (size_t i = 0; whole && i < pending.size(); ++i) whole = add(pending[i].rowId);
  } catch (const MapiError&) {
    whole = false;  // a damaged table: the node tree has the messages
  }
  if (whole && table->Rows() == folder.items) return table;
  table->Release(*file_);
  return nullptr;
}

void PstStore::KeepHierarchyOpen(uint32_t folder) {
  if (!recentHierarchy_.empty() && recentHierarchy_.back() == folder) return;
  std::erase(recentHierarchy_, folder);
  recentHierarchy_.push_back(folder);
  while (recentHierarchy_.size() > kOpenTables) {
    hierarchy_.erase(recentHierarchy_.front());
    recentHierarchy_.pop_front();
  }
}

void PstStore::KeepTableOpen(uint32_t folder) {
  // An export fills one folder after another: the tables written last stay
  // open to grow; an older one, current in the file, is let go and read anew
  // should its folder get items again.
  recentTables_.erase(std::remove(recentTables_.begin(), recentTables_.end(), folder), recentTables_.end());
  recentTables_.push_back(folder);
  while (recentTables_.size() > kOpenTables) {
    contents_.erase(recentTables_.front());
    recentTables_.pop_front();
  }
}

const PstFolder* PstStore::Folder(uint32_t nid) const {
  auto it = folders_.find(nid);
  return it == folders_.end() ? nullptr : &it->second;
}

void PstStore::ForEachItem(uint32_t folder, size_t offset, const std::function<bool(uint32_t)>& visit) {
  auto f = folders_.find(folder);
  if (f == folders_.end()) return;
  // The table in the file lists the folder's messages once it has the saves since the last commit.
  if (staleFolders_.count(folder)) {
    WriteContents(f->second);
    staleFolders_.erase(folder);
  }
  TableRowIds ids(*file_, MakeNid(kNidTypeContentsTable, folder >> 5));
  for (size_t i = offset; i < ids.Rows(); ++i)
    if (!visit(ids.At(i))) return;
}

uint32_t PstStore::CreateFolder(uint32_t parent, const std::wstring& name, const std::wstring& containerClass) {
  auto p = folders_.find(parent);
  if (p == folders_.end()) throw MapiError(L"Folders.Add", MAPI_E_NOT_FOUND, L"the folder does not exist");
  uint32_t nid = file_->NewNid(kNidTypeNormalFolder);
  PstFolder& f = folders_[nid];
  f.nid = nid;
  f.parent = parent;
  f.name = win::ToUtf8(name);
  f.containerClass = win::ToUtf8(containerClass);
  p->second.children.push_back(nid);
  dirtyFolders_.insert(nid);
  dirtyFolders_.insert(parent);
  // Its first subfolder: the parent's row in its own parent's table says so once the counts are written.
  if (p->second.children.size() == 1) countsStale_.insert(parent);
  return nid;
}

uint32_t PstStore::SaveMessage(uint32_t folder, uint32_t item, const MessageContent& content) {
  const std::wstring op = L"Message.Save";
  auto f = folders_.find(folder);
  if (f == folders_.end()) throw MapiError(op, MAPI_E_NOT_FOUND, L"the folder does not exist");
  if (item) {
    folder = MessageFolder(item);
    if (!folder) throw MapiError(op, MAPI_E_NOT_FOUND, L"the message was deleted");
  }
  file_->StartUndo();
  std::pair<uint64_t, uint64_t> written;
  try {
    written = WriteMessageNode(*file_, content, 0);
  } catch (...) {
    file_->Undo();
    throw;
  }
  file_->KeepWritten();
  auto [data, sub] = written;
  if (!item) {
    item = file_->NewNid(kNidTypeNormalMessage);
    ++f->second.items;
    // Its row, kept until the folder's table is written next.
    TableRowData row = ContentsRow(item, content.props);
    if (!row.cells.count(TagId(PR_MESSAGE_SIZE)))
      row.cells[TagId(PR_MESSAGE_SIZE)] =
          PropValue::Long(PR_MESSAGE_SIZE, int32_t(std::min<size_t>(content.StoredSize(), INT32_MAX)));
    pendingRows_[folder].push_back(std::move(row));
  } else {
    resetContents_.insert(folder);
  }
  ReplaceNode(*file_, item, folder, data, sub);
  ForgetProps(item);
  staleFolders_.insert(folder);
  countsStale_.insert(folder);
  return item;
}

void PstStore::DeleteMessage(uint32_t item) {
  uint32_t folder = MessageFolder(item);
  if (!folder) return;
  --folders_.at(folder).items;
  staleFolders_.insert(folder);
  countsStale_.insert(folder);
  resetContents_.insert(folder);
  file_->RemoveNode(item);
  ForgetProps(item);
}

uint32_t PstStore::MessageFolder(uint32_t item) {
  // The node tree names every message's folder: nothing is kept per message for it.
  if (NidType(item) != kNidTypeNormalMessage) return 0;
  auto node = file_->FindNode(item);
  return node && folders_.count(node->nidParent) ? node->nidParent : 0;
}

MessageContent PstStore::LoadMessage(uint32_t item) {
  auto node = MessageFolder(item) ? file_->FindNode(item) : std::nullopt;
  if (!node) throw MapiError(L"Store.OpenMessage", MAPI_E_NOT_FOUND, L"the message does not exist");
  return ReadMessageNode(*file_, node->bidData, node->bidSub);
}

const PropMap& PstStore::MessageProps(uint32_t item) {
  if (auto it = propCache_.find(item); it != propCache_.end()) return it->second.props;
  CachedProps entry;
  if (auto node = file_->FindNode(item)) {
    NodeReader reader(*file_, node->bidData, node->bidSub);
    PropMap props = ReadPropertyContext(reader);
    size_t size = 0;
    for (const auto& [id, p] : props) size += p.StoredSize();
    for (auto& [id, p] : props) {
      if (!Cacheable(p)) {
        entry.uncached.push_back(id);
        continue;
      }
      entry.bytes += kCachedValueCost + p.text.capacity() * sizeof(wchar_t) + p.bytes.capacity();
      entry.props[id] = std::move(p);
    }
    if (!entry.props.count(TagId(PR_MESSAGE_SIZE)))
      entry.props[TagId(PR_MESSAGE_SIZE)] =
          PropValue::Long(PR_MESSAGE_SIZE, int32_t(std::min<size_t>(size, INT32_MAX)));
  }
  // A table read walks the messages in order: a few of them are enough to keep,
  // counted and weighed (messages of a damaged file may share large values).
  if (propCache_.size() >= 256 || propCacheBytes_ + entry.bytes > kPropCacheBytes) {
    propCache_.clear();
    propCacheBytes_ = 0;
  }
  propCacheBytes_ += entry.bytes;
  return propCache_.emplace(item, std::move(entry)).first->second.props;
}

void PstStore::ForgetProps(uint32_t item) {
  if (auto it = propCache_.find(item); it != propCache_.end()) {
    propCacheBytes_ -= it->second.bytes;
    propCache_.erase(it);
  }
}

bool PstStore::HasUncachedProp(uint32_t item, uint16_t id) {
  MessageProps(item);
  const auto& list = propCache_[item].uncached;
  return std::find(list.begin(), list.end(), id) != list.end();
}

uint16_t PstStore::NamedPropId(const std::string& guid, const std::wstring& name, bool create) {
  for (const auto& [id, n] : named_)
    if (n.guid == guid && n.name == name) return id;
  if (!create) return 0;
  uint16_t id = named_.empty() ? 0x8000 : uint16_t(named_.rbegin()->first + 1);
  if (id == 0 || id > 0xFFFE)
    throw MapiError(L"Message.GetIDsFromNames", MAPI_E_CALL_FAILED, L"the store has no named property ids left");
  named_[id] = {guid, name};
  namedDirty_ = true;
  return id;
}

bool PstStore::NamedPropName(uint16_t propId, std::string& guid, std::wstring& name) const {
  auto it = named_.find(propId);
  if (it == named_.end()) return false;
  guid = it->second.guid;
  name = it->second.name;
  return true;
}

void PstStore::Commit(bool sync, bool tables, bool background) {
  if (namedDirty_) WriteNameMap();
  for (uint32_t nid : dirtyFolders_) WriteFolder(folders_.at(nid));
  dirtyFolders_.clear();
  // A folder's rows go to its contents table with every commit (some readers
  // find messages only there); its count, in its node and in its parent's
  // hierarchy table, follows when `tables` is set.
  for (uint32_t nid : staleFolders_) WriteContents(folders_.at(nid));
  staleFolders_.clear();
  if (tables) {
    std::map<uint32_t, std::vector<uint32_t>> parents;  // and their children whose counts changed
    for (uint32_t nid : countsStale_) {
      const PstFolder& folder = folders_.at(nid);
      WriteFolderNode(folder);
      if (folder.parent != nid) parents[folder.parent].push_back(nid);
    }
    countsStale_.clear();
    for (const auto& [nid, changed] : parents) WriteHierarchy(folders_.at(nid), changed);
  }
  file_->Commit();
  if (sync && background)
    file_->CheckpointInBackground();
  else if (sync)
    file_->Checkpoint();
  else if (file_->CheckpointDue())
    file_->CheckpointInBackground();
}

void PstStore::Close() {
  Commit(false, true);
  file_->Close();
}

void PstStore::Load() {
  auto storeNode = file_->FindNode(kNidMessageStore);
  if (!storeNode || !file_->FindNode(kNidRootFolder))
    throw MapiError(L"Store.Open", MAPI_E_CORRUPT_STORE, L"the file has no message store");
  {
    NodeReader reader(*file_, storeNode->bidData, storeNode->bidSub);
    PropMap props = ReadPropertyContext(reader);
    if (auto it = props.find(TagId(PR_RECORD_KEY)); it != props.end()) recordKey_ = it->second.bytes;
    if (auto it = props.find(TagId(PR_DISPLAY_NAME)); it != props.end()) name_ = it->second.text;
    if (auto it = props.find(TagId(PR_PST_PASSWORD)); it != props.end()) passwordCrc_ = uint32_t(it->second.number);
  }
  if (recordKey_.size() != 16) throw MapiError(L"Store.Open", MAPI_E_CORRUPT_STORE, L"the message store has no key");
  if (auto map = file_->FindNode(kNidNameToIdMap)) {
    // Entries of a damaged map that all name one long string would otherwise
    // hold a copy of it each: the names are charged as they are kept.
    auto budget = std::make_shared<ReadBudget>(*file_);
    NodeReader reader(*file_, map->bidData, map->bidSub, budget);
    PropMap props = ReadPropertyContext(reader);
    const std::string guids = props[0x0002].bytes, entries = props[0x0003].bytes, strings = props[0x0004].bytes;
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
      uint32_t value = uint32_t(Get(entries, at, 4));
      uint16_t kind = uint16_t(Get(entries, at + 4, 2));
      uint16_t id = uint16_t(0x8000 + Get(entries, at + 6, 2));
      uint32_t guidIndex = kind >> 1;
      if (!(kind & 1) || guidIndex == 0) continue;  // numeric names and the placeholder are not ours
      std::string guid = guidIndex == 1 ? Raw(kPsMapi)
                         : guidIndex == 2 ? Raw(kPsPublicStrings)
                                          : guids.substr(std::min<size_t>(guids.size(), (guidIndex - 3) * 16), 16);
      const std::string name =
          strings.substr(std::min<size_t>(strings.size(), size_t(value) + 4), size_t(Get(strings, value, 4)));
      if (kNamedCost + 2 * name.size() > budget->left)
        throw MapiError(L"Store.Open", MAPI_E_CORRUPT_STORE, L"the name-to-id map names more than the file holds");
      budget->left -= kNamedCost + 2 * name.size();
      named_[id] = {guid, FromUtf16(name)};
    }
  }
  // One walk of the node tree: the folders, and how many messages name each as theirs.
  std::vector<NodeEntry> folderNodes;
  std::map<uint32_t, uint32_t> items;
  file_->ForEachNode([&](const NodeEntry& n) {
    if (NidType(n.nid) == kNidTypeNormalFolder) folderNodes.push_back(n);
    else if (NidType(n.nid) == kNidTypeNormalMessage) ++items[n.nidParent];
  });
  std::map<uint32_t, int32_t> counts;
  // Folders that share one big name would otherwise each hold a copy of it.
  auto budget = std::make_shared<ReadBudget>(*file_);
  for (const NodeEntry& n : folderNodes) {
    NodeReader reader(*file_, n.bidData, n.bidSub, budget);
    PropMap props = ReadPropertyContext(reader);
    PstFolder& f = folders_[n.nid];
    f.nid = n.nid;
    f.parent = n.nid == kNidRootFolder ? kNidRootFolder : n.nidParent;
    f.name = win::ToUtf8(props[TagId(PR_DISPLAY_NAME)].text);
    if (auto it = props.find(TagId(PR_CONTAINER_CLASS)); it != props.end()) f.containerClass = win::ToUtf8(it->second.text);
    if (auto it = props.find(TagId(PR_ATTR_HIDDEN)); it != props.end()) f.hidden = it->second.number != 0;
    if (auto it = items.find(n.nid); it != items.end()) f.items = it->second;
    counts[n.nid] = int32_t(props[TagId(PR_CONTENT_COUNT)].number);
  }
  // Node ids grow with creation, so node order is creation order.
  for (auto& [nid, f] : folders_)
    if (nid != kNidRootFolder && folders_.count(f.parent)) folders_[f.parent].children.push_back(nid);
  // A count or a contents table left behind by a crash is written anew with the next commit.
  // A table that is malformed is not a crash's doing (nothing is written in
  // place): the file is damaged, and refused.
  for (auto& [nid, f] : folders_) {
    const size_t rows = TableRowIds(*file_, MakeNid(kNidTypeContentsTable, nid >> 5)).Rows();
    if (rows != f.items) {
      staleFolders_.insert(nid);
      repairContents_.insert(nid);
    }
    if (counts[nid] != int32_t(f.items)) countsStale_.insert(nid);
  }
}

}  // namespace mapi::pst
