/*
 * Opens stores and holds the state of one logon: the store list, the user's mailbox and the typed
 * password, guarded by lock_. The logon methods open their stores first and pass them to
 * SetLoggedOn afterwards, so one that throws while opening leaves the earlier session in place.
 * Later calls that need the home copy what they want under the lock, release it and open the home
 * afresh. The front of the list is the default store, so the order in which a logon builds it
 * matters.
 */
#include "mapi/Session.h"

#include <algorithm>
#include <filesystem>

#include "mapi/LibrarySettings.h"
#include "mapi/MapiError.h"
#include "mapi/PasswordHash.h"
#include "win/Text.h"

namespace mapi {

bool Session::LoggedOn() const {
  std::lock_guard<std::mutex> guard(lock_);
  return loggedOn_;
}

void Session::Logoff() {
  std::lock_guard<std::mutex> guard(lock_);
  loggedOn_ = false;
  // Drops only this session's references; a store that a caller still holds lives on.
  stores_.clear();
  user_.reset();
  // Overwritten before clear(), which resets the length but need not touch the characters.
  std::fill(typedPassword_.begin(), typedPassword_.end(), L'\0');
  typedPassword_.clear();
}

// Replaces an earlier logon as a whole under one lock. The list must not be empty, because
// DefaultStore takes its front without a check.
void Session::SetLoggedOn(std::vector<std::shared_ptr<StoreFile>> stores, std::optional<MailboxRecord> user) {
  std::lock_guard<std::mutex> guard(lock_);
  stores_ = std::move(stores);
  user_ = std::move(user);
  loggedOn_ = true;
  typedPassword_.clear();  // a hosted logon sets it again after this
}

// Takes no lock itself: the caller must hold lock_, and a std::mutex cannot be locked twice by one
// thread.
void Session::RequireLogon(const wchar_t* member) const {
  if (!loggedOn_) throw MapiError(member, MAPI_E_NOT_INITIALIZED, L"the session is not logged on");
}

// Reports a home that does not open under the caller's operation and failCode, dropping the home's
// own code. A home refused with MAPI_E_NO_ACCESS during an Exchange logon thus becomes
// MAPI_E_NETWORK_ERROR, with the home's detail as the reason.
void Session::OpenHome(Home& home, const std::wstring& operation, uint32_t failCode) {
  try {
    home.Open(false);
  } catch (const MapiError& e) {
    // A home that is there but refused says why: the user has to mend that, not make a home.
    if (e.Code() != MAPI_E_NOT_FOUND || home.Path().empty()) throw MapiError(operation, failCode, e.Detail());
    throw MapiError(operation, failCode, L"there is no mail-store home at \"" + home.Path() + L"\"");
  }
}

std::shared_ptr<StoreFile> Session::OpenPst(const std::wstring& path, int32_t format, const std::wstring& displayName,
                                            const std::wstring& password, bool create,
                                            const std::wstring& operation) {
  if (path.empty()) throw MapiError(operation, MAPI_E_INVALID_PARAMETER, L"no path given");
  StoreCreateInfo info;
  info.name = displayName.empty() ? L"Personal Folders" : displayName;
  // Only 1 selects ANSI; other values, such as the 2 that Logon passes, mean Unicode.
  info.kind = format == 1 ? kStoreKindPstAnsi : kStoreKindPstUnicode;
  // No password is kept as an empty hash, not as the hash of an empty string.
  info.passwordHash = password.empty() ? std::wstring() : HashPassword(password);
  info.password = password;
  bool created = false;
  // Without create the info is null, so the file has to exist already.
  auto store = StoreFile::Open(path, create ? &info : nullptr, &created);
  // A file made by this call has just received this password, so only one that was there before is
  // checked.
  if (!created && !store->CheckPassword(password)) {
    throw MapiError(operation, MAPI_E_LOGON_FAILED, L"the password of \"" + path + L"\" is not right");
  }
  // The cap comes from the override, else from the home's setting, else from the default. A PST
  // can be used without a home, so a home that does not open is no error here.
  uint64_t cap = GetPstCapOverride();
  if (!cap) {
    cap = kDefaultPstCapBytes;
    Home home(GetHomePath());
    try {
      home.Open(false);
      cap = home.PstCap();
    } catch (const MapiError&) {
      // No home: the default cap holds.
    }
  }
  store->SetCapBytes(cap);
  return store;
}

std::shared_ptr<StoreFile> Session::LogonPstStore(const std::wstring& path, int32_t format,
                                                  const std::wstring& displayName, const std::wstring& password) {
  auto store = OpenPst(path, format, displayName, password, true, L"Session.LogonPstStore");
  SetLoggedOn({store}, std::nullopt);
  return store;
}

// The mailbox store goes in first and so becomes the default store; the archive and the public
// folders follow where there are any. If opening one of them throws, SetLoggedOn is not reached
// and the logon fails as a whole.
void Session::LogonMailbox(const MailboxRecord& mailbox, Home& home, const std::wstring* password) {
  std::vector<std::shared_ptr<StoreFile>> stores{home.OpenMailboxStore(mailbox, password)};
  if (!mailbox.archiveFile.empty()) stores.push_back(home.OpenArchiveStore(mailbox, password));
  if (home.HasPublicFolders(mailbox.server)) stores.push_back(home.OpenPublicStore(mailbox.server, &mailbox, password));
  SetLoggedOn(std::move(stores), mailbox);
}

void Session::LogonExchangeMailbox(const std::wstring& user, const std::wstring& server) {
  const std::wstring op = L"Session.LogonExchangeMailbox";
  Home home(GetHomePath());
  OpenHome(home, op, MAPI_E_NETWORK_ERROR);
  auto names = home.ServerNames();
  bool known = false;
  // Ignores case and the blanks around the typed name, so " MAIL1 " finds "mail1". Checking the
  // server on its own lets an unknown server and an unknown mailbox fail with different codes.
  for (const auto& n : names) known = known || win::EqualsNoCase(n, win::Trim(server));
  if (!known) throw MapiError(op, MAPI_E_NETWORK_ERROR, L"the server \"" + server + L"\" cannot be reached");
  auto mailbox = home.FindMailbox(win::Trim(server), user);
  if (!mailbox) throw MapiError(op, MAPI_E_LOGON_FAILED, L"the server has no mailbox \"" + user + L"\"");
  LogonMailbox(*mailbox, home);
}

void Session::LogonHostedExchangeMailbox(const std::wstring& smtp, const std::wstring& user,
                                         const std::wstring& password) {
  const std::wstring op = L"Session.LogonHostedExchangeMailbox";
  Home home(GetHomePath());
  OpenHome(home, op, MAPI_E_NETWORK_ERROR);
  auto mailbox = home.FindMailboxBySmtp(smtp);
  if (mailbox && home.ServerImap(mailbox->server)) {
    // A mail server checks the password itself; its refusal is the logon's answer.
    if (!win::EqualsNoCase(user, mailbox->user) && !win::EqualsNoCase(user, mailbox->smtp))
      throw MapiError(op, MAPI_E_LOGON_FAILED, L"the address or the password was not accepted");
    // This ends in SetLoggedOn, which takes lock_ and clears typedPassword_. The password
    // therefore has to be stored afterwards, and the lock may be taken only then.
    LogonMailbox(*mailbox, home, &password);
    std::lock_guard<std::mutex> guard(lock_);
    typedPassword_ = password;  // in memory only, for the user's other stores on the server
    return;
  }
  // One answer for every refusal, and one hash for every attempt: neither the text
  // nor the time may tell which of address, user and password was wrong.
  // The user is read as the address is (blanks around it dropped); the password as typed.
  const std::wstring typedUser = win::Trim(user);
  // A mailbox without a hash counts as unknown here, so no password opens it.
  bool known = mailbox && !mailbox->passwordHash.empty() &&
               (win::EqualsNoCase(typedUser, mailbox->user) || win::EqualsNoCase(typedUser, mailbox->smtp));
  bool accepted = known && VerifyPassword(password, mailbox->passwordHash);
  if (!known) VerifyAgainstNoHash(password);
  if (!accepted) throw MapiError(op, MAPI_E_LOGON_FAILED, L"the address or the password was not accepted");
  LogonMailbox(*mailbox, home);
}

// Takes the profile from the argument, else from the chooser when a dialog is wanted, else from
// the home's default. It then opens the profile's stores in their listed order and moves the first
// mailbox to the front.
void Session::Logon(const std::wstring& profile, bool showDialog, int32_t parentWindow) {
  const std::wstring op = L"Session.Logon";
  Home home(GetHomePath());
  OpenHome(home, op, MAPI_E_LOGON_FAILED);
  std::wstring name = profile;
  if (name.empty() && showDialog) {
    // This is a copy, called with no lock held, so the chooser may wait for the user without
    // blocking other threads.
    ProfileChooser chooser = GetProfileChooser();
    std::wstring chosen;
    // A missing chooser, a false answer and an empty choice all count as a cancel.
    if (!chooser || !chooser(ProfileNames(), DefaultProfileName(), parentWindow, chosen) || chosen.empty())
      throw MapiError(op, MAPI_E_USER_CANCEL, L"no profile was chosen");
    name = chosen;
  } else if (name.empty()) {
    name = DefaultProfileName();
    if (name.empty()) throw MapiError(op, MAPI_E_LOGON_FAILED, L"there is no default profile");
  }
  auto record = home.FindProfile(name);
  if (!record) throw MapiError(op, MAPI_E_LOGON_FAILED, L"there is no profile \"" + name + L"\"");
  std::vector<std::shared_ptr<StoreFile>> stores;
  std::optional<MailboxRecord> user;
  // Where the first mailbox lands in the list. For a PST, public folders and a mailbox it is 2,
  // and the rotate below turns them into mailbox, PST, public folders, keeping the order of the
  // others. Without a mailbox it stays 0 and nothing moves.
  size_t defaultAt = 0;
  for (const auto& entry : record->stores) {
    if (entry.kind == L"pst") {
      // A profile opens the store files it names; it makes none.
      stores.push_back(OpenPst(entry.ref, 2, L"", L"", false, op));
      continue;
    }
    if (entry.kind == L"public") {
      stores.push_back(home.OpenPublicStore(entry.ref));
      continue;
    }
    // For the remaining kinds ref is a mailbox address. A mailbox that is gone fails the whole
    // logon instead of being skipped.
    auto mailbox = home.FindMailboxBySmtp(entry.ref);
    if (!mailbox) throw MapiError(op, MAPI_E_NOT_FOUND, L"the profile names a mailbox that is gone");
    if (entry.kind == L"archive") {
      stores.push_back(home.OpenArchiveStore(*mailbox));
    } else {
      // Only a mailbox entry sets the user. A profile of PST files, archives or public folders
      // logs on without one, and CurrentUserAddress then answers empty.
      if (!user) {
        user = mailbox;
        defaultAt = stores.size();
      }
      stores.push_back(home.OpenMailboxStore(*mailbox));
    }
  }
  if (stores.empty()) throw MapiError(op, MAPI_E_LOGON_FAILED, L"the profile has no stores");
  // The first mailbox of the profile is its default store.
  std::rotate(stores.begin(), stores.begin() + long(defaultAt), stores.begin() + long(defaultAt) + 1);
  SetLoggedOn(std::move(stores), user);
}

// Hands out a copy of the list, whose pointers keep the stores alive even after Logoff.
std::vector<std::shared_ptr<StoreFile>> Session::Stores() const {
  std::lock_guard<std::mutex> guard(lock_);
  RequireLogon(L"Session.Stores");
  return stores_;
}

std::shared_ptr<StoreFile> Session::DefaultStore() const {
  std::lock_guard<std::mutex> guard(lock_);
  RequireLogon(L"Stores.DefaultStore");
  // There is a front: a logon passes at least one store to SetLoggedOn, and Logoff clears
  // loggedOn_ together with the list.
  return stores_.front();
}

std::wstring Session::CurrentUserAddress() const {
  std::lock_guard<std::mutex> guard(lock_);
  RequireLogon(L"Session.CurrentUser");
  return user_ ? user_->smtp : std::wstring();
}

std::shared_ptr<StoreFile> Session::PublicFoldersStoreFor(const std::wstring& address) const {
  const std::wstring op = L"Session.GetPublicFoldersStore";
  {
    // The block ends the lock before the home is opened and searched, so other threads need not
    // wait for that.
    std::lock_guard<std::mutex> guard(lock_);
    RequireLogon(op.c_str());
  }
  Home home(GetHomePath());
  OpenHome(home, op, MAPI_E_NOT_FOUND);
  auto mailbox = home.FindMailboxBySmtp(address);
  if (!mailbox) throw MapiError(op, MAPI_E_NOT_FOUND, L"no mailbox \"" + address + L"\"");
  std::optional<MailboxRecord> user;
  {
    std::lock_guard<std::mutex> guard(lock_);
    user = user_;
  }
  return home.OpenPublicStore(mailbox->server, user ? &*user : nullptr);
}

// Uses the user's own address, so a session logged on from a PST file alone gets MAPI_E_NOT_FOUND.
std::shared_ptr<StoreFile> Session::FindPublicFoldersStore() const {
  std::wstring address = CurrentUserAddress();
  if (address.empty())
    throw MapiError(L"Stores.FindExchangePublicFoldersStore", MAPI_E_NOT_FOUND, L"the session has no mailbox");
  return PublicFoldersStoreFor(address);
}

// The common path to another mailbox or an archive, always on the server of the session's user. It
// copies the user under the lock, finds the target by name, and then lets either the mail server
// or the home's access list decide.
std::shared_ptr<StoreFile> Session::OpenOther(const std::wstring& name, bool archive,
                                              const std::wstring& operation) const {
  std::optional<MailboxRecord> user;
  {
    std::lock_guard<std::mutex> guard(lock_);
    RequireLogon(operation.c_str());
    user = user_;
  }
  if (!user) throw MapiError(operation, MAPI_E_NOT_FOUND, L"the session has no mailbox");
  Home home(GetHomePath());
  OpenHome(home, operation, MAPI_E_NOT_FOUND);
  std::optional<MailboxRecord> target = home.FindMailbox(user->server, name);
  // An archive can be asked for by its mailbox's name or by its own; the mailbox's name is tried
  // first. The loop does not stop at a match, so of several archives with the same name the last
  // one listed is taken.
  if (archive && !target) {
    for (const auto& m : home.Mailboxes())
      if (win::EqualsNoCase(m.server, user->server) && !m.archiveName.empty() &&
          win::EqualsNoCase(m.archiveName, win::Trim(name)))
        target = m;
  }
  if (!target) throw MapiError(operation, MAPI_E_NOT_FOUND, L"no mailbox \"" + name + L"\"");
  // Only another user's mailbox takes this way. The user's own mailbox and archives go on to the
  // HasAccess check below, also on a mail server.
  if (!archive && target->id != user->id && home.ServerImap(user->server)) {
    // On a mail server its own rights decide, and the user's login opens it.
    std::wstring typed;
    bool hasTyped = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      typed = typedPassword_;
      // False after a profile logon, for example, since only the hosted logon to a mail server
      // stores a password; null is passed on then.
      hasTyped = !typedPassword_.empty();
    }
    return home.OpenSharedStore(*target, *user, hasTyped ? &typed : nullptr);
  }
  if (!home.HasAccess(target->id, user->id))
    throw MapiError(operation, MAPI_E_NO_ACCESS, L"the mailbox \"" + name + L"\" is not shared with this user");
  return archive ? home.OpenArchiveStore(*target) : home.OpenMailboxStore(*target);
}

