/*
 * Translates between the 64-bit ids and wide strings of the callers and the 32-bit node ids and
 * UTF-8 of the PstStore below. Guarded turns standard-library exceptions met in the store into
 * MapiError. Table rows and text matches walk a folder with ForEachItem and read from the property
 * cache, loading a whole message just for a value the cache leaves out. Creating a folder,
 * deleting a message and registering a named property call Flush themselves, while SaveMessage
 * leaves it to the caller so that a batch shares one commit. Flush commits at once but syncs at
 * intervals, and the destructor's Close settles what is left.
 */
#include "mapi/pst/PstStoreFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "mapi/MapiError.h"
#include "mapi/pst/PstBytes.h"
#include "win/Guid.h"
#include "win/Text.h"

namespace mapi::pst {
namespace {

// A save is in the file when it returns; the disk catches up this often, so that
// a thread saving one small item after another waits for no sync per item.
constexpr auto kSyncEvery = std::chrono::milliseconds(500);

// Gives the 16 stored bytes under which PstStore files a property set; GuidText goes the other
// way.
std::string GuidBytes(const std::wstring& text) {
  win::Guid guid;
  win::GuidFromText(text, guid);
  auto bytes = win::GuidToBytes(guid);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::wstring GuidText(const std::string& bytes) {
  std::array<uint8_t, 16> raw{};
  // Bytes beyond 16 are ignored and missing ones stay zero, so a short GUID from the file is never
  // read past its end.
  std::memcpy(raw.data(), bytes.data(), std::min<size_t>(16, bytes.size()));
  return win::GuidToText(win::GuidFromBytes(raw));
}

// What else a damaged file makes the standard library throw (an allocation it
// cannot make, an index past a list's end) leaves a store call as the store's
// own error, never as a crash of the caller nor with the library's words.
template <typename Call>
auto Guarded(const std::wstring& op, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const MapiError&) {
    // Passed on untouched, so the store's own code and text survive. The order of the handlers
    // matters below too: bad_alloc is itself a std::exception and must be caught first.
    throw;
  } catch (const std::bad_alloc&) {
    throw MapiError(op, MAPI_E_NOT_ENOUGH_MEMORY, L"there is not enough memory to read the store file");
  } catch (const std::exception&) {
    throw MapiError(op, MAPI_E_CORRUPT_STORE, L"the store file holds data that does not fit together");
  }
}

}  // namespace

bool PstStoreFile::IsPstFile(const std::wstring& path) {
  int fd = ::open(win::ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  // A file shorter than four bytes gives a short read and so false. Nothing past the signature is
  // looked at, so true does not promise that Open succeeds.
  bool pst = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "!BDN", 4) == 0;
  ::close(fd);
  return pst;
}

std::unique_ptr<PstStoreFile> PstStoreFile::Create(const std::wstring& path, const StoreCreateInfo& info) {
  std::string file = win::ToUtf8(path);
  std::error_code ec;
  // A file that appeared at the path meanwhile is another program's: it stays.
  bool existed = std::filesystem::exists(std::filesystem::path(file), ec);
  try {
    return Guarded(L"Store.Create", [&] {
      // The constructor is private, which rules out make_unique here.
      return std::unique_ptr<PstStoreFile>(
          new PstStoreFile(PstStore::Create(file, info.name, info.ipmRootName, info.password)));
    });
  } catch (...) {
    // Takes away the half-made file of a failed creation. The error_code form does not throw, so a
    // failed removal cannot replace the exception being rethrown.
    if (!existed) std::filesystem::remove(std::filesystem::path(file), ec);
    throw;
  }
}

std::unique_ptr<PstStoreFile> PstStoreFile::Open(const std::wstring& path) {
  return Guarded(L"Store.Open", [&] {
    return std::unique_ptr<PstStoreFile>(new PstStoreFile(PstStore::Open(win::ToUtf8(path))));
  });
}

PstStoreFile::~PstStoreFile() {
  // Close writes the counts that unsynced flushes put off. A destructor is noexcept, so an
  // exception let out of here would end the process.
  try {
    store_->Close();
  } catch (const std::exception&) {
    // The messages are in the file; only a table is left behind, and the next open mends it.
  }
}

bool PstStoreFile::CheckPassword(const std::wstring& password) const {
  // A check value of 0 means the store has no password, and then whatever was typed is accepted.
  // Otherwise the CRC is taken over the UTF-8 form of the text.
  if (!store_->PasswordCrc()) return true;
  std::string bytes = win::ToUtf8(password);
  return Crc32(bytes.data(), bytes.size()) == store_->PasswordCrc();
}

const PstFolder& PstStoreFile::Folder(int64_t folderId) const {
  // The range is checked before the cast: 0x100000122 would otherwise be cut to 0x122 and answer
  // with the root folder.
  const PstFolder* f = folderId > 0 && folderId <= 0xFFFFFFFF ? store_->Folder(uint32_t(folderId)) : nullptr;
  if (!f) throw MapiError(L"Store.OpenFolder", MAPI_E_NOT_FOUND, L"the folder does not exist");
  return *f;
}

// The search root is the file's own business: the library shows the IPM tree.
std::vector<uint32_t> PstStoreFile::Children(const PstFolder& folder) const {
  // A copy in creation order, which fixes the positions SubfolderAt counts by.
  std::vector<uint32_t> out;
  for (uint32_t c : folder.children)
    if (c != kNidSearchRoot) out.push_back(c);
  return out;
}

FolderInfo PstStoreFile::GetFolder(int64_t folderId) const {
  const PstFolder& f = Folder(folderId);
  FolderInfo info;
  info.id = f.nid;
  // The root reports parent 0, which no folder id can be, so a walk upwards ends there.
  info.parentId = f.nid == kNidRootFolder ? 0 : f.parent;
  info.name = win::FromUtf8(f.name);
  info.containerClass = win::FromUtf8(f.containerClass);
  info.hidden = f.hidden;
  info.role = f.nid == kNidRootFolder ? kFolderRoleRoot : f.nid == kNidIpmSubtree ? kFolderRoleIpmRoot : kFolderRoleNormal;
  // The inbox has no fixed node id; it is the first child of the IPM subtree with that name in any
  // case. With "Inbox" and then "INBOX" there, the first gets the role and the second stays a
  // normal folder.
  if (f.parent == kNidIpmSubtree && win::EqualsNoCase(info.name, L"Inbox")) {
    const auto kids = Children(Folder(kNidIpmSubtree));
    for (uint32_t c : kids) {
      if (win::EqualsNoCase(win::FromUtf8(Folder(c).name), L"Inbox")) {
        if (c == f.nid) info.role = kFolderRoleInbox;
        break;
      }
    }
  }
  return info;
}

// Picks the first match in the same order as GetFolder, so both agree on which folder is the
// inbox. Where there is none it creates one, and so may write to the file.
FolderInfo PstStoreFile::Inbox() {
  for (uint32_t c : Children(Folder(kNidIpmSubtree)))
    if (win::EqualsNoCase(win::FromUtf8(Folder(c).name), L"Inbox")) return GetFolder(c);
  return CreateFolder(kNidIpmSubtree, L"Inbox", L"IPF.Note");
}

int64_t PstStoreFile::SubfolderCount(int64_t parentId) const {
  const PstFolder* f = parentId > 0 && parentId <= 0xFFFFFFFF ? store_->Folder(uint32_t(parentId)) : nullptr;
  return f ? int64_t(Children(*f).size()) : 0;
}

FolderInfo PstStoreFile::SubfolderAt(int64_t parentId, int64_t position) const {
  const PstFolder* f = parentId > 0 && parentId <= 0xFFFFFFFF ? store_->Folder(uint32_t(parentId)) : nullptr;
  if (f && position >= 1) {
    // Positions count from 1: position 1 is kids[0], and one equal to the size is the last. The
    // list is copied anew at each call.
    auto kids = Children(*f);
    if (size_t(position) <= kids.size()) return GetFolder(kids[size_t(position) - 1]);
  }
  throw MapiError(L"Folders.Item", MAPI_E_NOT_FOUND, L"no folder at position " + std::to_wstring(position));
}

FolderInfo PstStoreFile::CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) {
  const std::wstring op = L"Folders.Add";
  const PstFolder& parent = Folder(parentId);
  const std::hash<std::wstring> hash;
  // The set is filled at the first creation under this parent and then kept up to date below,
  // which works because the store neither renames nor removes folders. It takes in the search root
  // as well, so that name is also refused.
  auto [names, made] = childNames_.try_emplace(parent.nid);
  if (made)
    for (uint32_t c : parent.children) names->second.insert(hash(win::FoldCase(win::FromUtf8(Folder(c).name))));
  const size_t folded = hash(win::FoldCase(name));
  // A matching hash is only a hint: two different names may share one, so the names themselves
  // decide. A missing hash settles it at once, which relies on FoldCase giving equal text for
  // names that EqualsNoCase calls equal.
  if (names->second.count(folded))
    for (uint32_t c : parent.children)
      if (win::EqualsNoCase(win::FromUtf8(Folder(c).name), name))
        throw MapiError(op, MAPI_E_COLLISION, L"a folder named \"" + name + L"\" already exists there");
  uint32_t nid = Guarded(op, [&] { return store_->CreateFolder(parent.nid, name, containerClass); });
  // Noted after the store has made the folder, so a failed creation leaves no hash behind.
  names->second.insert(folded);
  Flush();
  return GetFolder(nid);
}

