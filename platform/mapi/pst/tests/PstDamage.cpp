#include "PstDamage.h"

#include <algorithm>
#include <set>
#include <vector>

#include "mapi/MapiError.h"
#include "mapi/StoreFile.h"
#include "mapi/pst/PstBytes.h"
#include "mapi/pst/PstStore.h"
#include "win/Text.h"

using namespace mapi;
using namespace mapi::pst;

namespace psttest {
namespace {

constexpr size_t kHeaderSize = 564;
constexpr size_t kHeaderCopy = 0x2000;
constexpr size_t kFirstMap = 0x4400;
constexpr size_t kPage = 512;
constexpr size_t kPageBody = 496;
constexpr uint8_t kPtypeBbt = 0x80;

uint64_t BlockSpan(uint64_t cb) { return (cb + 16 + 63) / 64 * 64; }

bool LooksLikePage(const std::string& f, size_t at) {
  uint8_t t = uint8_t(f[at + kPageBody]);
  return t >= 0x80 && t <= 0x86 && f[at + kPageBody + 1] == f[at + kPageBody];
}

void FixPages(std::string& f) {
  for (size_t at = kFirstMap; at + kPage <= f.size(); at += kPage)
    if (LooksLikePage(f, at)) Put(f, at + kPageBody + 4, Crc32(f.data() + at, kPageBody), 4);
}

void FixHeader(std::string& f, size_t at) {
  if (f.size() < at + kHeaderSize || Get(f, at, 4) != 0x4E444221) return;
  Put(f, at + 4, Crc32(f.data() + at + 8, 471), 4);
  Put(f, at + 524, Crc32(f.data() + at + 8, 516), 4);
}

// The leaf record of key in the tree whose root the header names, walking down
// by keys; nullopt when the walk leaves the file or finds no such record.
std::optional<uint64_t> FindRecord(const std::string& f, int tree, uint64_t key) {
  auto [ib, bid] = TreeRoot(f, tree);
  (void)bid;
  for (int depth = 0; depth < 10; ++depth) {
    if (ib < kFirstMap || ib + kPage > f.size()) return std::nullopt;
    size_t n = uint8_t(f[ib + 488]), cbEnt = uint8_t(f[ib + 490]);
    int level = uint8_t(f[ib + 491]);
    if (cbEnt == 0 || n * cbEnt > 488) return std::nullopt;
    if (level == 0) {
      for (size_t i = 0; i < n; ++i) {
        uint64_t at = ib + i * cbEnt;
        if (Get(f, at, tree == 0 ? 4 : 8) == key) return at;
      }
      return std::nullopt;
    }
    uint64_t next = 0;
    for (size_t i = 0; i < n && Get(f, ib + i * 24, 8) <= key; ++i) next = Get(f, ib + i * 24 + 16, 8);
    if (!next) return std::nullopt;
    ib = next;
  }
  return std::nullopt;
}

}  // namespace

void FixChecksums(std::string& f) {
  FixPages(f);
  for (size_t at = kFirstMap; at + kPage <= f.size(); at += kPage) {
    if (uint8_t(f[at + kPageBody]) != kPtypeBbt || !LooksLikePage(f, at) || f[at + 491] != 0 || f[at + 490] != 24)
      continue;
    for (size_t i = 0, n = std::min<size_t>(uint8_t(f[at + 488]), 488 / 24); i < n; ++i) {
      uint64_t bid = Get(f, at + i * 24, 8), ib = Get(f, at + i * 24 + 8, 8), cb = Get(f, at + i * 24 + 16, 2);
      if (cb > 8176 || ib < kFirstMap || ib > f.size() || f.size() - ib < BlockSpan(cb)) continue;
      size_t t = size_t(ib + BlockSpan(cb) - 16);
      Put(f, t, cb, 2);
      Put(f, t + 4, Crc32(f.data() + ib, size_t(cb)), 4);
      Put(f, t + 8, bid, 8);
    }
  }
  FixPages(f);  // a block trailer written over a page
  FixHeader(f, 0);
  FixHeader(f, kHeaderCopy);
}

std::pair<uint64_t, uint64_t> TreeRoot(const std::string& f, int tree) {
  return {Get(f, tree == 0 ? 224 : 240, 8), Get(f, tree == 0 ? 216 : 232, 8)};
}

void SetTreeRoot(std::string& f, int tree, uint64_t ib, uint64_t bid) {
  Put(f, tree == 0 ? 224 : 240, ib, 8);
  Put(f, tree == 0 ? 216 : 232, bid, 8);
}

std::optional<NodeAt> FindNode(const std::string& f, uint32_t nid) {
  auto at = FindRecord(f, 0, nid);
  if (!at) return std::nullopt;
  return NodeAt{Get(f, size_t(*at + 8), 8), Get(f, size_t(*at + 16), 8), *at};
}

std::optional<BlockAt> FindBlock(const std::string& f, uint64_t bid) {
  auto at = FindRecord(f, 1, bid);
  if (!at) return std::nullopt;
  return BlockAt{Get(f, size_t(*at + 8), 8), size_t(Get(f, size_t(*at + 16), 2)), *at};
}

std::string MakeBTreePage(uint8_t ptype, int level, size_t entrySize, const std::string& entries, uint64_t bid) {
  std::string page = entries;
  page.resize(488, '\0');
  Append(page, entries.size() / entrySize, 1);
  Append(page, 488 / entrySize, 1);
  Append(page, entrySize, 1);
  Append(page, uint64_t(level), 1);
  Append(page, 0, 4);
  Append(page, ptype, 1);
  Append(page, ptype, 1);
  Append(page, 0, 2);
  Append(page, Crc32(page.data(), kPageBody), 4);
  Append(page, bid, 8);
  return page;
}

std::string ReadWholePstStore(const std::string& path) {
  try {
    auto store = PstStore::Open(path);
    std::vector<uint32_t> todo{kNidRootFolder};
    std::set<uint32_t> seen;
    size_t messages = 0;
    while (!todo.empty()) {
      uint32_t nid = todo.back();
      todo.pop_back();
      const PstFolder* f = seen.insert(nid).second ? store->Folder(nid) : nullptr;
      if (!f) continue;
      todo.insert(todo.end(), f->children.begin(), f->children.end());
      store->ForEachItem(nid, 0, [&](uint32_t m) {
        if (++messages > 64) return false;
        store->MessageProps(m);
        store->HasUncachedProp(m, TagId(PR_BODY));
        store->LoadMessage(m);
        return true;
      });
    }
    std::string guid;
    std::wstring name;
    for (uint16_t id = 0x8000; id < 0x8040; ++id) store->NamedPropName(id, guid, name);
    return {};
  } catch (const MapiError& e) {
    return win::ToUtf8(e.Text());
  }
}

std::string ReadWholeStoreFile(const std::string& path) {
  try {
    auto store = StoreFile::Open(win::FromUtf8(path), nullptr);
    const std::vector<uint32_t> columns = {PR_ENTRYID, PR_SUBJECT, PR_DISPLAY_NAME, PR_MESSAGE_SIZE,
                                           PR_BODY, PR_MESSAGE_CLASS, PR_CONTENT_COUNT, PR_SUBFOLDERS};
    std::vector<int64_t> todo{store->RootFolder().id};
    std::set<int64_t> seen;
    while (!todo.empty() && seen.size() < 64) {
      int64_t id = todo.back();
      todo.pop_back();
      if (!seen.insert(id).second) continue;
      store->GetFolder(id);
      for (int64_t i = 1, n = std::min<int64_t>(store->SubfolderCount(id), 64); i <= n; ++i)
        todo.push_back(store->SubfolderAt(id, i).id);
      store->TableRows(TableKind::Hierarchy, id, columns, 0, 64);
      for (const TableRow& row : store->TableRows(TableKind::Contents, id, columns, 0, 16)) {
        if (row.empty() || !row[0] || row[0]->bytes.size() < 32) continue;
        store->LoadMessage(int64_t(Get(row[0]->bytes, 24, 8)));
      }
      store->CountMatches(id, {{TagId(PR_SUBJECT), L"item 1"}}, 8);
      store->ItemCount(id);
    }
    return {};
  } catch (const MapiError& e) {
    return win::ToUtf8(e.Text());
  }
}

}  // namespace psttest
