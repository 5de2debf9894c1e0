#pragma once
// One mail store kept in an SQLite file: folders, messages with tagged
// properties, recipients and attachments, and the store's named properties.
// Free-threaded: every member takes the store's one lock around its connection.
// A path has at most one live StoreFile in the process; Open shares it, and a
// store whose file was deleted or replaced is closed before its path opens anew.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mapi/msgfile/Property.h"
#include "mapi/Sqlite.h"

namespace mapi {
namespace pst {
class PstStoreFile;
}

// Store kinds as the library reports them.
constexpr int32_t kStoreKindPstAnsi = 1;
constexpr int32_t kStoreKindPstUnicode = 2;
constexpr int32_t kStoreKindMailbox = 3;
constexpr int32_t kStoreKindOtherMailbox = 4;
constexpr int32_t kStoreKindPublicFolders = 5;

// Special folders.
constexpr int32_t kFolderRoleNormal = 0;
constexpr int32_t kFolderRoleRoot = 1;
constexpr int32_t kFolderRoleIpmRoot = 2;
constexpr int32_t kFolderRoleInbox = 3;

struct FolderInfo {
  int64_t id = 0;
  int64_t parentId = 0;  // 0 for the root
  std::wstring name;
  std::wstring containerClass;
  bool hidden = false;
  int32_t role = kFolderRoleNormal;
};

// What a new store file starts with.
struct StoreCreateInfo {
  std::wstring name;
  int32_t kind = kStoreKindPstUnicode;
  std::wstring passwordHash;                          // empty: no password
  std::wstring password;                              // a PST file keeps its own check value of it
  std::wstring ipmRootName = L"Top of Personal Folders";
  bool withInbox = false;                             // else made on first need
};

enum class TableKind { Contents, Hierarchy };

// A table row: one value per asked column, none where the row lacks it.
using TableRow = std::vector<std::optional<PropValue>>;

class StoreFile {
 public:
  // Opens the store file at path. When it does not exist and `create` is given,
  // it is created; `created` (if given) tells which happened. Throws MapiError:
  // MAPI_E_NOT_FOUND for a missing file without `create`, MAPI_E_CORRUPT_STORE
  // for a file that is not a store.
  static std::shared_ptr<StoreFile> Open(const std::wstring& path, const StoreCreateInfo* create,
                                         bool* created = nullptr);
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  const std::wstring& Path() const { return path_; }
  std::wstring Name() const;
  int32_t Kind() const;
  std::wstring PasswordHash() const;
  // Whether password opens the store (a store without a password takes any).
  bool CheckPassword(const std::wstring& password) const;
  // Save fails with MAPI_E_STORE_FULL when the file would grow past the cap (0: none).
  void SetCapBytes(uint64_t cap);
  uint64_t CapBytes() const;
  // The size of the file as its pages count it.
  uint64_t SizeBytes();

  // Entry IDs: binary, unique in the store, naming the store and the object.
  std::string FolderEntryId(int64_t folderId) const;
  std::string MessageEntryId(int64_t itemId) const;
  // The folder of an entry ID of this store; MAPI_E_INVALID_ENTRYID for a malformed
  // one or one of another store, MAPI_E_NOT_FOUND for a folder that is gone.
  FolderInfo FolderFromEntryId(const std::string& entryId);

  FolderInfo RootFolder();
  FolderInfo IpmRootFolder();
  // The Inbox below the IPM root, made when the store has none yet;
  // MAPI_E_NOT_FOUND in a public-folder store.
  FolderInfo Inbox();
  FolderInfo GetFolder(int64_t folderId);
  int64_t SubfolderCount(int64_t parentId);
  // The sub-folder at a 1-based position in creation order; MAPI_E_NOT_FOUND past the end.
  FolderInfo SubfolderAt(int64_t parentId, int64_t position);
  // A new sub-folder; MAPI_E_COLLISION when a sibling has the name (letter case aside).
  FolderInfo CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass);

  int64_t ItemCount(int64_t folderId);
  // Stores a new message (itemId 0) or replaces a saved one; answers its id.
  // MAPI_E_STORE_FULL when the cap would be passed.
  int64_t SaveMessage(int64_t folderId, int64_t itemId, const MessageContent& content);
  // Removes a saved message; a message that is gone already is not an error.
  void DeleteMessage(int64_t itemId);
  MessageContent LoadMessage(int64_t itemId);

