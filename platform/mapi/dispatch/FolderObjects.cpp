// A folder, its sub-folders and its items.
#include "com/Exceptions.h"
#include "mapi/FaultInjector.h"
#include "mapi/MapiError.h"
#include "mapi/dispatch/MapiObject.h"
#include "mapi/dispatch/Objects.h"

namespace mapi {
namespace {

// Holds only the store and a folder id, so each member asks the store anew and shows the folder as
// it is now. The shared pointer keeps the store open for as long as a script holds the object.
class FolderObject : public MapiObject {
 public:
  FolderObject(std::shared_ptr<StoreFile> store, int64_t id) : store_(std::move(store)), id_(id) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args&) override {
    if (!IsGet(kind)) NoSuchMember();
    switch (id) {
      case 0:  // Name
        return com::Variant(store_->GetFolder(id_).name);
      case 0xB: {  // Parent; the root has none
        FolderInfo f = store_->GetFolder(id_);
        // A parentId of 0 marks the root. It is answered with a null object reference, not with an
        // empty Variant or an error.
        return f.parentId ? Object(NewFolder(store_, f.parentId)) : com::Variant(com::DispatchPtr());
      }
      case 0xE:  // Store
        return Object(NewStore(store_));
      case 0x11:  // Items
        // The result is dropped: the lookup is there so that an id the store cannot resolve fails
        // here, before an Items object is handed out for it.
        store_->GetFolder(id_);
        return Object(NewItems(store_, id_));
      case 0x12:  // Folders
        store_->GetFolder(id_);
        return Object(NewFolders(store_, id_));
      case 6:  // Save: folders are stored when they are made
        // Runs before the lookup, so an injected fault comes ahead of an error from the store.
        CheckFault(L"Folder.Save");
        store_->GetFolder(id_);
        return {};
      default:
        NoSuchMember();
    }
  }

 private:
  std::shared_ptr<StoreFile> store_;
  int64_t id_;
};

class FoldersObject : public MapiObject {
 public:
  FoldersObject(std::shared_ptr<StoreFile> store, int64_t parent) : store_(std::move(store)), parent_(parent) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (!IsGet(kind)) NoSuchMember();
    switch (id) {
      case 1:  // Count
        return com::Variant(int32_t(store_->SubfolderCount(parent_)));
      case 9:  // Item(i)
        com::CheckArgCount(args, 1);
        // The caller's 1-based position goes to the store unchanged and is resolved once. The
        // object is then bound to the folder's id, so it stays on that folder even if positions
        // shift later.
        return Object(NewFolder(store_, store_->SubfolderAt(parent_, args[0].ToInt()).id));
      case 4: {  // Add(name, class)
        com::CheckArgCount(args, 1, 2);
        CheckFault(L"Folders.Add");
        // A class that is left out or passed empty becomes IPF.Note; the name in argument 0 is
        // required.
        std::wstring cls = TextArg(args, 1, L"IPF.Note");
        return Object(NewFolder(store_, store_->CreateFolder(parent_, args[0].ToText(), cls).id));
      }
      case 0xD:  // MAPITable: the hierarchy table
        return Object(NewTable(store_, parent_, TableKind::Hierarchy));
      default:
        NoSuchMember();
    }
  }

 private:
  std::shared_ptr<StoreFile> store_;
  int64_t parent_;
};

class ItemsObject : public MapiObject {
 public:
  ItemsObject(std::shared_ptr<StoreFile> store, int64_t folder) : store_(std::move(store)), folder_(folder) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (!IsGet(kind)) NoSuchMember();
    switch (id) {
      case 1:  // Count
        return com::Variant(int32_t(store_->ItemCount(folder_)));
      case 4:  // Add(class) -> a message that no table shows until it is saved
        com::CheckArgCount(args, 0, 1);
        CheckFault(L"Items.Add");
        // Nothing is written here. The folder id travels with the message, which first hands it to
        // the store in its Save, so Count does not rise before then.
        return Object(NewMessage(store_, folder_, TextArg(args, 0, L"IPM.Note")));
      case 0xD:  // MAPITable: the contents table
        return Object(NewTable(store_, folder_, TableKind::Contents));
      // A known id that answers E_NOTIMPL, which a caller can tell apart from the member-not-found
      // error of an unknown id.
      case 0x6002000E:
        NotImplemented();
      default:
        NoSuchMember();
    }
  }

 private:
  std::shared_ptr<StoreFile> store_;
  int64_t folder_;
};

}  // namespace

// Returns a raw pointer that the caller must take over; the members above pass it straight to
// Object(), which puts it into a DispatchPtr.
com::IDispatch* NewFolder(std::shared_ptr<StoreFile> store, int64_t folderId) {
  return new FolderObject(std::move(store), folderId);
}
com::IDispatch* NewFolders(std::shared_ptr<StoreFile> store, int64_t parentId) {
  return new FoldersObject(std::move(store), parentId);
}
com::IDispatch* NewItems(std::shared_ptr<StoreFile> store, int64_t folderId) {
  return new ItemsObject(std::move(store), folderId);
}

}  // namespace mapi
