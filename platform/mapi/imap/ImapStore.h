#pragma once
// A store that is an account on a mail server, reached over IMAP: its folders
// are the account's mailboxes below the personal namespace (a mailbox), below
// the \Archive folder (an archive) or below the public namespace (public
// folders). A save APPENDs the message in network form (CRLF line ends) with
// the store's named properties in header lines of the program's own in front,
// their values sealed with the home's key; tables and lookups are answered by
// the server. Connections come from a bounded pool shared by all
// threads; a dropped one is reopened and the command tried once more where that
// cannot store a message twice.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapi/StoreBackend.h"
#include "mapi/imap/ImapConnection.h"

namespace mapi::imap {

enum class Area { Mailbox, Archive, Public, OtherUser };

struct Account {
  Endpoint endpoint;
  std::string login;
  std::string password;  // kept in memory only, for reconnecting
  // The home's secret (32 bytes or more) that seals the stamp values: the stamps
  // name an item without showing what it holds (a local path, say) to readers of
  // the folder, and only stamps sealed with it are taken as this program's own.
  std::string stampKey;
  Area area = Area::Mailbox;
  std::string otherUser;  // OtherUser: whose mailbox, as the other-users namespace names it
  std::wstring displayName;
  int maxConnections = 10;
};

class ImapStore : public StoreBackend {
 public:
  // Logs on and reads the account's folders. Throws MapiError: MAPI_E_LOGON_FAILED
  // when the server refuses the login, MAPI_E_NETWORK_ERROR when it cannot be
  // reached or its certificate is refused, MAPI_E_NOT_FOUND when the account has
  // no archive folder or the server no public namespace, MAPI_E_INVALID_PARAMETER
  // without a stamp key.
  static std::unique_ptr<ImapStore> Open(Account account);
  ~ImapStore() override;

  std::string Uid() const override { return uid_; }
  std::wstring Name() const override { return account_.displayName; }
  int32_t Kind() const override;
  bool CheckPassword(const std::wstring&) const override { return true; }
  uint64_t SizeBytes() override;
  void Retire(const std::wstring&) override {}

  std::string MessageEntryId(int64_t itemId) const override;

  FolderInfo GetFolder(int64_t folderId) override;
  FolderInfo RootFolder() override { return GetFolder(kRootId); }
  FolderInfo IpmRootFolder() override { return GetFolder(kIpmRootId); }
  FolderInfo Inbox() override;
  int64_t SubfolderCount(int64_t parentId) override;
  FolderInfo SubfolderAt(int64_t parentId, int64_t position) override;
  FolderInfo CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) override;

  int64_t ItemCount(int64_t folderId) override;
  bool SharesCommits() const override { return false; }
  void CommitSaves(const std::vector<SaveRequest*>& batch, uint64_t cap) override;
  void DeleteMessage(int64_t itemId) override;
  MessageContent LoadMessage(int64_t itemId) override;