  // The property id (0x8000 and up) of a named property of a property set
  // ("{00062008-0000-0000-C000-000000000046}", letter case free); made when missing
  // and `create` is true, else 0 when missing. MAPI_E_INVALID_PARAMETER for a
  // malformed set or an empty name.
  uint16_t NamedPropId(const std::wstring& guid, const std::wstring& name, bool create);
  // The property set and name of a named property id; false when the store has none.
  bool NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name);

  int64_t TableRowCount(TableKind kind, int64_t folderId);
  // Up to `count` rows from the zero-based position `offset`, in creation order.
  std::vector<TableRow> TableRows(TableKind kind, int64_t folderId, const std::vector<uint32_t>& columns,
                                  int64_t offset, int64_t count);
  // How many messages of the folder have every given property equal to its text
  // (exact comparison), counting at most `limit` (< 0: no limit).
  int64_t CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                       int64_t limit);
  // A hierarchy-table cell of a folder with so many sub-folders and messages.
  std::optional<PropValue> FolderColumnOf(const FolderInfo& folder, int64_t subfolders, int64_t items,
                                          uint32_t tag) const;

 private:
  explicit StoreFile(std::wstring path);
  // Whether the path still names the file that the connection has open.
  bool FileInPlace() const;
  // Closes the connection for good; later calls fail with MAPI_E_INVALID_OBJECT.
  void Retire();
  void RetireLocked();
  void OpenFile(const StoreCreateInfo* create, bool exists);
  void CreateSchema(const StoreCreateInfo& info);
  void LoadInfo();
  FolderInfo ReadFolder(int64_t id);
  FolderInfo FolderByRole(int32_t role);
  int64_t InsertFolder(int64_t parentId, const std::wstring& name, const std::wstring& cls, int32_t role);
  void InsertProps(int64_t itemId, int part, int64_t num, const PropMap& props);
  std::optional<PropValue> ItemColumn(SqliteStatement& readProp, int64_t folderId, int64_t itemId, uint32_t tag);
  uint64_t SizeBytesLocked();

  // Saves that wait for the next commit; whoever finds no commit running
  // commits every waiting save in one transaction.
  struct PendingSave {
    int64_t folderId = 0;
    int64_t itemId = 0;
    const MessageContent* content = nullptr;
    int64_t result = 0;
    std::exception_ptr error;
    bool done = false;
    std::thread::id thread;
    std::condition_variable wake;  // with queueLock_: done, or the commit is its turn
  };
  void CommitSaves(const std::vector<PendingSave*>& batch);
  int64_t SaveOne(const PendingSave& save);

  mutable std::mutex lock_;
  std::mutex queueLock_;
  std::vector<PendingSave*> queue_;
  bool committing_ = false;
  // Threads of the last batch that have not come back with another save
  // since, with the moment they were let go.
  std::unordered_map<std::thread::id, std::chrono::steady_clock::time_point> released_;
  std::condition_variable rejoined_;  // only the committer waits on it
  std::chrono::steady_clock::duration lastCommitTime_{};
  // How long a released thread takes to come back, on average; max until one did.
  std::chrono::steady_clock::duration rejoinTime_ = std::chrono::steady_clock::duration::max();
  void NoteRejoin(std::chrono::steady_clock::duration away);
  // Named property ids met so far, so that asking again needs no turn at the file.
  std::mutex namedLock_;
  std::map<std::pair<std::wstring, std::wstring>, uint16_t> namedIds_;
  std::wstring path_;
  SqliteDb db_;
  // A PST store in the Unicode format is a personal-folders file; every member hands over to it.
  std::unique_ptr<pst::PstStoreFile> pst_;
  std::wstring pstRetired_;  // why saves into the PST file are refused, under lock_
  std::string uid_;
  std::wstring name_;
  int32_t kind_ = 0;
  std::wstring passwordHash_;
  uint64_t cap_ = 0;
  uint64_t device_ = 0;  // the file that the connection has open
  uint64_t inode_ = 0;
};

// Normalises a property-set GUID text to "{XXXXXXXX-XXXX-...}" upper case; false when malformed.
bool NormaliseGuidText(const std::wstring& text, std::wstring& out);

}  // namespace mapi
