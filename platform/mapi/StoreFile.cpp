/*
 * Gives each open store one shared StoreFile per process and passes its calls to the backend that
 * holds the data. Open and OpenWith find or add stores in a registry of weak pointers under one
 * lock. On top of the backend it adds argument checks, a cache of named-property ids and the
 * grouping of saves: threads in SaveMessage queue their saves, one of them commits the whole
 * queue, and the others sleep until theirs is done. The queue lock is not held during a commit, so
 * new saves can gather for the next one. The default entry-ID format of all backends is also built
 * and checked here.
 */
#include "mapi/StoreFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "mapi/MapiError.h"
#include "mapi/pst/PstBackend.h"
#include "mapi/sqlite/SqliteStore.h"
#include "win/Guid.h"
#include "win/Text.h"

namespace mapi {
namespace {

constexpr uint32_t kEntryFolder = 1;
constexpr uint32_t kEntryMessage = 2;
// Four zero bytes, the store's 16-byte uid, a 4-byte type and an 8-byte id make 32 bytes. The type
// thus starts at 20 and the id at 24, the offsets that FolderIdOfEntryId reads.
constexpr size_t kEntryIdSize = 4 + 16 + 4 + 8;

std::mutex g_registryLock;
// Callers must hold g_registryLock. The map is never destroyed, so a use late in process exit
// still finds it. Weak pointers let a store close when its last user drops it.
std::map<std::wstring, std::weak_ptr<StoreFile>>& Registry() {
  static auto* registry = new std::map<std::wstring, std::weak_ptr<StoreFile>>();
  return *registry;
}

// Brings different spellings of a path to one key, so /a/../b/x and /b/x find the same store when
// /a is a plain directory. The weak form also accepts a file that does not exist yet, as when a
// store is created.
std::wstring RegistryKey(const std::wstring& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(win::ToUtf8(path)), ec);
  return ec ? path : win::FromUtf8(canonical.string());
}

// Lowest byte first, whatever the machine's order: 0x0102 in four bytes becomes 02 01 00 00.
void PutLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// Starts at the highest byte and shifts down to the lowest. The caller must have checked the
// length. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the higher
// bits.
uint64_t GetLE(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(in[at + size_t(i)]);
  return v;
}

std::string EntryId(const std::string& uid, uint32_t type, int64_t id) {
  std::string out(4, '\0');
  out += uid;
  PutLE(out, type, 4);
  PutLE(out, uint64_t(id), 8);
  return out;
}

}  // namespace

bool FileIdentity(const std::wstring& path, uint64_t& device, uint64_t& inode) {
  struct stat st {};
  if (::stat(win::ToUtf8(path).c_str(), &st) != 0) return false;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return true;
}

std::string StoreBackend::FolderEntryId(int64_t folderId) const { return EntryId(Uid(), kEntryFolder, folderId); }

std::string StoreBackend::MessageEntryId(int64_t itemId) const { return EntryId(Uid(), kEntryMessage, itemId); }

int64_t StoreBackend::FolderIdOfEntryId(const std::string& entryId) const {
  // The size is tested first, since the tests after it read at fixed offsets. An entry ID of
  // another store or of a message is refused; whether the folder still exists is not looked at
  // here.
  if (entryId.size() != kEntryIdSize || entryId.compare(0, 4, std::string(4, '\0')) != 0 ||
      entryId.compare(4, 16, Uid()) != 0 || GetLE(entryId, 20, 4) != kEntryFolder)
    throw MapiError(L"Store.GetFolderFromID", MAPI_E_INVALID_ENTRYID);
  return int64_t(GetLE(entryId, 24, 8));
}

bool NormaliseGuidText(const std::wstring& text, std::wstring& out) {
  std::wstring t = win::Trim(text);
  // 36 characters is a GUID without its braces. Parsing and writing it again gives one spelling
  // for equal GUIDs, so the result can serve as a lookup key. On failure out is left as it was.
  if (t.size() == 36) t = L"{" + t + L"}";
  win::Guid guid;
  if (!win::GuidFromText(t, guid)) return false;
  out = win::GuidToText(guid);
  return true;
}

StoreFile::StoreFile(std::wstring path, std::unique_ptr<StoreBackend> backend)
    : path_(std::move(path)), backend_(std::move(backend)) {}

StoreFile::~StoreFile() = default;

