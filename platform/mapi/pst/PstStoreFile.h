#pragma once
// A store kept in a personal-folders file: what StoreFile does for a store,
// over the file's own structures. StoreFile holds one of these for a PST store
// in the Unicode format and hands every call to it; StoreFile's lock is held.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mapi/StoreFile.h"
#include "mapi/pst/PstStore.h"

namespace mapi::pst {

class PstStoreFile {
 public:
  // A new file at path, or the one that is there. Throws MapiError.
  static std::unique_ptr<PstStoreFile> Create(const std::wstring& path, const StoreCreateInfo& info);
  static std::unique_ptr<PstStoreFile> Open(const std::wstring& path);
  // True when the file at path starts as a personal-folders file does.
  static bool IsPstFile(const std::wstring& path);
  ~PstStoreFile();

  const std::string& Uid() const { return store_->RecordKey(); }
  std::wstring Name() const { return store_->Name(); }
  bool CheckPassword(const std::wstring& password) const;
  uint64_t SizeBytes() const { return store_->FileSize(); }

  FolderInfo GetFolder(int64_t folderId) const;
  FolderInfo RootFolder() const { return GetFolder(kNidRootFolder); }
  FolderInfo IpmRootFolder() const { return GetFolder(kNidIpmSubtree); }
  FolderInfo Inbox();
  int64_t SubfolderCount(int64_t parentId) const;
  FolderInfo SubfolderAt(int64_t parentId, int64_t position) const;
  FolderInfo CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass);

  int64_t ItemCount(int64_t folderId) const;
  // One save of a batch: written, not yet part of the file until Flush.
  int64_t SaveMessage(int64_t folderId, int64_t itemId, const MessageContent& content, uint64_t cap);
  void DeleteMessage(int64_t itemId);
  MessageContent LoadMessage(int64_t itemId);
  // Makes what was written part of the file: a killed process loses none of it;
  // the disk is synced at most half a second later (or at close).
  void Flush();

  uint16_t NamedPropId(const std::wstring& normalisedGuid, const std::wstring& name, bool create);
  bool NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) const;

  std::vector<TableRow> TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                  const std::vector<uint32_t>& columns, int64_t offset, int64_t count);
  int64_t CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals, int64_t limit);

 private:
  explicit PstStoreFile(std::unique_ptr<PstStore> store) : store_(std::move(store)) {}
  const PstFolder& Folder(int64_t folderId) const;
  std::vector<uint32_t> Children(const PstFolder& folder) const;
  std::vector<TableRow> ReadTableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                      const std::vector<uint32_t>& columns, int64_t offset, int64_t count);
  int64_t CountMatchesIn(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals, int64_t limit);
  std::optional<PropValue> ItemColumn(const StoreFile& owner, uint32_t folder, uint32_t item, uint32_t tag);

  std::unique_ptr<PstStore> store_;
  // Hashes of the folded names of a parent's subfolders, gathered at its first
  // new one: a parent of ten thousand folders takes a new name without
  // visiting them all. Only a hash that matches sends it to the names.
  std::map<uint32_t, std::unordered_set<size_t>> childNames_;
  std::chrono::steady_clock::time_point synced_ = std::chrono::steady_clock::now();
};

}  // namespace mapi::pst
