// The stores of a session and one store.
#include "com/Exceptions.h"
#include "mapi/FaultInjector.h"
#include "mapi/Hex.h"
#include "mapi/MapiError.h"
#include "mapi/dispatch/MapiObject.h"
#include "mapi/dispatch/Objects.h"
#include "win/Text.h"

namespace mapi {
namespace {

// Keeps the session and no list of its own: count, names and positions are looked up in what
// Stores() answers at the time of the call, so an index is not a lasting handle to a store.
class StoresObject : public MapiObject {
 public:
  explicit StoresObject(std::shared_ptr<Session> session) : session_(std::move(session)) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (!IsGet(kind)) NoSuchMember();
    switch (id) {
      case 2:  // Count
        return com::Variant(int32_t(session_->Stores().size()));
      case 3:  // (1-based index or name, flags) -> store
      case 0:  // Item(name or index)
        com::CheckArgCount(args, 1, 2);
        // Both ids share one lookup; the id decides just the operation name shown in an error. The
        // optional second argument is not read.
        return Object(NewStore(Find(args[0], id == 3 ? L"Stores.GetStore" : L"Stores.Item")));
      case 4:  // DefaultStore
        return Object(NewStore(session_->DefaultStore()));
      case 5: case 0x6002000E:  // AddPSTStore, AddPstStoreWithPassword
        NotImplemented();
      case 7:  // FindExchangePublicFoldersStore
        return Object(NewStore(session_->FindPublicFoldersStore()));
      case 0x60020011:  // (archive name, 12, 177)
        com::CheckArgCount(args, 1, 3);
        return Object(NewStore(session_->OpenArchiveByName(args[0].ToText())));
      case 0x6002000F:  // (mailbox name, 12, 177)
        com::CheckArgCount(args, 1, 3);
        return Object(NewStore(session_->OpenMailboxByName(args[0].ToText())));
      default:
        NoSuchMember();
    }
  }

 private:
  // The key's type picks the search: text is a name even when it looks like a number, so the
  // string "2" looks for a store named 2, while the integer 2 takes the second store.
  std::shared_ptr<StoreFile> Find(const com::Variant& key, const std::wstring& operation) {
    auto stores = session_->Stores();
    if (key.Type() == com::VT_BSTR) {
      std::wstring name = win::Trim(key.ToText());
      // Case and outer blanks do not count, so " archive" finds "Archive"; of two stores with the
      // same name, the earlier in the list wins.
      for (const auto& s : stores)
        if (win::EqualsNoCase(win::Trim(s->Name()), name)) return s;
      throw MapiError(operation, MAPI_E_NOT_FOUND, L"no store named \"" + name + L"\"");
    }
    int32_t i = key.ToInt();
    // Checked before the shift to a zero-based index: with two stores, 1 and 2 pass, while 0 and 3
    // fail.
    if (i < 1 || size_t(i) > stores.size())
      throw MapiError(operation, MAPI_E_NOT_FOUND, L"no store at position " + std::to_wstring(i));
    return stores[size_t(i) - 1];
  }

  std::shared_ptr<Session> session_;
};

// Folder objects made here get the same shared StoreFile plus a folder id, so they can outlive the
// store object they came from.
class StoreObject : public MapiObject {
 public:
  explicit StoreObject(std::shared_ptr<StoreFile> store) : store_(std::move(store)) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (!IsGet(kind)) NoSuchMember();
    switch (id) {
      case 0xA:  // Name
        return com::Variant(store_->Name());
      case 0x65:  // StoreKind
        return com::Variant(store_->Kind());
      case 0x67:  // RootFolder
        return Object(NewFolder(store_, store_->RootFolder().id));
      case 0x68:  // IPMRootFolder
        return Object(NewFolder(store_, store_->IpmRootFolder().id));
      case 0x6A: {  // Owner: the mailbox user's address entry; no object for PST and public-folder stores
        std::wstring owner = Session::OwnerAddressOf(*store_);
        // No owner is an ordinary answer, not an error, so a caller has to test the result before
        // using it.
        if (owner.empty()) return {};
        return Object(NewAddressEntry(owner));
      }
      case 0x69: {  // GetDefaultFolder(6 = Inbox)
        com::CheckArgCount(args, 1);
        int32_t which = args[0].ToInt();
        if (which != 6)
          throw MapiError(L"Store.GetDefaultFolder", MAPI_E_NO_SUPPORT,
                          L"only the Inbox (6) is kept, not " + std::to_wstring(which));
        return Object(NewFolder(store_, store_->Inbox().id));
      }
      case 8: {  // GetFolderFromID(hex entry ID, flags)
        com::CheckArgCount(args, 1, 2);
        CheckFault(L"Store.GetFolderFromID");
        std::string entryId;
        // Outer blanks are trimmed first. The separate empty test refuses blank text, so
        // FolderFromEntryId gets at least one byte.
        if (!HexToBytes(win::Trim(args[0].ToText()), entryId) || entryId.empty())
          throw MapiError(L"Store.GetFolderFromID", MAPI_E_INVALID_ENTRYID, L"the entry ID is not hex");
        return Object(NewFolder(store_, store_->FolderFromEntryId(entryId).id));
      }
      default:
        NoSuchMember();
    }
  }

 private:
  std::shared_ptr<StoreFile> store_;
};

}  // namespace

com::IDispatch* NewStores(std::shared_ptr<Session> session) { return new StoresObject(std::move(session)); }
com::IDispatch* NewStore(std::shared_ptr<StoreFile> store) { return new StoreObject(std::move(store)); }

}  // namespace mapi
