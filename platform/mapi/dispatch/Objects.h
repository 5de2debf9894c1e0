#pragma once
// Makers of the library's dispatch objects; each answers a new object with no
// reference yet (wrap it with Object() or a DispatchPtr).
#include <cstdint>
#include <memory>
#include <string>

#include "com/IDispatch.h"
#include "mapi/Session.h"
#include "mapi/StoreFile.h"

namespace mapi {

com::IDispatch* NewSessionObject();
com::IDispatch* NewProfManProfiles();
// An address entry: only its SMTP address (member 7) is asked for.
com::IDispatch* NewAddressEntry(std::wstring address);
com::IDispatch* NewStores(std::shared_ptr<Session> session);
com::IDispatch* NewStore(std::shared_ptr<StoreFile> store);
com::IDispatch* NewFolder(std::shared_ptr<StoreFile> store, int64_t folderId);
com::IDispatch* NewFolders(std::shared_ptr<StoreFile> store, int64_t parentId);
com::IDispatch* NewItems(std::shared_ptr<StoreFile> store, int64_t folderId);
com::IDispatch* NewMessage(std::shared_ptr<StoreFile> store, int64_t folderId, const std::wstring& messageClass);
com::IDispatch* NewTable(std::shared_ptr<StoreFile> store, int64_t folderId, TableKind kind);

}  // namespace mapi