std::shared_ptr<StoreFile> StoreFile::Open(const std::wstring& path, const StoreCreateInfo* create,
                                           bool* created) {
  std::wstring key = RegistryKey(path);
  // Held until the store is registered, so two threads opening the same path cannot both create
  // the file or open it twice.
  std::lock_guard<std::mutex> guard(g_registryLock);
  auto& registry = Registry();
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = registry.find(key); it != registry.end()) {
    // An entry may expire after the sweep above, when another thread drops the last reference; the
    // lock then yields null and the store is opened afresh.
    if (auto open = it->second.lock()) {
      if (open->backend_->InPlace()) {
        if (created) *created = false;
        return open;
      }
      // The file was deleted or replaced behind the open store. Its connection must go
      // before another one opens at the path: both would use the same journal and log
      // names. A commit under way finishes first; later calls fail with the reason.
      open->backend_->Retire(L"the store file \"" + open->path_ + L"\" was deleted or replaced while it was open");
    }
  }
  std::error_code ec;
  auto native = std::filesystem::path(win::ToUtf8(path));
  const auto status = std::filesystem::status(native, ec);
  bool exists = std::filesystem::exists(status);
  if (!exists && !create) throw MapiError(L"Store.Open", MAPI_E_NOT_FOUND, L"no store file at \"" + path + L"\"");
  // A pipe or device at the path would hold the caller in open or feed it forever.
  if (exists && !std::filesystem::is_regular_file(status))
    throw MapiError(L"Store.Open", MAPI_E_NO_ACCESS, L"\"" + path + L"\" is not a file");
  if (!exists) {
    // Journals left by a store file that is gone would be replayed into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      std::filesystem::remove(std::filesystem::path(native.string() + suffix), ec);
  }
  std::unique_ptr<StoreBackend> backend;
  // An existing file is judged by its content, whatever kind was asked for; a new one by the kind
  // in create. create cannot be null for a new file, as that case has thrown above.
  if (exists ? pst::PstBackend::IsPstFile(path) : create->kind == kStoreKindPstUnicode)
    backend = pst::PstBackend::Open(path, create, exists);
  else
    backend = sqlite::SqliteStore::Open(path, create, exists);
  std::shared_ptr<StoreFile> store(new StoreFile(path, std::move(backend)));
  // Registered only after the backend has opened, so a failed open adds no entry.
  registry[key] = store;
  if (created) *created = !exists;
  return store;
}

// The key is used as given, without path resolution, and also becomes the store's path. make runs
// only when no live store has the key, and runs under the registry lock: it must not call Open or
// OpenWith, which would deadlock on that lock.
std::shared_ptr<StoreFile> StoreFile::OpenWith(const std::wstring& key,
                                               const std::function<std::unique_ptr<StoreBackend>()>& make) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  auto& registry = Registry();
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = registry.find(key); it != registry.end())
    if (auto open = it->second.lock()) return open;
  std::shared_ptr<StoreFile> store(new StoreFile(key, make()));
  registry[key] = store;
  return store;
}

std::wstring StoreFile::Name() const { return backend_->Name(); }

int32_t StoreFile::Kind() const { return backend_->Kind(); }

std::wstring StoreFile::PasswordHash() const { return backend_->PasswordHash(); }

bool StoreFile::CheckPassword(const std::wstring& password) const { return backend_->CheckPassword(password); }

void StoreFile::SetCapBytes(uint64_t cap) { cap_ = cap; }

uint64_t StoreFile::CapBytes() const { return cap_; }

uint64_t StoreFile::SizeBytes() { return backend_->SizeBytes(); }

std::string StoreFile::FolderEntryId(int64_t folderId) const { return backend_->FolderEntryId(folderId); }

std::string StoreFile::MessageEntryId(int64_t itemId) const { return backend_->MessageEntryId(itemId); }

FolderInfo StoreFile::FolderFromEntryId(const std::string& entryId) {
  return backend_->GetFolder(backend_->FolderIdOfEntryId(entryId));
}

FolderInfo StoreFile::RootFolder() { return backend_->RootFolder(); }

FolderInfo StoreFile::IpmRootFolder() { return backend_->IpmRootFolder(); }

FolderInfo StoreFile::Inbox() {
  // Public folders have no Inbox, and asking must not leave one among them.
  if (backend_->Kind() == kStoreKindPublicFolders)
    throw MapiError(L"Store.GetDefaultFolder", MAPI_E_NOT_FOUND, L"a public-folder store has no Inbox");
  return backend_->Inbox();
}

FolderInfo StoreFile::GetFolder(int64_t folderId) { return backend_->GetFolder(folderId); }

int64_t StoreFile::SubfolderCount(int64_t parentId) { return backend_->SubfolderCount(parentId); }