int64_t PstStoreFile::ItemCount(int64_t folderId) const {
  const PstFolder* f = folderId > 0 && folderId <= 0xFFFFFFFF ? store_->Folder(uint32_t(folderId)) : nullptr;
  return f ? int64_t(f->items) : 0;
}

int64_t PstStoreFile::SaveMessage(int64_t folderId, int64_t itemId, const MessageContent& content, uint64_t cap) {
  const std::wstring op = L"Message.Save";
  const PstFolder& folder = Folder(folderId);
  // Checked before anything is written, so a refused message leaves the file as it was.
  for (const auto& [id, p] : content.props)
    if (!IsStorableType(p.Type()))
      throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"a property type the store does not keep");
  // A cap of 0 means no limit. With a cap of 1000 and a file of 900, content of 100 is saved and
  // 101 is refused. A replacement counts in full too, with nothing taken off for the message it
  // replaces.
  if (cap && SizeBytes() + content.StoredSize() > cap)
    throw MapiError(op, MAPI_E_STORE_FULL, L"the store has reached its size limit");
  return Guarded(op, [&] {
    // Item 0 asks for a new message and skips the lookup. Another id must still name a message, so
    // an open message that was deleted meanwhile is not brought back by a save.
    if (itemId && (itemId > 0xFFFFFFFF || !store_->MessageFolder(uint32_t(itemId))))
      throw MapiError(op, MAPI_E_NOT_FOUND, L"the message was deleted");
    return store_->SaveMessage(folder.nid, uint32_t(itemId), content);
  });
}

