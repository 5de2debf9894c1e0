#pragma once
// A store kept in an SQLite file: the mailboxes, archives and public folders of
// the home's local servers, and the ANSI personal-folders stores. Every member
// takes the store's one lock around its connection.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapi/Sqlite.h"
#include "mapi/StoreBackend.h"
#include "mapi/sqlite/WalCheckpointer.h"

namespace mapi::sqlite {

class SqliteStore : public StoreBackend {
 public:
  // The store file at path: opened when `exists`, else made from `create`.
  // Throws MapiError: MAPI_E_CORRUPT_STORE for a file that is not a store.
  static std::unique_ptr<SqliteStore> Open(const std::wstring& path, const StoreCreateInfo* create, bool exists);

  ~SqliteStore() override;
  std::string Uid() const override { return uid_; }
  std::wstring Name() const override;
  int32_t Kind() const override;
  std::wstring PasswordHash() const override;
  bool CheckPassword(const std::wstring& password) const override;
  uint64_t SizeBytes() override;
  bool InPlace() const override;
  void Retire(const std::wstring& why) override;

  FolderInfo GetFolder(int64_t folderId) override;
  FolderInfo RootFolder() override;
  FolderInfo IpmRootFolder() override;
  FolderInfo Inbox() override;
  int64_t SubfolderCount(int64_t parentId) override;
  FolderInfo SubfolderAt(int64_t parentId, int64_t position) override;
  FolderInfo CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) override;

  int64_t ItemCount(int64_t folderId) override;
  bool CommitWaitsForDisk() const override { return !writesAhead_; }
  void StageSave(SaveRequest& save) const override;
  void CommitSaves(const std::vector<SaveRequest*>& batch, uint64_t cap) override;
  void DeleteMessage(int64_t itemId) override;
  MessageContent LoadMessage(int64_t itemId) override;

  uint16_t NamedPropId(const std::wstring& set, const std::wstring& name, bool create) override;
  bool NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) override;

  std::vector<TableRow> TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                  const std::vector<uint32_t>& columns, int64_t offset, int64_t count) override;
  int64_t CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                       int64_t limit) override;

 private:
  explicit SqliteStore(std::wstring path) : path_(std::move(path)) {}
  void OpenFile(const StoreCreateInfo* create, bool exists);
  void RetireLocked(const std::wstring& why);
  static int OnWalCommit(void* self, sqlite3* db, const char* name, int frames);
  void CreateSchema(const StoreCreateInfo& info);
  void LoadInfo();
  FolderInfo ReadFolder(int64_t id);
  // read(connection) on the reading connection when the store has one, else on the store's own.
  template <typename Read>
  auto ReadFolders(Read read);
  static FolderInfo ReadFolderOn(SqliteDb& db, int64_t id);
  FolderInfo FolderByRole(int32_t role);
  int64_t InsertFolder(int64_t parentId, const std::wstring& name, const std::wstring& cls, int32_t role);
  void InsertProps(int64_t itemId, const SaveRequest& save);
  // packed: the item's packed value, read by the first column that needs it.
  std::optional<PropValue> ItemColumn(const StoreFile& owner, SqliteStatement& readProp, int64_t folderId,
                                      int64_t itemId, uint32_t tag, std::optional<std::string>& packed);
  uint64_t SizeBytesLocked();
  int64_t SaveOne(const SaveRequest& save);
  // Throws when the save's folder is gone or the save would pass the cap.
  void CheckSave(const SaveRequest& save, uint64_t cap);
  // Commits every save of the batch in one transaction; false, with nothing
  // committed, when one of them fails.
  bool CommitTogether(const std::vector<SaveRequest*>& batch, uint64_t cap);

  mutable std::mutex lock_;
  std::wstring path_;
  SqliteDb db_;
  std::string uid_;
  std::wstring name_;
  int32_t kind_ = 0;
  bool writesAhead_ = false;  // a write-ahead log: a commit costs no sync; fixed once open
  bool packs_ = false;  // the file has the table of packed properties; fixed once open
  std::wstring passwordHash_;
  uint64_t device_ = 0;  // the file that the connection has open
  uint64_t inode_ = 0;
  // Declared after the connection: they end first.
  std::unique_ptr<WalCheckpointer> checkpointer_;
  std::mutex readLock_;
  SqliteDb readDb_;  // a store with a write-ahead log reads its folders here
  bool readRetired_ = false;  // with readLock_
  int checkpointAskedAt_ = 0;  // log pages when the last checkpoint was asked for; with lock_
};

}  // namespace mapi::sqlite