FolderInfo StoreFile::SubfolderAt(int64_t parentId, int64_t position) {
  return backend_->SubfolderAt(parentId, position);
}

FolderInfo StoreFile::CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) {
  if (name.empty()) throw MapiError(L"Folders.Add", MAPI_E_INVALID_PARAMETER, L"a folder needs a name");
  return backend_->CreateFolder(parentId, name, containerClass);
}

int64_t StoreFile::ItemCount(int64_t folderId) { return backend_->ItemCount(folderId); }

// The request and the pointer to content live in the caller's frame. This is sound because the
// call does not return before the save has been committed or refused. The result is the id the
// backend gave, and a failure is thrown on the thread that asked for the save, even if another
// thread ran the commit.
int64_t StoreFile::SaveMessage(int64_t folderId, int64_t itemId, const MessageContent& content) {
  PendingSave save;
  save.request.folderId = folderId;
  save.request.itemId = itemId;
  save.request.content = &content;
  save.thread = std::this_thread::get_id();
  try {
    // Done before the queue lock is taken, so several threads can stage at the same time.
    backend_->StageSave(save.request);
  } catch (...) {
    save.request.staged.reset();  // the commit does it all then
  }
  if (!backend_->SharesCommits()) {
    CommitSaves({&save.request});
    if (save.request.error) std::rethrow_exception(save.request.error);
    return save.request.result;
  }
  std::unique_lock<std::mutex> queue(queueLock_);
  // released_ holds the threads whose saves the last commit finished for them, with the time it
  // ended. A thread found there has come back with its next save, so its absence is measured; when
  // the last one is back, a committer waiting for them can start at once.
  if (auto it = released_.find(save.thread); it != released_.end()) {
    NoteRejoin(std::chrono::steady_clock::now() - it->second);
    released_.erase(it);
    if (released_.empty()) rejoined_.notify_one();
  }
  queue_.push_back(&save);
  // Every commit costs the disk a few writes; saves that arrive while one runs share the next.
  while (!save.done) {
    if (committing_) {
      save.wake.wait(queue);
      continue;
    }
    // Set before the wait below lets go of the lock, so that threads arriving meanwhile queue up
    // instead of starting a second commit.
    committing_ = true;
    // When the threads of the last commit come back with their next saves
    // sooner than a commit takes, waiting for them (at most that long) keeps
    // the batches whole; when they come back later, waiting only delays. A
    // commit that does not wait for the disk gains nothing from whole batches:
    // the saves queued meanwhile go at once.
    if (backend_->CommitWaitsForDisk() && rejoinTime_ < lastCommitTime_)
      rejoined_.wait_for(queue, lastCommitTime_, [&] { return released_.empty(); });
    std::vector<PendingSave*> batch;
    // Taken after the wait, so saves that came in during it are included. The swap leaves an empty
    // queue for those that arrive while this batch commits.
    batch.swap(queue_);
    queue.unlock();
    std::vector<SaveRequest*> requests;
    for (PendingSave* pending : batch) requests.push_back(&pending->request);
    auto start = std::chrono::steady_clock::now();
    CommitSaves(requests);
    auto now = std::chrono::steady_clock::now();
    queue.lock();
    // Limits how long the next committer may wait for returning threads: after a commit of 80 ms
    // it still waits 5 ms at most.
    lastCommitTime_ = std::min<std::chrono::steady_clock::duration>(now - start, std::chrono::milliseconds(5));
    // A thread still away since the commit before counts as away at least this long.
    for (const auto& [id, since] : released_) NoteRejoin(now - since);
    // Threads that have not come back are forgotten, so one that has stopped saving cannot hold up
    // more than one round. The loop below then records the threads of this batch.
    released_.clear();
    // Under the queue lock, where waiters look: a waiter's save lives on its
    // stack and may be gone once the lock is let go.
    for (PendingSave* done : batch) {
      done->done = true;
      if (done != &save) {
        released_[done->thread] = now;
        done->wake.notify_one();
      }
    }
    // Cleared in the same hold of the lock that marks the saves done, so a woken thread sees both
    // changes together.
    committing_ = false;
    // Only the first save still waiting is woken, to commit the next batch.
    if (!queue_.empty()) queue_.front()->wake.notify_one();
  }
  if (save.request.error) std::rethrow_exception(save.request.error);
  return save.request.result;
}

// Keeps a running average in which the newest absence counts for a quarter: 4 ms followed by 8 ms
// gives (12 + 8) / 4 = 5 ms. The maximum duration means nothing was measured yet; it is replaced
// outright, as multiplying it would overflow. Callers hold the queue lock.
void StoreFile::NoteRejoin(std::chrono::steady_clock::duration away) {
  rejoinTime_ = rejoinTime_ == std::chrono::steady_clock::duration::max() ? away : (rejoinTime_ * 3 + away) / 4;
}