void PstStoreFile::DeleteMessage(int64_t itemId) {
  if (itemId <= 0 || itemId > 0xFFFFFFFF) return;
  const bool deleted = Guarded(L"Message.Delete", [&] {
    // An id that names no message is passed over without an error, and then there is nothing to
    // flush.
    if (!store_->MessageFolder(uint32_t(itemId))) return false;
    store_->DeleteMessage(uint32_t(itemId));
    return true;
  });
  if (deleted) Flush();
}

MessageContent PstStoreFile::LoadMessage(int64_t itemId) {
  if (itemId <= 0 || itemId > 0xFFFFFFFF)
    throw MapiError(L"Store.OpenMessage", MAPI_E_NOT_FOUND, L"the message does not exist");
  return Guarded(L"Store.OpenMessage", [&] { return store_->LoadMessage(uint32_t(itemId)); });
}

void PstStoreFile::Flush() {
  auto now = std::chrono::steady_clock::now();
  // With flushes at 100, 300 and 600 ms after the last sync, the first two just commit and the
  // third also syncs and writes the counts. The age is looked at only when Flush is called.
  bool sync = now - synced_ >= kSyncEvery;
  // Folder counts and contents tables follow at the sync: a save costs the same in a folder of any size.
  // The sync goes on beside the saves that follow.
  Guarded(L"Message.Save", [&] { store_->Commit(sync, sync, true); });
  // Reached only if Commit did not throw, so after a failure the next Flush tries the sync again.
  if (sync) synced_ = now;
}

uint16_t PstStoreFile::NamedPropId(const std::wstring& normalisedGuid, const std::wstring& name, bool create) {
  std::string guid = GuidBytes(normalisedGuid);
  // Looks without creating first: a name already known costs no commit. An id of 0 means unknown.
  uint16_t id = store_->NamedPropId(guid, name, false);
  if (id || !create) return id;
  id = Guarded(L"Message.GetIDsFromNames", [&] { return store_->NamedPropId(guid, name, true); });
  Flush();
  return id;
}

bool PstStoreFile::NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) const {
  std::string bytes;
  if (!store_->NamedPropName(propId, bytes, name)) return false;
  guid = GuidText(bytes);
  return true;
}