std::shared_ptr<StoreFile> Session::ArchiveStoreFor(const std::wstring& mailbox) const {
  return OpenOther(mailbox, true, L"Session.GetArchiveMailbox");
}

std::shared_ptr<StoreFile> Session::OpenMailboxByName(const std::wstring& name) const {
  return OpenOther(name, false, L"Stores.GetSharedMailbox");
}

std::shared_ptr<StoreFile> Session::OpenArchiveByName(const std::wstring& name) const {
  return OpenOther(name, true, L"Stores.GetArchiveMailbox");
}

std::wstring Session::OwnerAddressOf(const StoreFile& store) {
  int32_t kind = store.Kind();
  // Other kinds of store answer empty before the home is opened, so they need none.
  if (kind != kStoreKindMailbox && kind != kStoreKindOtherMailbox) return {};
  Home home(GetHomePath());
  OpenHome(home, L"Store.Owner", MAPI_E_NOT_FOUND);
  auto owner = home.FindStoreOwner(store.Path());
  return owner ? owner->smtp : std::wstring();
}

namespace {

// The home's profiles; none without a home. A home that is there but refused
// throws its reason, so that an empty list is never a refusal in disguise.
std::vector<ProfileRecord> HomeProfiles(const wchar_t* operation) {
  Home home(GetHomePath());
  try {
    home.Open(false);
  } catch (const MapiError& e) {
    // Unlike OpenHome, this reads a missing home as an empty list and passes other failures on
    // with their own code.
    if (e.Code() == MAPI_E_NOT_FOUND) return {};
    throw MapiError(operation, e.Code(), e.Detail());
  }
  return home.Profiles();
}

}  // namespace

std::vector<std::wstring> Session::ProfileNames() {
  std::vector<std::wstring> names;
  for (const auto& p : HomeProfiles(L"Profiles")) names.push_back(p.name);
  return names;
}

// The first profile marked as default wins. Without one the answer is empty, which Logon turns
// into MAPI_E_LOGON_FAILED.
std::wstring Session::DefaultProfileName() {
  for (const auto& p : HomeProfiles(L"Profiles.DefaultProfileName"))
    if (p.isDefault) return p.name;
  return {};
}

}  // namespace mapi
