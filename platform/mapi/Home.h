#pragma once
// The mail-store home: one folder holding the directory of servers, mailboxes
// (SMTP address, user, display name, salted password hash, quota), archive
// mailboxes, public folders and profiles, and the store files they use:
//
//   <home>/home.sqlite            the directory and the home's settings
//   <home>/stores/<kind>-<n>.store one store file per mailbox, archive and
//                                 public-folder store
//
// The home is $PELMARK_MAPI_HOME, else "pelmark-mapi" in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share); without HOME there is none.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapi/Sqlite.h"
#include "mapi/StoreFile.h"

namespace mapi {

constexpr uint64_t kDefaultPstCapBytes = 50ull * 1024 * 1024 * 1024;

// Which part of a mail-server account a store is.
constexpr int kAreaMailbox = 0;
constexpr int kAreaArchive = 1;
constexpr int kAreaPublic = 2;
constexpr int kAreaOtherUser = 3;

struct MailboxRecord {
  int64_t id = 0;
  std::wstring server;
  std::wstring smtp;
  std::wstring user;
  std::wstring displayName;
  std::wstring passwordHash;
  uint64_t quota = 0;  // bytes, 0: none
  std::wstring storeFile;
  std::wstring archiveName;  // empty: no archive
  std::wstring archiveFile;
};

// A store that a profile names: kind "mailbox" or "archive" (ref: SMTP address),
// "public" (ref: server) or "pst" (ref: path of the store file).
struct ProfileStore {
  std::wstring kind;
  std::wstring ref;
};

// A server of the home that is a real mail server, reached over IMAP.
struct ImapServerRecord {
  std::wstring url;     // imaps://host[:port] or imap://host[:port] (STARTTLS)
  std::wstring caFile;  // empty: the system's certificate authorities
  bool insecure = false;  // imap:// without TLS
};

// How a mailbox of such a server logs on: its IMAP login, and the command
// (argv, run without a shell) that prints its password for logons that give none.
struct ImapLoginRecord {
  std::wstring login;
  std::vector<std::wstring> passwordCommand;
  std::wstring archiveLogin;  // an archive that is an account of its own; empty: the \Archive folder
};

struct ProfileRecord {
  std::wstring name;
  bool isDefault = false;
  std::vector<ProfileStore> stores;
};

class Home {
 public:
  static std::wstring DefaultPath();

  explicit Home(std::wstring path = DefaultPath());
  // Opens the directory. With create, the folder (mode 0700) and the directory are
  // made when missing; without, a missing home throws MapiError(MAPI_E_NOT_FOUND).
  // The folder is checked as the private temporary folder is (this user's, made
  // private, no link), and no file of the home may be a link: MAPI_E_NO_ACCESS.
  void Open(bool create);
  const std::wstring& Path() const { return path_; }

  // Building a home. Each throws MapiError: MAPI_E_COLLISION for a name taken,
  // MAPI_E_NOT_FOUND for a server, mailbox or profile that is not there.
  void AddServer(const std::wstring& name);
  void AddMailbox(const std::wstring& server, const std::wstring& smtp, const std::wstring& user,
                  const std::wstring& displayName, const std::wstring& password, uint64_t quota);
  void SetQuota(const std::wstring& smtp, uint64_t quota);
  void AddArchive(const std::wstring& smtp, const std::wstring& archiveName);
  void AddPublicFolder(const std::wstring& server, const std::wstring& folderName);
  // Lets `delegateSmtp` open the mailbox (and archive) of `smtp`.
  void GrantAccess(const std::wstring& smtp, const std::wstring& delegateSmtp);
  void AddProfile(const std::wstring& name, bool isDefault);
  void AddProfileStore(const std::wstring& profile, const ProfileStore& store);
  void SetPstCap(uint64_t bytes);
  uint64_t PstCap();

  std::vector<std::wstring> ServerNames();
  std::vector<MailboxRecord> Mailboxes();
  // A mailbox of the server whose user, SMTP address or display name is `name` (letter case aside).
  std::optional<MailboxRecord> FindMailbox(const std::wstring& server, const std::wstring& name);
  std::optional<MailboxRecord> FindMailboxBySmtp(const std::wstring& smtp);
  // The mailbox whose own store or archive is the store file at `storePath`.
  std::optional<MailboxRecord> FindStoreOwner(const std::wstring& storePath);
  bool HasAccess(int64_t mailboxId, int64_t delegateId);
  bool HasPublicFolders(const std::wstring& server);
  std::vector<ProfileRecord> Profiles();
  std::optional<ProfileRecord> FindProfile(const std::wstring& name);

  // On a mail server, `password` is the one the user typed; without it the mailbox
  // entry's password command gives it. A local store needs none.
  std::shared_ptr<StoreFile> OpenMailboxStore(const MailboxRecord& mailbox, const std::wstring* password = nullptr);
  std::shared_ptr<StoreFile> OpenArchiveStore(const MailboxRecord& mailbox, const std::wstring* password = nullptr);
  // On a mail server, the public namespace as the account `as` sees it (else the
  // first mailbox of the server with a login).
  std::shared_ptr<StoreFile> OpenPublicStore(const std::wstring& server, const MailboxRecord* as = nullptr,
                                             const std::wstring* password = nullptr);

  // Another user's mailbox on a mail server, through the server's other-users
  // namespace with the login of `as`: the server's rights decide what it may open.
  std::shared_ptr<StoreFile> OpenSharedStore(const MailboxRecord& target, const MailboxRecord& as,
                                             const std::wstring* password = nullptr);

  // Mail servers. SetServerImap refuses a URL that is neither imaps:// nor imap://,
  // and plain text (imap:// without STARTTLS) unless `insecure`.
  void SetServerImap(const std::wstring& server, const std::wstring& url, const std::wstring& caFile, bool insecure);
  // AddServer and SetServerImap in one step: a refused URL or CA file adds nothing.
  void AddImapServer(const std::wstring& name, const std::wstring& url, const std::wstring& caFile, bool insecure);
  std::optional<ImapServerRecord> ServerImap(const std::wstring& server);
  void SetMailboxImap(const std::wstring& smtp, const ImapLoginRecord& login);
  std::optional<ImapLoginRecord> MailboxImap(const MailboxRecord& mailbox);
  // The key under which a server store of the mailbox is open ("archive" or "mailbox").
  static std::wstring ServerStoreKey(const MailboxRecord& mailbox, bool archive);

 private:
  std::wstring StorePath(const std::wstring& file) const;
  int64_t ServerId(const std::wstring& server);
  std::wstring NewStoreFileName(const std::wstring& kind);
  std::optional<MailboxRecord> ReadMailbox(const char* where, const std::wstring& a, const std::wstring& b);

  void EnsureServerTables();
  // The home's secret for the stamps of messages on mail servers, made at first use.
  std::string StampKey();
  std::shared_ptr<StoreFile> OpenServerStore(const MailboxRecord& mailbox, int area, const std::wstring* password,
                                             const std::wstring& key, const std::string& otherUser = {});

  std::wstring path_;
  SqliteDb db_;
};

}  // namespace mapi