std::optional<PropValue> PstStoreFile::ItemColumn(const StoreFile& owner, uint32_t folder, uint32_t item,
                                                  uint32_t tag) {
  std::optional<PropValue> stored;
  // The switch goes by property id and ignores the type in the tag; ConvertForTag makes the type
  // match at the end. Entry ids are built by the owner instead of being looked up in the message.
  switch (TagId(tag)) {
    case TagId(PR_ENTRYID): case TagId(PR_LONGTERM_ENTRYID_FROM_TABLE):
      stored = PropValue::Binary(PR_ENTRYID, owner.MessageEntryId(item));
      break;
    case TagId(PR_PARENT_ENTRYID):
      stored = PropValue::Binary(PR_PARENT_ENTRYID, owner.FolderEntryId(folder));
      break;
    default: {
      const PropMap& props = store_->MessageProps(item);
      if (auto it = props.find(TagId(tag)); it != props.end()) {
        // Copied, because the reference from MessageProps holds only until the next call to the
        // store.
        stored = it->second;
      } else if (store_->HasUncachedProp(item, TagId(tag))) {
        MessageContent content = store_->LoadMessage(item);
        if (const PropValue* p = content.Find(TagId(tag))) stored = *p;
      }
    }
  }
  PropValue out;
  // A missing or unconvertible value becomes an empty cell, so the cells of a row stay in line
  // with the columns asked for.
  if (!stored || !ConvertForTag(*stored, tag, out)) return std::nullopt;
  return out;
}

std::vector<TableRow> PstStoreFile::TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                              const std::vector<uint32_t>& columns, int64_t offset, int64_t count) {
  return Guarded(L"MAPITable.ExecSQL", [&] { return ReadTableRows(owner, kind, folderId, columns, offset, count); });
}

std::vector<TableRow> PstStoreFile::ReadTableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                                  const std::vector<uint32_t>& columns, int64_t offset, int64_t count) {
  std::vector<TableRow> rows;
  const PstFolder* f = folderId > 0 && folderId <= 0xFFFFFFFF ? store_->Folder(uint32_t(folderId)) : nullptr;
  if (!f || count <= 0 || offset < 0) return rows;
  if (kind == TableKind::Contents) {
    store_->ForEachItem(f->nid, size_t(offset), [&](uint32_t item) {
      TableRow row;
      for (uint32_t tag : columns) row.push_back(ItemColumn(owner, f->nid, item, tag));
      rows.push_back(std::move(row));
      // Tested after the row is added, which is why a count of 0 or less has to return earlier.
      // Offset 20 and count 10 over 40 messages give the 21st to the 30th.
      return rows.size() < size_t(count);
    });
    return rows;
  }
  // Whatever kind is not Contents is answered with the subfolders, the search root left out as in
  // SubfolderCount.
  const std::vector<uint32_t> children = Children(*f);
  for (size_t i = size_t(offset); i < children.size() && rows.size() < size_t(count); ++i) {
    const PstFolder& child = Folder(children[i]);
    FolderInfo info = GetFolder(children[i]);
    TableRow row;
    for (uint32_t tag : columns)
      row.push_back(owner.FolderColumnOf(info, int64_t(Children(child).size()), int64_t(child.items), tag));
    rows.push_back(std::move(row));
  }
  return rows;
}

int64_t PstStoreFile::CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                                   int64_t limit) {
  return Guarded(L"MAPITable.ExecSQL", [&] { return CountMatchesIn(folderId, equals, limit); });
}

int64_t PstStoreFile::CountMatchesIn(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                                     int64_t limit) {
  const PstFolder* f = folderId > 0 && folderId <= 0xFFFFFFFF ? store_->Folder(uint32_t(folderId)) : nullptr;
  if (!f) return 0;
  int64_t n = 0;
  // Without this the visitor would count a matching first message before it compares n with the
  // limit. A negative limit means no limit.
  if (limit == 0) return 0;
  store_->ForEachItem(f->nid, 0, [&](uint32_t item) {
    bool all = true;
    for (const auto& [id, text] : equals) {
      // Fetched again for each condition, since the calls made for the one before may have ended
      // the reference.
      const PropMap& props = store_->MessageProps(item);
      auto it = props.find(id);
      std::optional<PropValue> value;
      if (it != props.end()) value = it->second;
      else if (store_->HasUncachedProp(item, id)) {
        MessageContent content = store_->LoadMessage(item);
        if (const PropValue* p = content.Find(id)) value = *p;
      }
      // The text must be equal to the letter, case included, and a missing or non-string value is
      // no match. An empty list of conditions counts all messages.
      if (!value || !IsStringType(value->Type()) || value->text != text) {
        all = false;
        break;
      }
    }
    if (all) ++n;
    return limit < 0 || n < limit;
  });
  return n;
}

}  // namespace mapi::pst
