// "Redemption.RDOSession": logons, the stores, the current user, the profiles.
#include <map>
#include <mutex>

#include "com/Exceptions.h"
#include "mapi/FaultInjector.h"
#include "mapi/LibrarySettings.h"
#include "mapi/MapiError.h"
#include "mapi/dispatch/MapiObject.h"
#include "mapi/dispatch/Objects.h"

namespace mapi {
namespace {

// The user of a session or the owner of a store.
class AddressEntry : public MapiObject {
 public:
  explicit AddressEntry(std::wstring address) : address_(std::move(address)) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args&) override {
    // SessionObject reads member 7 back through Invoke when it opens a public-folder store; other
    // ids and puts end in NoSuchMember.
    if (id == 7 && IsGet(kind)) return com::Variant(address_);
    NoSuchMember();
  }

 private:
  std::wstring address_;
};

// The profiles of the machine, read when asked.
class SessionProfiles : public MapiObject {
 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (!IsGet(kind)) NoSuchMember();
    switch (id) {
      // The list is read anew here and again by the item member, so a count taken earlier can be
      // out of date by the time a position is asked for.
      case 0x60020000:
        return com::Variant(int32_t(Session::ProfileNames().size()));
      case 0x60020002: {
        com::CheckArgCount(args, 1);
        auto names = Session::ProfileNames();
        int32_t i = args[0].ToInt();
        // Positions start at 1: with three profiles, 1 to 3 pick entries 0 to 2, and 0 or 4 fails.
        // Without the i < 1 test, position 0 would pass and index before the first entry.
        if (i < 1 || size_t(i) > names.size())
          throw MapiError(L"Profiles.Item", MAPI_E_NOT_FOUND, L"no profile at position " + std::to_wstring(i));
        return com::Variant(names[size_t(i) - 1]);
      }
      case 0x60020004:
        return com::Variant(Session::DefaultProfileName());
      default:
        NoSuchMember();
    }
  }
};

