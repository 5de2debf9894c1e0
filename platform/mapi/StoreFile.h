#pragma once
// One mail store: folders, messages with tagged properties, recipients and
// attachments, and the store's named properties, held by one backend (an SQLite
// file, a personal-folders file, ...). StoreFile keeps what every kind shares:
// one live store per path in the process (Open shares it, and a store whose file
// was deleted or replaced is closed before its path opens anew), saves that
// arrive together committed together, the size cap and store-full. Free-threaded.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mapi/StoreBackend.h"

namespace mapi {

class StoreFile {
 public:
  // Opens the store file at path. When it does not exist and `create` is given,
  // it is created; `created` (if given) tells which happened. Throws MapiError:
  // MAPI_E_NOT_FOUND for a missing file without `create`, MAPI_E_CORRUPT_STORE
  // for a file that is not a store.
  static std::shared_ptr<StoreFile> Open(const std::wstring& path, const StoreCreateInfo* create,
                                         bool* created = nullptr);
  // The live store under `key` (a server account's name, say), else the one that
  // `make` opens, which then becomes the live one. Throws what `make` throws.
  static std::shared_ptr<StoreFile> OpenWith(const std::wstring& key,
                                             const std::function<std::unique_ptr<StoreBackend>()>& make);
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
  StoreFile(std::wstring path, std::unique_ptr<StoreBackend> backend);
  void CommitSaves(const std::vector<SaveRequest*>& batch);

  // Saves that wait for the next commit; whoever finds no commit running
  // commits every waiting save in one go.
  struct PendingSave {
    SaveRequest request;
    bool done = false;
    std::thread::id thread;
    std::condition_variable wake;  // with queueLock_: done, or the commit is its turn
  };

  const std::wstring path_;
  const std::unique_ptr<StoreBackend> backend_;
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
  // Named property ids met so far, so that asking again needs no turn at the store.
  std::mutex namedLock_;
  std::map<std::pair<std::wstring, std::wstring>, uint16_t> namedIds_;
  std::atomic<uint64_t> cap_{0};
};

// Normalises a property-set GUID text to "{XXXXXXXX-XXXX-...}" upper case; false when malformed.
bool NormaliseGuidText(const std::wstring& text, std::wstring& out);

}  // namespace mapi
