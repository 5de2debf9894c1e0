#pragma once
// A logon to mail stores: one PST store file, one Exchange mailbox of the home
// (on-premises or hosted), or the stores of a profile. Free-threaded.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mapi/Home.h"
#include "mapi/StoreFile.h"

namespace mapi {

class Session {
 public:
  bool LoggedOn() const;
  void Logoff();

  // Creates the store file (with its display name and password) or opens an
  // existing one, whose stored name stays; a wrong password fails with
  // MAPI_E_LOGON_FAILED. Format 1 makes an ANSI store, anything else Unicode.
  std::shared_ptr<StoreFile> LogonPstStore(const std::wstring& path, int32_t format, const std::wstring& displayName,
                                           const std::wstring& password);
  // The mailbox of the server whose user, address or display name is `user`.
  void LogonExchangeMailbox(const std::wstring& user, const std::wstring& server);
  // The mailbox with this address; user is its user or its address; the password must match.
  void LogonHostedExchangeMailbox(const std::wstring& smtp, const std::wstring& user, const std::wstring& password);
  // The stores of a profile. An empty name with showDialog asks the profile chooser
  // (none, or a cancel: MAPI_E_USER_CANCEL); without showDialog takes the default profile.
  void Logon(const std::wstring& profile, bool showDialog, int32_t parentWindow);

  // Members that need a logon throw MAPI_E_NOT_INITIALIZED before one.
  std::vector<std::shared_ptr<StoreFile>> Stores() const;
  std::shared_ptr<StoreFile> DefaultStore() const;
  // The address of the logged-on mailbox user; empty for a PST logon.
  std::wstring CurrentUserAddress() const;
  // The public-folder store of the server of the mailbox with this address.
  std::shared_ptr<StoreFile> PublicFoldersStoreFor(const std::wstring& address) const;
  // The public-folder store of the logged-on user's server.
  std::shared_ptr<StoreFile> FindPublicFoldersStore() const;
  // The archive of a mailbox (address, user or display name) that the user may open.
  std::shared_ptr<StoreFile> ArchiveStoreFor(const std::wstring& mailbox) const;
  // Another mailbox of the user's server, by its address, user or display name,
  // or an archive by its name; MAPI_E_NO_ACCESS without the owner's grant.
  std::shared_ptr<StoreFile> OpenMailboxByName(const std::wstring& name) const;
  std::shared_ptr<StoreFile> OpenArchiveByName(const std::wstring& name) const;

  // The SMTP address of the mailbox that owns a mailbox or archive store; empty
  // for a store without an owner (PST stores, public folders).
  static std::wstring OwnerAddressOf(const StoreFile& store);

  static std::vector<std::wstring> ProfileNames();
  static std::wstring DefaultProfileName();

 private:
  void RequireLogon(const wchar_t* member) const;
  void SetLoggedOn(std::vector<std::shared_ptr<StoreFile>> stores, std::optional<MailboxRecord> user);
  static void OpenHome(Home& home, const std::wstring& operation, uint32_t failCode);
  // Opens the store file; creates it only when `create` is set.
  static std::shared_ptr<StoreFile> OpenPst(const std::wstring& path, int32_t format, const std::wstring& displayName,
                                            const std::wstring& password, bool create, const std::wstring& operation);
  // `password`: the one the user typed, for a mailbox on a mail server.
  void LogonMailbox(const MailboxRecord& mailbox, Home& home, const std::wstring* password = nullptr);
  std::shared_ptr<StoreFile> OpenOther(const std::wstring& name, bool archive, const std::wstring& operation) const;

  mutable std::mutex lock_;
  bool loggedOn_ = false;
  std::vector<std::shared_ptr<StoreFile>> stores_;
  std::optional<MailboxRecord> user_;
  std::wstring typedPassword_;  // a hosted logon's, for its other stores on a mail server
};

}  // namespace mapi