// Holds one Session for its whole life and maps member ids to its calls. A known member called the
// wrong way leaves the switch by break and ends in the same NoSuchMember as an unknown id; that
// call must not return, since no value follows it. lock_ guards the options, not the session.
class SessionObject : public MapiObject {
 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    switch (id) {
      case 0x6002001D:  // Version
        if (!IsGet(kind)) break;
        return com::Variant(GetVersionText());
      case 4: {  // Logon(profile, password, show dialog, new session, parent window, no mailbox)
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 0, 6);
        CheckFault(L"Session.Logon");
        // ParentWindow() is evaluated whether or not the caller passed a window. It is the
        // fallback, so a handle put earlier through the ParentWindow member serves a Logon without
        // argument 4.
        int32_t parent = IntArg(args, 4, ParentWindow());
        // Password, new session and no mailbox count as valid arguments but are not handed on.
        session_->Logon(TextArg(args, 0), BoolArg(args, 2), parent);
        return {};
      }
      case 5:  // LogonExchangeMailbox(user, server)
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 2);
        CheckFault(L"Session.LogonExchangeMailbox");
        session_->LogonExchangeMailbox(args[0].ToText(), args[1].ToText());
        return {};
      case 0x6002001F: {  // LogonPstStore(path, format, display name, password, encryption) -> store
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1, 5);
        CheckFault(L"Session.LogonPstStore");
        // An omitted format counts as 2. Display name and password may be left out too, and the
        // encryption argument is not read.
        auto store = session_->LogonPstStore(args[0].ToText(), IntArg(args, 1, 2), TextArg(args, 2), TextArg(args, 3));
        return Object(NewStore(store));
      }
      case 0x6002003E:  // LogonHostedExchangeMailbox(SMTP address, user, password)
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 3);
        CheckFault(L"Session.LogonHostedExchangeMailbox");
        session_->LogonHostedExchangeMailbox(args[0].ToText(), args[1].ToText(), args[2].ToText());
        return {};
      case 2:  // LoggedOn
        if (!IsGet(kind)) break;
        return com::Variant(session_->LoggedOn());
      case 0x12:  // Logoff
        if (!IsGet(kind)) break;
        session_->Logoff();
        return {};
      case 0x6002002B:  // ParentWindow
      case 0x60020029: case 0x6002002D: case 0x60020030: case 0x60020044: case 0x60020046:
        return Option(id, kind, args);
      case 6:  // Stores
        if (!IsGet(kind)) break;
        session_->Stores();  // fails before a logon
        // The collection shares this object's session, so it works on the same logon state as the
        // calls made here.
        return Object(NewStores(session_));
      case 0xD:  // CurrentUser
        if (!IsGet(kind)) break;
        return Object(NewAddressEntry(session_->CurrentUserAddress()));
      case 0x13:  // Accounts
        if (!IsGet(kind)) break;
        NotImplemented();
      case 0x60020018:  // Profiles
        if (!IsGet(kind)) break;
        return Object(new SessionProfiles());
      case 0x6002002F: {  // (address entry, 14, 177) -> public-folder store
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1, 3);
        com::DispatchPtr user = args[0].ToDispatch();
        if (!user) throw com::OleException(com::DISP_E_TYPEMISMATCH);
        com::Variant address;
        // The entry can be a dispatch object of another kind than AddressEntry, so its address is
        // asked for through Invoke; a failing HRESULT is raised again here to reach the caller as
        // an error.
        com::HRESULT hr = user->Invoke(7, com::InvokeKind::Get, {}, &address, nullptr);
        if (com::Failed(hr)) throw com::OleException(hr);
        return Object(NewStore(session_->PublicFoldersStoreFor(address.ToText())));
      }
      case 0x6002003B:  // (mailbox, 12 or 9, 177) -> archive store
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1, 3);
        return Object(NewStore(session_->ArchiveStoreFor(args[0].ToText())));
      default:
        break;
    }
    NoSuchMember();
  }

 private:
  // The window and the boolean options work before a logon; they change nothing here.
  com::Variant Option(com::DispId id, com::InvokeKind kind, const com::Args& args) {
    std::lock_guard<std::mutex> guard(lock_);
    if (IsPut(kind)) {
      com::CheckArgCount(args, 1);
      // The value is converted when it is put, so a wrong type fails here and a later read finds
      // an integer for the window and a boolean for the other options.
      options_[id] = id == 0x6002002B ? com::Variant(args[0].ToInt()) : com::Variant(args[0].ToBool());
      return {};
    }
    com::CheckArgCount(args, 0);
    auto it = options_.find(id);
    if (it != options_.end()) return it->second;
    // An option that was not put reads as 0 or False, and reading it adds no entry to the map.
    return id == 0x6002002B ? com::Variant(int32_t(0)) : com::Variant(false);
  }

  // Goes through Option and so takes lock_, which is not recursive: calling this with the lock
  // held would deadlock.
  int32_t ParentWindow() {
    return Option(0x6002002B, com::InvokeKind::Get, {}).ToInt();
  }

  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  std::mutex lock_;
  std::map<com::DispId, com::Variant> options_;
};

// "ProfMan.Profiles": the profiles by position; adding and removing are not offered.
class ProfileObject : public MapiObject {
 public:
  explicit ProfileObject(std::wstring name) : name_(std::move(name)) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args&) override {
    if (id == 1 && IsGet(kind)) return com::Variant(name_);
    NoSuchMember();
  }

 private:
  std::wstring name_;
};

// Draws on the same list as SessionProfiles, but member 2 wraps the name in a ProfileObject, so
// the caller reads member 1 of that object instead of getting text.
class ProfManProfiles : public MapiObject {
 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (!IsGet(kind)) NoSuchMember();
    switch (id) {
      case 1:
        return com::Variant(int32_t(Session::ProfileNames().size()));
      case 2: {
        com::CheckArgCount(args, 1);
        auto names = Session::ProfileNames();
        int32_t i = args[0].ToInt();
        if (i < 1 || size_t(i) > names.size())
          throw MapiError(L"Profiles.Item", MAPI_E_NOT_FOUND, L"no profile at position " + std::to_wstring(i));
        // The object keeps the name, not the position, so it goes on answering the same name when
        // the list changes.
        return Object(new ProfileObject(names[size_t(i) - 1]));
      }
      case 3: case 4:
        NotImplemented();
      default:
        NoSuchMember();
    }
  }
};

}  // namespace

com::IDispatch* NewAddressEntry(std::wstring address) { return new AddressEntry(std::move(address)); }
com::IDispatch* NewSessionObject() { return new SessionObject(); }
com::IDispatch* NewProfManProfiles() { return new ProfManProfiles(); }

}  // namespace mapi