// Lets no exception out. If the backend throws for the whole batch, each request without an error
// of its own gets that exception. SaveMessage relies on this: an exception escaping there would
// leave committing_ set and the queued threads asleep.
void StoreFile::CommitSaves(const std::vector<SaveRequest*>& batch) {
  try {
    backend_->CommitSaves(batch, cap_);
  } catch (...) {
    for (SaveRequest* save : batch)
      if (!save->error) save->error = std::current_exception();
  }
}

void StoreFile::DeleteMessage(int64_t itemId) { backend_->DeleteMessage(itemId); }

MessageContent StoreFile::LoadMessage(int64_t itemId) { return backend_->LoadMessage(itemId); }

uint16_t StoreFile::NamedPropId(const std::wstring& guid, const std::wstring& name, bool create) {
  const std::wstring op = L"Message.GetIDsFromNames";
  std::wstring set;
  if (!NormaliseGuidText(guid, set)) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"malformed property set");
  if (name.empty()) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a named property needs a name");
  // The key uses the normalised set, so a GUID with or without braces finds the same entry. The
  // name is compared exactly, including case.
  auto key = std::make_pair(set, name);
  {
    std::lock_guard<std::mutex> cache(namedLock_);
    if (auto it = namedIds_.find(key); it != namedIds_.end()) return it->second;
  }
  // Called without the cache lock, so a slow backend does not hold up lookups of ids already
  // known. Two threads may both ask for the same name, and each stores the answer it gets.
  uint16_t id = backend_->NamedPropId(set, name, create);
  // An id of 0 is not cached, because a later call with create may still add the name.
  if (id) {
    std::lock_guard<std::mutex> cache(namedLock_);
    namedIds_[key] = id;
  }
  return id;
}

bool StoreFile::NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) {
  return backend_->NamedPropName(propId, guid, name);
}

int64_t StoreFile::TableRowCount(TableKind kind, int64_t folderId) {
  return kind == TableKind::Contents ? ItemCount(folderId) : SubfolderCount(folderId);
}

std::vector<TableRow> StoreFile::TableRows(TableKind kind, int64_t folderId, const std::vector<uint32_t>& columns,
                                           int64_t offset, int64_t count) {
  return backend_->TableRows(*this, kind, folderId, columns, offset, count);
}

int64_t StoreFile::CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                                int64_t limit) {
  return backend_->CountMatches(folderId, equals, limit);
}

// Builds the value in the property's usual type, then converts it to the type in the asked tag. An
// empty result means the row lacks the column: the property is not one of these, or the conversion
// failed.
std::optional<PropValue> StoreFile::FolderColumnOf(const FolderInfo& folder, int64_t subfolders, int64_t items,
                                                   uint32_t tag) const {
  PropValue stored;
  // Chosen by id alone, so a tag that asks for the name in another string type reaches the same
  // case and is left to the conversion below.
  switch (TagId(tag)) {
    case TagId(PR_ENTRYID): case TagId(PR_LONGTERM_ENTRYID_FROM_TABLE):
      stored = PropValue::Binary(PR_ENTRYID, FolderEntryId(folder.id));
      break;
    case TagId(PR_PARENT_ENTRYID):
      stored = PropValue::Binary(PR_PARENT_ENTRYID, FolderEntryId(folder.parentId));
      break;
    case TagId(PR_DISPLAY_NAME): stored = PropValue::Text(PR_DISPLAY_NAME, folder.name); break;
    case TagId(PR_CONTAINER_CLASS):
      // A folder without a class lacks the column instead of showing an empty text.
      if (folder.containerClass.empty()) return std::nullopt;
      stored = PropValue::Text(PR_CONTAINER_CLASS, folder.containerClass);
      break;
    case TagId(PR_ATTR_HIDDEN): stored = PropValue::Bool(PR_ATTR_HIDDEN, folder.hidden); break;
    case TagId(PR_SUBFOLDERS): stored = PropValue::Bool(PR_SUBFOLDERS, subfolders > 0); break;
    case TagId(PR_CONTENT_COUNT): stored = PropValue::Long(PR_CONTENT_COUNT, int32_t(items)); break;
    default:
      return std::nullopt;
  }
  PropValue out;
  if (!ConvertForTag(stored, tag, out)) return std::nullopt;
  return out;
}

}  // namespace mapi
