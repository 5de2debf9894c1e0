#pragma once
// The messaging layer of a personal-folders file: the message store, the
// name-to-id map, folders with their hierarchy and contents tables, messages
// with their recipient and attachment tables, attached messages.
//
// Folders and messages are named by their node ids. A folder's messages are
// listed by its contents table in the file; every message node also names its
// folder, so a contents table that lags behind after a crash is rebuilt from the
// node tree on the next open.
// Not thread-safe: the caller serialises every call.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapi/msgfile/Property.h"
#include "mapi/pst/PstAppendTable.h"
#include "mapi/pst/PstLtp.h"
#include "mapi/pst/PstNdb.h"

namespace mapi::pst {

constexpr uint32_t kNidMessageStore = 0x21;
constexpr uint32_t kNidNameToIdMap = 0x61;
constexpr uint32_t kNidRootFolder = 0x122;
constexpr uint32_t kNidIpmSubtree = 0x8022;
constexpr uint32_t kNidSearchRoot = 0x8042;

// What is kept of a folder while the store is open: a million items in ten
// thousand folders must not cost memory per item, so its items are counted
// here and listed by its contents table in the file (ForEachItem).
struct PstFolder {
  uint32_t nid = 0;
  uint32_t parent = 0;
  uint32_t items = 0;
  bool hidden = false;
  std::string name;            // UTF-8: a short name needs no allocation of its own
  std::string containerClass;  // UTF-8
  std::vector<uint32_t> children;  // in creation order
};

class PstStore {
 public:
  static std::unique_ptr<PstStore> Create(const std::string& path, const std::wstring& name,
                                          const std::wstring& ipmRootName, const std::wstring& password);
  static std::unique_ptr<PstStore> Open(const std::string& path);

  const std::string& RecordKey() const { return recordKey_; }
  const std::wstring& Name() const { return name_; }
  // The password check value the format keeps (0: none).
  uint32_t PasswordCrc() const { return passwordCrc_; }
  uint64_t FileSize() const { return file_->FileSize(); }

  // Folder node ids; nullptr for one that is not a folder of the store.
  const PstFolder* Folder(uint32_t nid) const;
  uint32_t CreateFolder(uint32_t parent, const std::wstring& name, const std::wstring& containerClass);
  // A folder's messages from position `offset` on, in creation order, until
  // `visit` answers false. Read from its contents table, written first if it lags.
  void ForEachItem(uint32_t folder, size_t offset, const std::function<bool(uint32_t)>& visit);

  // Writes a new message (item 0) or replaces one; answers its node id.
  uint32_t SaveMessage(uint32_t folder, uint32_t item, const MessageContent& content);
  void DeleteMessage(uint32_t item);
  // The folder of a message, 0 when there is none.
  uint32_t MessageFolder(uint32_t item);
  MessageContent LoadMessage(uint32_t item);
  // A message's properties without its recipients and attachments, except for
  // values too big to keep beside many others (HasUncachedProp). The last few
  // messages asked for are kept; the reference holds until the next call.
  const PropMap& MessageProps(uint32_t item);
  bool HasUncachedProp(uint32_t item, uint16_t id);

  // Named properties: a property set GUID (16 bytes as stored) and a name.
  uint16_t NamedPropId(const std::string& guid, const std::wstring& name, bool create);
  bool NamedPropName(uint16_t propId, std::string& guid, std::wstring& name) const;

  // Makes every change so far part of the file, and with `sync` durable. The
  // counts of folders that only got or lost messages are brought up to date
  // when `tables` is set; contents tables, new folders and their parents'
  // tables are written at once. A sync in the `background` goes on while the
  // caller does: the commit is durable once it is done.
  void Commit(bool sync, bool tables, bool background = false);
  // Commits with the tables, durably, and gives back the free space at the end of the file.
  void Close();

 private:
  explicit PstStore(std::unique_ptr<NdbFile> file) : file_(std::move(file)) {}
  std::string EntryId(uint32_t nid) const;
  void WriteStoreNode();
  void WriteNameMap();
  void WriteFolder(const PstFolder& folder);
  void WriteFolderNode(const PstFolder& folder);
  // Adds the rows of children made since the table was written and sets the
  // counts of `changed` children in their rows.
  void WriteHierarchy(const PstFolder& folder, const std::vector<uint32_t>& changed);
  TableRowData HierarchyRow(uint32_t child) const;
  void WriteContents(const PstFolder& folder);
  std::unique_ptr<AppendTable> RebuildContents(const PstFolder& folder, const std::vector<TableRowData>& pending,
                                               bool fromNodes);
  void KeepTableOpen(uint32_t folder);
  void KeepHierarchyOpen(uint32_t folder);
  TableRowData ContentsRow(uint32_t item, const PropMap& props);
  void WriteTemplates();
  void Load();

  struct Named {
    std::string guid;
    std::wstring name;
  };

  std::unique_ptr<NdbFile> file_;
  std::string recordKey_;
  std::wstring name_;
  uint32_t passwordCrc_ = 0;
  std::map<uint32_t, PstFolder> folders_;
  struct CachedProps {
    PropMap props;
    std::vector<uint16_t> uncached;
    size_t bytes = 0;  // of props, in memory
  };
  std::map<uint32_t, CachedProps> propCache_;  // a few messages' properties, see MessageProps
  size_t propCacheBytes_ = 0;
  void ForgetProps(uint32_t item);
  std::set<uint32_t> dirtyFolders_;  // created: node and tables to write
  std::set<uint32_t> staleFolders_;  // got or lost messages: the contents table lags
  std::set<uint32_t> countsStale_;   // the counts in its node and its parent's table lag
  // Contents tables that grow at their end, the rows of saves not in them yet,
  // and folders whose table must be written whole.
  std::map<uint32_t, std::unique_ptr<AppendTable>> contents_;  // the open ones, see KeepTableOpen
  static constexpr size_t kOpenTables = 8;
  std::deque<uint32_t> recentTables_;  // folders of contents_, the last written at the back
  // Hierarchy tables the same way: they grow at their end, and a child's
  // counts are set in its row where it lies.
  std::map<uint32_t, std::unique_ptr<AppendTable>> hierarchy_;
  std::deque<uint32_t> recentHierarchy_;
  std::map<uint32_t, std::vector<TableRowData>> pendingRows_;
  std::set<uint32_t> resetContents_;
  std::set<uint32_t> repairContents_;  // tables found lagging at open: rebuilt from the node tree
  std::map<uint16_t, Named> named_;
  bool namedDirty_ = false;
};

}  // namespace mapi::pst
