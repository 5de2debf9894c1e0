#pragma once
// What a mail store does, whatever holds it: folders, saves, loads, named
// properties, tables, counts and size. One implementation per kind of store
// (an SQLite file, a personal-folders file, an account on a mail server);
// StoreFile holds one and keeps what they share. A backend guards its own
// state: StoreFile calls it from many threads at once.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapi/msgfile/Property.h"

namespace mapi {

class StoreFile;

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

// What a backend prepares of a save on the saving thread (its own type).
struct StagedSave {
  virtual ~StagedSave() = default;
};

// One save of a batch that a backend commits: the new message (itemId 0) or the
// replaced one, answered with its id or the error that refused it.
struct SaveRequest {
  int64_t folderId = 0;
  int64_t itemId = 0;
  const MessageContent* content = nullptr;
  std::unique_ptr<StagedSave> staged;  // from StageSave, if the backend stages
  int64_t result = 0;
  std::exception_ptr error;
};

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;

  // 16 bytes naming the store in its entry IDs.
  virtual std::string Uid() const = 0;
  virtual std::wstring Name() const = 0;
  virtual int32_t Kind() const = 0;
  virtual std::wstring PasswordHash() const { return {}; }
  virtual bool CheckPassword(const std::wstring& password) const = 0;
  virtual uint64_t SizeBytes() = 0;

  // Whether the store is still the one that was opened (a file not deleted or
  // replaced behind it). After Retire every call fails with the reason.
  virtual bool InPlace() const { return true; }
  virtual void Retire(const std::wstring& why) = 0;

  // Entry IDs: binary, unique in the store, naming the store and the object.
  virtual std::string FolderEntryId(int64_t folderId) const;
  virtual std::string MessageEntryId(int64_t itemId) const;
  // The folder id that a folder entry ID of this store names; MAPI_E_INVALID_ENTRYID otherwise.
  virtual int64_t FolderIdOfEntryId(const std::string& entryId) const;

  virtual FolderInfo GetFolder(int64_t folderId) = 0;
  virtual FolderInfo RootFolder() = 0;
  virtual FolderInfo IpmRootFolder() = 0;
  virtual FolderInfo Inbox() = 0;
  virtual int64_t SubfolderCount(int64_t parentId) = 0;
  virtual FolderInfo SubfolderAt(int64_t parentId, int64_t position) = 0;
  virtual FolderInfo CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) = 0;

  virtual int64_t ItemCount(int64_t folderId) = 0;
  // Whether saves that arrive together are worth one commit (a store whose
  // commit costs a sync); else each save is committed on its caller's thread.
  virtual bool SharesCommits() const { return true; }
  // Whether a commit waits for the disk: then a commit is worth holding back a
  // moment for saves that are about to come, so that they share its sync.
  virtual bool CommitWaitsForDisk() const { return true; }
  // Prepares on the saving thread, before the save waits for its commit, what
  // needs no turn at the store, so that commits (one at a time) do less. A
  // fault it finds is kept for the commit to raise where it belongs.
  virtual void StageSave(SaveRequest& /*save*/) const {}
  // Commits the saves of a batch; none may pass `cap` bytes (0: no cap) without
  // MAPI_E_STORE_FULL. Each request gets its result or its error.
  virtual void CommitSaves(const std::vector<SaveRequest*>& batch, uint64_t cap) = 0;
  virtual void DeleteMessage(int64_t itemId) = 0;
  virtual MessageContent LoadMessage(int64_t itemId) = 0;

  // `set` is a normalised property-set text; 0 when missing and not `create`.
  virtual uint16_t NamedPropId(const std::wstring& set, const std::wstring& name, bool create) = 0;
  virtual bool NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) = 0;

  virtual std::vector<TableRow> TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                          const std::vector<uint32_t>& columns, int64_t offset, int64_t count) = 0;
  virtual int64_t CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                               int64_t limit) = 0;
};

// The device and inode of the file at path, to tell when it was replaced; false when it is gone.
bool FileIdentity(const std::wstring& path, uint64_t& device, uint64_t& inode);

}  // namespace mapi
