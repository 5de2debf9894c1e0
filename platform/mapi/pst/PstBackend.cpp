/*
 * Passes store calls on to one PstStoreFile while lock_ is held, so that those calls run in the
 * file one at a time. GetFolder looks first in a cache with its own lock; where both locks are
 * held, lock_ is taken before infoLock_, and new code must keep that order. Saves arrive as a
 * batch, and the outcome of each is left in its request rather than thrown.
 */
#include "mapi/pst/PstBackend.h"

#include "mapi/MapiError.h"

namespace mapi::pst {

// uid_ is read through file_ because the parameter is empty after the move; this needs file_ to
// stay declared before uid_ in the class.
PstBackend::PstBackend(std::wstring path, std::unique_ptr<PstStoreFile> file)
    : path_(std::move(path)), file_(std::move(file)), uid_(file_->Uid()) {
  // Taken once the file surely exists, since a new one has no identity before it is made; InPlace
  // compares with these numbers.
  FileIdentity(path_, device_, inode_);
}

std::unique_ptr<PstBackend> PstBackend::Open(const std::wstring& path, const StoreCreateInfo* create, bool exists) {
  // `create` is followed only when the file does not exist, and must not be null then.
  auto file = exists ? PstStoreFile::Open(path) : PstStoreFile::Create(path, *create);
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<PstBackend>(new PstBackend(path, std::move(file)));
}

std::wstring PstBackend::Name() const {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->Name();
}

bool PstBackend::CheckPassword(const std::wstring& password) const {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->CheckPassword(password);
}

uint64_t PstBackend::SizeBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->SizeBytes();
}

// Takes no lock: CommitSaves calls this with lock_ held, and locking a std::mutex again from the
// same thread is undefined. The fields read here are set in the constructor and not changed after.
bool PstBackend::InPlace() const {
  uint64_t device = 0, inode = 0;
  return FileIdentity(path_, device, inode) && device == device_ && inode == inode_;
}

void PstBackend::Retire(const std::wstring& why) {
  std::lock_guard<std::mutex> guard(lock_);
  retired_ = why;
}

FolderInfo PstBackend::GetFolder(int64_t folderId) {
  {
    // Let go before lock_ is taken, so a folder already known is answered even while a commit
    // runs.
    std::lock_guard<std::mutex> cache(infoLock_);
    if (auto it = folderInfo_.find(folderId); it != folderInfo_.end()) return it->second;
  }
  std::lock_guard<std::mutex> guard(lock_);
  FolderInfo info = file_->GetFolder(folderId);
  // Stored with lock_ still held: CreateFolder cannot clear the cache between the read and this
  // store, which would leave an outdated answer in it.
  std::lock_guard<std::mutex> cache(infoLock_);
  folderInfo_[folderId] = info;
  return info;
}

FolderInfo PstBackend::RootFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->RootFolder();
}

FolderInfo PstBackend::IpmRootFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->IpmRootFolder();
}

FolderInfo PstBackend::Inbox() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->Inbox();
}

int64_t PstBackend::SubfolderCount(int64_t parentId) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->SubfolderCount(parentId);
}

FolderInfo PstBackend::SubfolderAt(int64_t parentId, int64_t position) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->SubfolderAt(parentId, position);
}

FolderInfo PstBackend::CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) {
  std::lock_guard<std::mutex> guard(lock_);
  FolderInfo info = file_->CreateFolder(parentId, name, containerClass);
  // A new folder may take the Inbox's place from another.
  std::lock_guard<std::mutex> cache(infoLock_);
  folderInfo_.clear();
  return info;
}

int64_t PstBackend::ItemCount(int64_t folderId) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->ItemCount(folderId);
}

// A reason once set in retired_ stays, so later batches are refused even if the file comes back to
// its path.
void PstBackend::CommitSaves(const std::vector<SaveRequest*>& batch, uint64_t cap) {
  const std::wstring op = L"Message.Save";
  std::lock_guard<std::mutex> guard(lock_);
  // Saves into a file that is no longer at its path would be lost when the store closes.
  if (retired_.empty() && !InPlace())
    retired_ = L"the store file \"" + path_ + L"\" was deleted or replaced while it was open";
  if (!retired_.empty()) {
    for (SaveRequest* save : batch)
      save->error = std::make_exception_ptr(MapiError(op, MAPI_E_INVALID_OBJECT, retired_));
    return;
  }
  // Each save is written on its own; the batch becomes part of the file with one sync.
  for (SaveRequest* save : batch) {
    // A save that throws keeps its own error, and the rest of the batch goes on.
    try {
      save->result = file_->SaveMessage(save->folderId, save->itemId, *save->content, cap);
    } catch (...) {
      save->error = std::current_exception();
    }
  }
  // When the flush fails, saves that had gone well get its error too, though their result is
  // already filled in: callers must look at error before result. Earlier errors are kept.
  try {
    file_->Flush();
  } catch (...) {
    for (SaveRequest* save : batch)
      if (!save->error) save->error = std::current_exception();
  }
}

void PstBackend::DeleteMessage(int64_t itemId) {
  std::lock_guard<std::mutex> guard(lock_);
  file_->DeleteMessage(itemId);
}

MessageContent PstBackend::LoadMessage(int64_t itemId) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->LoadMessage(itemId);
}

uint16_t PstBackend::NamedPropId(const std::wstring& set, const std::wstring& name, bool create) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->NamedPropId(set, name, create);
}

bool PstBackend::NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->NamedPropName(propId, guid, name);
}

std::vector<TableRow> PstBackend::TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                            const std::vector<uint32_t>& columns, int64_t offset, int64_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->TableRows(owner, kind, folderId, columns, offset, count);
}

int64_t PstBackend::CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                                 int64_t limit) {
  std::lock_guard<std::mutex> guard(lock_);
  return file_->CountMatches(folderId, equals, limit);
}

}  // namespace mapi::pst