  uint16_t NamedPropId(const std::wstring& set, const std::wstring& name, bool create) override;
  bool NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) override;

  std::vector<TableRow> TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                  const std::vector<uint32_t>& columns, int64_t offset, int64_t count) override;
  int64_t CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                       int64_t limit) override;

  // The header field that carries the named properties.
  static constexpr const char* kStampField = "X-Pelmark-Stamp";

 private:
  static constexpr int64_t kRootId = 1;
  static constexpr int64_t kIpmRootId = 2;

  struct Folder {
    FolderInfo info;
    std::string mailbox;  // the server's name, as sent; empty for the root
    bool selectable = true;
    std::vector<int64_t> children;
  };
  // A connection from the pool, given back when it goes.
  class Lease;

  explicit ImapStore(Account account);
  void Start();
  // `fresh`: a new connection, the idle ones dropped. A connection that cannot
  // be opened fails `operation`.
  std::unique_ptr<Connection> Acquire(bool fresh = false, const std::wstring& operation = L"Store.Logon");
  void Release(std::unique_ptr<Connection> connection);
  // Runs a command on a pooled connection with `mailbox` selected (none when
  // empty); a lost connection is reopened and the command run once more.
  Reply Command(const std::string& command, const std::string& mailbox, const std::wstring& operation,
                bool fresh = false);
  // Runs `work` on a pooled connection with `mailbox` selected (none when empty),
  // brought up to date with what other connections stored when `current`; when
  // it fails on the transport, once more on a new connection. Only for work
  // that may safely run twice.
  void WithMailbox(const std::string& mailbox, const std::wstring& operation, bool fresh, bool current,
                   const std::function<bool(Connection&, std::string&)>& work);
  bool Select(Connection& connection, const std::string& mailbox, std::string& error, Reply& reply);
  void LoadFolders(Connection& connection);
  int64_t AddFolderLocked(int64_t parentId, const std::wstring& name, const std::string& mailbox, int32_t role,
                          bool selectable);
  Folder& FolderLocked(int64_t folderId);
  std::string MailboxOf(int64_t folderId);
  // The server's name of a new folder `name` below `parent` (its server name, empty
  // for the namespace's root). Throws MAPI_E_INVALID_PARAMETER for a name that
  // cannot be a folder level or that would lead outside the store's namespace.
  std::string NewMailboxName(const std::string& parent, const std::wstring& name) const;
  std::string EncodeName(const std::wstring& name) const;
  std::wstring DecodeName(const std::string& name) const;
  // The stamp header lines for a message's named properties and its save token.
  std::string StampLines(const MessageContent& content, const std::string& token);
  // The stamp values sealed with the home's key, and read back: false for a value
  // that this home did not seal.
  std::string Seal(const std::string& key, const std::string& raw) const;
  bool Unseal(const std::string& key, const std::string& sealed, std::string& raw) const;
  // The program's own stamps of fetched header fields or a message's header
  // ("save" -> its token, a property's key -> its value): only the lines that the
  // program put in front of the message, never stamp lines the message brought.
  std::map<std::string, std::string> OwnStamps(const std::string& headers) const;
  int64_t SaveOne(const SaveRequest& save);
  std::vector<uint32_t> SearchUids(int64_t folderId, const std::string& criteria, bool fresh = false);
  struct Headers {
    uint32_t uid = 0;
    uint32_t size = 0;
    std::string fields;  // the fetched header fields
  };
  static std::string FetchItems(bool headers);
  static bool ParseFetch(const Untagged& response, uint32_t& sequence, Headers& headers);
  std::vector<Headers> FetchHeaders(int64_t folderId, const std::vector<uint32_t>& uids);
  // The folder's messages from position `offset` (zero-based, UID order), up to
  // `count` of them (all when negative), a batch at a time; `visit` false stops.
  void WalkFolder(int64_t folderId, int64_t offset, int64_t count, bool headers,
                  const std::function<bool(Headers&)>& visit);
  std::optional<PropValue> HeaderColumn(const Headers& h, uint16_t id);
  uint32_t UidValidity(int64_t folderId);

  Account account_;
  std::string uid_;
  std::string delimiter_ = "/";
  std::string prefix_;  // the namespace's prefix, delimiter included
  // The prefixes of the server's other namespaces that lie within this store's
  // (a personal namespace with no prefix holds the public "Public/", say): no
  // folder of the store is made there, where others read it.
  std::vector<std::string> otherPrefixes_;
  std::string sealMac_, sealCipher_;  // from the stamp key
  bool utf8_ = false;

  std::mutex poolLock_;
  std::condition_variable poolChanged_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
  int limit_ = 0;  // the most connections the server took at once, once it refused more

  std::mutex lock_;  // the folder table, the named properties, the saves in question
  std::map<int64_t, Folder> folders_;
  int64_t nextFolderId_ = 3;
  std::map<int64_t, uint32_t> uidValidity_;
  std::map<std::pair<std::wstring, std::wstring>, uint16_t> namedIds_;
  std::map<uint16_t, std::pair<std::wstring, std::wstring>> namedNames_;
  // Saves whose APPEND went out and whose answer never came, by what was sent
  // (folder and bytes without the save token): the tokens of those APPENDs.
  std::map<std::string, std::vector<std::string>> uncertain_;
};

// Modified UTF-7 of IMAP mailbox names, both ways.
std::string EncodeModifiedUtf7(const std::wstring& text);
std::wstring DecodeModifiedUtf7(const std::string& text);

}  // namespace mapi::imap
