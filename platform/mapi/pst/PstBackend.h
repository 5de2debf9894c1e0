#pragma once
// The store interface over a personal-folders file in the Unicode format: the
// store's lock around the file, and saves refused once the file was deleted or
// replaced behind it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mapi/StoreBackend.h"
#include "mapi/pst/PstStoreFile.h"

namespace mapi::pst {

class PstBackend : public StoreBackend {
 public:
  // True when the file at path starts as a personal-folders file does.
  static bool IsPstFile(const std::wstring& path) { return PstStoreFile::IsPstFile(path); }
  // The file at path when `exists`, else a new one made from `create`. Throws MapiError.
  static std::unique_ptr<PstBackend> Open(const std::wstring& path, const StoreCreateInfo* create, bool exists);

  // Fixed when the file is made; entry IDs are built under the lock, from inside table reads.
  std::string Uid() const override { return uid_; }
  std::wstring Name() const override;
  int32_t Kind() const override { return kStoreKindPstUnicode; }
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
  PstBackend(std::wstring path, std::unique_ptr<PstStoreFile> file);

  mutable std::mutex lock_;
  std::wstring path_;
  std::unique_ptr<PstStoreFile> file_;
  const std::string uid_;
  std::wstring retired_;  // why saves into the file are refused
  uint64_t device_ = 0;   // the file that was opened
  uint64_t inode_ = 0;
  // What GetFolder answered, under a lock of its own: threads that open a
  // folder's items ask for it with every item they read, and must not wait
  // for the commit under way. Only a new folder changes what it answers.
  mutable std::mutex infoLock_;
  std::map<int64_t, FolderInfo> folderInfo_;
};

}  // namespace mapi::pst
