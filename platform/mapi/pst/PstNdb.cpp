#include "mapi/pst/PstNdb.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "mapi/MapiError.h"
#include "mapi/pst/PstBytes.h"
#include "win/Text.h"

namespace mapi::pst {
namespace {

constexpr size_t kHeaderSize = 564;
constexpr uint64_t kDListOffset = 0x4200;
constexpr uint64_t kHeaderCopyOffset = 0x2000;  // in the space the format leaves unused
constexpr uint64_t kFirstMap = 0x4400;
constexpr uint64_t kMapRange = 496 * 8 * 64;  // the bytes one allocation map covers
constexpr size_t kPageSize = 512;
constexpr uint64_t kMapUnits = kMapRange / 64;
// Allocation maps kept at hand beyond those a commit changes.
constexpr size_t kMapBudget = 64;
constexpr size_t kPageBody = 496;
constexpr uint8_t kPtypeBbt = 0x80;
constexpr uint8_t kPtypeNbt = 0x81;
constexpr uint8_t kPtypeFMap = 0x82;
constexpr uint8_t kPtypePMap = 0x83;
constexpr uint8_t kPtypeAMap = 0x84;
constexpr uint8_t kPtypeFPMap = 0x85;
constexpr uint8_t kPtypeDList = 0x86;
constexpr size_t kXEntries = (kMaxBlockData - 8) / 8;    // bids in one data-tree block
constexpr size_t kSlEntries = (kMaxBlockData - 8) / 24;  // subnode leaf entries
constexpr size_t kSiEntries = (kMaxBlockData - 8) / 16;  // subnode index entries
const std::wstring kOp = L"Store";

uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint64_t BlockSpan(uint64_t cb) { return Align(cb + 16, 64); }

[[noreturn]] void Corrupt(const std::wstring& what) {
  throw MapiError(kOp, MAPI_E_CORRUPT_STORE, what);
}
[[noreturn]] void DiskError(const std::wstring& what, int err) {
  throw MapiError(kOp, MAPI_E_DISK_ERROR, what + L": " + win::FromUtf8(std::strerror(err)));
}

// The most levels a file's trees have: node and block B-trees, data trees above
// their data blocks, subnode trees above their leaves.
constexpr int kMaxBTreeLevel = 8;
constexpr int kMaxDataTreeLevel = 2;
constexpr int kMaxSubnodeLevel = 1;
// The most runs of given-up space that wait for a checkpoint (a word each).
constexpr size_t kMaxWaitingRuns = 32768;
// Space given up waits for a checkpoint before it is used again: past this
// share of the file (or this least), a checkpoint starts, so that the file
// does not grow by what waits.
constexpr uint64_t kWaitingShare = 16;
constexpr uint64_t kMinWaiting = 1 << 20;
// The most node ids of one type: the index has 27 bits.
constexpr uint32_t kMaxNidIndex = (uint32_t(1) << 27) - 1;

// Where a new file's node ids of each type start (those below are the format's own).
uint32_t FirstNid(int type) {
  return type == kNidTypeSearchFolder    ? 0x4000
         : type == kNidTypeNormalMessage ? 0x10000
         : type == kNidTypeAssocMessage  ? 0x8000
                                         : 0x400;
}
// The id after `id` in a counter that steps by four (the low bits are flags).
uint64_t NextId(uint64_t id) { return (id | 3) + 1; }

// What a walk over a tree of the file has reached: a damaged file may list a
// page or block twice (even under itself), which would make a walk never end or
// read one part of the file again and again.
class Visited {
 public:
  explicit Visited(const wchar_t* what) : what_(what) {}
  void Add(uint64_t id) {
    if (!seen_.insert(id).second) Corrupt(std::wstring(what_) + L" lists one part of the file twice");
  }

 private:
  const wchar_t* what_;
  std::unordered_set<uint64_t> seen_;
};

// The longest run of free units in a map's bits (a set bit is a used unit; the
// first unit of a byte is its high bit). A byte at a time: its free units at
// either end join the runs beside it, and the longest inside it is looked up.
// The longest run of free units within each value of a byte; with `inner`,
// of those closed by a used unit on both sides.
const std::array<uint8_t, 256>& RunInByte(bool inner = false) {
  static const auto make = [](bool bounded) {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      int best = 0, run = 0;
      bool closedBefore = !bounded;
      for (int i = 7; i >= 0; --i) {
        if ((b >> i) & 1) {
          if (closedBefore) best = std::max(best, run);
          closedBefore = true;
          run = 0;
        } else {
          ++run;
        }
      }
      if (!bounded) best = std::max(best, run);
      t[size_t(b)] = uint8_t(best);
    }
    return t;
  };
  static const std::array<uint8_t, 256> all = make(false), closed = make(true);
  return inner ? closed : all;
}

uint16_t LongestRun(const std::array<uint8_t, 496>& bits) {
  const std::array<uint8_t, 256>& inside = RunInByte();
  uint64_t best = 0, run = 0;
  for (uint8_t byte : bits) {
    if (byte == 0) {
      run += 8;
      continue;
    }
    run += uint64_t(std::countl_zero(byte));
    best = std::max({best, run, uint64_t(inside[byte])});
    run = uint64_t(std::countr_zero(byte));
  }
  return uint16_t(std::max(best, run));
}

// The deprecated free maps still have their places in the file; they are kept
// filled, so that no program takes them for a hint of free space.
struct MapPages {
  bool pmap, fmap, fpmap;
  int Count() const { return 1 + pmap + fmap + fpmap; }
};
MapPages MapPagesOf(uint64_t k) {
  return {k % 8 == 0, k >= 128 && (k - 128) % 496 == 0, k >= 8192 && (k - 8192) % (496 * 8 * 8) == 0};
}

// One writer per file: the lock is held while the file is open and goes with the
// process, however it ends. Another process (or another open of the file) is refused.
void LockOrRefuse(int fd, const std::string& path) {
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return;
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK)
    throw MapiError(L"Store.Open", MAPI_E_NO_ACCESS,
                    L"the store file \"" + win::FromUtf8(path) + L"\" is in use by another program");
  DiskError(L"cannot lock \"" + win::FromUtf8(path) + L"\"", err);
}

}  // namespace

// A B-tree of the file, its pages loaded as they are reached and let go again
// once clean (beyond a fixed number of pages): memory does not grow with the
// file. Pages changed since the last commit are written anew to free space, the
// pages they replace are given up; a changed page's parents are changed too.
class BTree {
 public:
  struct Page {
    int level = 0;
    std::vector<uint64_t> keys;
    std::string recs;                           // leaf records, side by side as in the file
    std::vector<std::unique_ptr<Page>> kids;    // child pages; null: not loaded
    std::vector<uint64_t> kidIb, kidBid;        // where each child lies in the file
    uint64_t ib = 0, bid = 0;
    bool dirty = true;
  };
  // Reads the page at ib (with its bid, at the level its parent expects).
  using Loader = std::function<std::unique_ptr<Page>(uint64_t ib, uint64_t bid, int level)>;
  static constexpr size_t kPageBudget = 1024;

  BTree(uint8_t ptype, size_t recSize) : ptype_(ptype), recSize_(recSize), root_(std::make_unique<Page>()) {}

  uint8_t Ptype() const { return ptype_; }
  size_t RecSize() const { return recSize_; }
  size_t LeafMax() const { return 488 / recSize_; }
  static constexpr size_t kInnerMax = 488 / 24;
  Page& Root() { return *root_; }
  void SetRoot(std::unique_ptr<Page> root) { root_ = std::move(root); }
  void SetLoader(Loader load) { load_ = std::move(load); }
  std::vector<uint64_t>& Given() { return given_; }

  // The record of key; empty when there is none.
  std::string_view Find(uint64_t key) {
    Page* p = root_.get();
    while (p->level > 0) {
      size_t i = ChildIndex(*p, key);
      if (i >= p->kids.size()) return {};
      p = &Kid(*p, i);
    }
    auto it = std::lower_bound(p->keys.begin(), p->keys.end(), key);
    if (it == p->keys.end() || *it != key) return {};
    return std::string_view(p->recs).substr(size_t(it - p->keys.begin()) * recSize_, recSize_);
  }

  void Put(uint64_t key, std::string rec) {
    auto sibling = PutIn(*root_, key, std::move(rec));
    if (sibling) {
      auto root = std::make_unique<Page>();
      root->level = root_->level + 1;
      root->keys = {root_->keys.front(), sibling->keys.front()};
      root->kidIb = {root_->ib, 0};
      root->kidBid = {root_->bid, 0};
      root->kids.push_back(std::move(root_));
      root->kids.push_back(std::move(sibling));
      root_ = std::move(root);
      ++loaded_;
    }
  }

  bool Erase(uint64_t key) {
    bool found = false;
    EraseIn(*root_, key, found);
    while (root_->level > 0 && root_->kids.size() == 1) {
      Kid(*root_, 0);
      Give(*root_);
      root_ = std::move(root_->kids.front());
      root_->dirty = true;
    }
    if (root_->level > 0 && root_->kids.empty()) {
      Give(*root_);
      root_ = std::make_unique<Page>();
    }
    return found;
  }

  // Every record in key order; pages loaded for the walk are let go after it.
  void ForEach(const std::function<void(std::string_view)>& fn) {
    WalkPages(*root_, [&](const Page& p) {
      for (size_t at = 0; p.level == 0 && at < p.recs.size(); at += recSize_)
        fn(std::string_view(p.recs).substr(at, recSize_));
    });
  }
  void ForEachPage(const std::function<void(const Page&)>& fn) { WalkPages(*root_, fn); }

  // Marks changed the pages that lie at or past `ib`, and their parents, up to
  // `budget` of them (a marked page stays in memory): the next commit writes them anew.
  void MarkPagesFrom(uint64_t ib, size_t budget) {
    size_t marked = 0;
    MarkFrom(*root_, ib, budget, marked);
  }

  // After a commit: past the budget, only the path to the last page stays loaded
  // (where the rising keys of new nodes and blocks go).
  void Trim() {
    if (loaded_ <= kPageBudget) return;
    loaded_ = 0;
    for (Page* p = root_.get(); p && p->level > 0; p = p->kids.empty() ? nullptr : p->kids.back().get()) {
      ++loaded_;
      for (size_t i = 0; i + 1 < p->kids.size(); ++i) Unload(*p, i);
    }
  }

 private:
  static size_t ChildIndex(const Page& p, uint64_t key) {
    auto it = std::upper_bound(p.keys.begin(), p.keys.end(), key);
    return it == p.keys.begin() ? 0 : size_t(it - p.keys.begin()) - 1;
  }
  Page& Kid(Page& p, size_t i) {
    if (!p.kids.at(i)) {
      p.kids[i] = load_(p.kidIb.at(i), p.kidBid.at(i), p.level - 1);
      ++loaded_;
    }
    return *p.kids[i];
  }
  static void Unload(Page& p, size_t i) {
    if (!p.kids[i] || p.kids[i]->dirty) return;
    p.kidIb[i] = p.kids[i]->ib;
    p.kidBid[i] = p.kids[i]->bid;
    p.kids[i].reset();
  }
  void Give(Page& p) {
    if (p.ib) given_.push_back(p.ib);
    p.ib = 0;
  }
  void WalkPages(Page& p, const std::function<void(const Page&)>& fn) {
    fn(p);
    for (size_t i = 0; i < p.kids.size(); ++i) {
      bool wasLoaded = p.kids[i] != nullptr;
      WalkPages(Kid(p, i), fn);
      if (!wasLoaded) Unload(p, i);
    }
  }

  bool MarkFrom(Page& p, uint64_t ib, size_t budget, size_t& marked) {
    bool mark = p.ib >= ib;
    for (size_t i = 0; i < p.kids.size() && marked < budget; ++i) {
      bool wasLoaded = p.kids[i] != nullptr;
      mark |= MarkFrom(Kid(p, i), ib, budget, marked);
      if (!wasLoaded) Unload(p, i);  // a page marked stays
    }
    if (mark && !p.dirty) ++marked;
    p.dirty |= mark;
    return mark;
  }

  std::unique_ptr<Page> PutIn(Page& p, uint64_t key, std::string rec) {
    p.dirty = true;
    if (p.level == 0) {
      auto it = std::lower_bound(p.keys.begin(), p.keys.end(), key);
      size_t at = size_t(it - p.keys.begin());
      if (it != p.keys.end() && *it == key) {
        p.recs.replace(at * recSize_, recSize_, rec);
        return nullptr;
      }
      p.keys.insert(it, key);
      p.recs.insert(at * recSize_, rec);
      if (p.keys.size() <= LeafMax()) return nullptr;
      return Split(p, at == p.keys.size() - 1);
    }
    if (p.kids.empty()) {
      p.kids.push_back(std::make_unique<Page>());
      p.kidIb.push_back(0);
      p.kidBid.push_back(0);
      p.keys.push_back(key);
      ++loaded_;
    }
    size_t i = ChildIndex(p, key);
    auto sibling = PutIn(Kid(p, i), key, std::move(rec));
    p.keys[i] = p.kids[i]->keys.front();
    if (sibling) {
      p.keys.insert(p.keys.begin() + long(i) + 1, sibling->keys.front());
      p.kids.insert(p.kids.begin() + long(i) + 1, std::move(sibling));
      p.kidIb.insert(p.kidIb.begin() + long(i) + 1, 0);
      p.kidBid.insert(p.kidBid.begin() + long(i) + 1, 0);
      if (p.kids.size() > kInnerMax) return Split(p, i + 1 == p.kids.size() - 1);
    }
    return nullptr;
  }

  // Keys come mostly in rising order, so a page that overflows at its end keeps
  // all but the last entry: pages stay full.
  std::unique_ptr<Page> Split(Page& p, bool atEnd) {
    auto s = std::make_unique<Page>();
    ++loaded_;
    s->level = p.level;
    size_t keep = atEnd ? p.keys.size() - 1 : p.keys.size() / 2;
    s->keys.assign(p.keys.begin() + long(keep), p.keys.end());
    p.keys.resize(keep);
    if (p.level == 0) {
      s->recs.assign(p.recs, keep * recSize_);
      p.recs.resize(keep * recSize_);
    } else {
      s->kids.assign(std::make_move_iterator(p.kids.begin() + long(keep)), std::make_move_iterator(p.kids.end()));
      s->kidIb.assign(p.kidIb.begin() + long(keep), p.kidIb.end());
      s->kidBid.assign(p.kidBid.begin() + long(keep), p.kidBid.end());
      p.kids.resize(keep);
      p.kidIb.resize(keep);
      p.kidBid.resize(keep);
    }
    return s;
  }

  // True when the page is left empty and is to be dropped by its parent.
  bool EraseIn(Page& p, uint64_t key, bool& found) {
    if (p.level == 0) {
      auto it = std::lower_bound(p.keys.begin(), p.keys.end(), key);
      if (it == p.keys.end() || *it != key) return false;
      found = true;
      p.dirty = true;
      p.recs.erase(size_t(it - p.keys.begin()) * recSize_, recSize_);
      p.keys.erase(it);
      return p.keys.empty();
    }
    if (p.kids.empty()) return true;
    size_t i = ChildIndex(p, key);
    bool empty = EraseIn(Kid(p, i), key, found);
    if (!found) return false;
    p.dirty = true;
    if (empty) {
      Give(*p.kids[i]);
      p.kids.erase(p.kids.begin() + long(i));
      p.kidIb.erase(p.kidIb.begin() + long(i));
      p.kidBid.erase(p.kidBid.begin() + long(i));
      p.keys.erase(p.keys.begin() + long(i));
    } else {
      p.keys[i] = p.kids[i]->keys.front();
    }
    return p.kids.empty();
  }

  uint8_t ptype_;
  size_t recSize_;
  std::unique_ptr<Page> root_;
  Loader load_;
  size_t loaded_ = 0;            // pages loaded or made since the last trim
  std::vector<uint64_t> given_;  // offsets of pages no longer part of the tree
};

NdbFile::NdbFile(int fd)
    : fd_(fd), nbt_(std::make_unique<BTree>(kPtypeNbt, 32)), bbt_(std::make_unique<BTree>(kPtypeBbt, 24)) {
  for (int t = 0; t < 32; ++t) nextNid_[t] = FirstNid(t);
  // Held once, the lists of what waits for a checkpoint do not grow and
  // shrink through the heap; pages not used yet take no memory.
  waitingFree_.Reserve(2 * kMaxWaitingRuns);
  syncingFree_.Reserve(2 * kMaxWaitingRuns);
  LoadTree(*nbt_, 0, 0, -1);
  LoadTree(*bbt_, 0, 0, -1);
}

NdbFile::~NdbFile() {
  if (syncer_.joinable()) syncer_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<NdbFile> NdbFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) DiskError(L"cannot create \"" + win::FromUtf8(path) + L"\"", errno);
  LockOrRefuse(fd, path);
  std::unique_ptr<NdbFile> f(new NdbFile(fd));
  f->fileSize_ = kFirstMap;
  if (::ftruncate(fd, off_t(kFirstMap)) != 0) DiskError(L"cannot size the file", errno);
  // An empty density list: free space is found from the allocation maps.
  std::string dlist(kPageBody, '\0');
  f->WriteAt(f->MakePage(dlist, kPtypeDList, kDListOffset, kDListOffset, false), kDListOffset);
  f->AddMapRange();
  f->FlushWrites();
  return f;
}

std::unique_ptr<NdbFile> NdbFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    throw MapiError(L"Store.Open", errno == ENOENT ? MAPI_E_NOT_FOUND : MAPI_E_NO_ACCESS,
                    L"cannot open \"" + win::FromUtf8(path) + L"\": " + win::FromUtf8(std::strerror(errno)));
  LockOrRefuse(fd, path);
  std::unique_ptr<NdbFile> f(new NdbFile(fd));
  f->ReadHeader();
  return f;
}

void NdbFile::WriteAt(std::string bytes, uint64_t ib) {
  if (bytes.empty()) return;
  // Two writes to one place within a commit keep their order by going out first.
  auto next = writes_.lower_bound(ib);
  bool overlaps = (next != writes_.end() && next->first < ib + bytes.size()) ||
                  (next != writes_.begin() && std::prev(next)->first + std::prev(next)->second.size() > ib);
  if (overlaps) FlushWrites();
  writesBytes_ += bytes.size();
  writes_[ib] = std::move(bytes);
  if (writesBytes_ >= (8u << 20)) FlushWrites();
}

void NdbFile::WriteNow(const std::string& bytes, uint64_t ib) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(ib + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) DiskError(L"cannot write the file", n < 0 ? errno : EIO);
    done += size_t(n);
  }
}

void NdbFile::FlushWrites() {
  auto writes = std::move(writes_);
  writes_.clear();
  writesBytes_ = 0;
  auto next = writes.begin();
  try {
    std::string run;
    while (next != writes.end()) {
      // The writes that follow one another go out in one call.
      const uint64_t runAt = next->first;
      auto end = std::next(next);
      size_t size = next->second.size();
      for (; end != writes.end() && end->first == runAt + size; ++end) size += end->second.size();
      if (std::next(next) == end) {
        WriteNow(next->second, runAt);
      } else {
        run.clear();
        run.reserve(size);
        for (auto it = next; it != end; ++it) run += it->second;
        WriteNow(run, runAt);
      }
      next = end;
    }
  } catch (...) {
    // What did not reach the file (a full disk) goes out with the next flush:
    // a later header must never point at pages that were not written.
    for (; next != writes.end(); ++next) {
      writesBytes_ += next->second.size();
      writes_.insert(std::move(*next));
    }
    throw;
  }
}

std::string NdbFile::ReadAt(uint64_t ib, size_t size) {
  if (!writes_.empty()) FlushWrites();
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, out.data() + done, size - done, off_t(ib + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) DiskError(L"cannot read the file", errno);
    if (n == 0) Corrupt(L"the file ends inside a block");
    done += size_t(n);
  }
  return out;
}

std::string NdbFile::MakePage(std::string body, uint8_t ptype, uint64_t ib, uint64_t bid, bool signed_) {
  body.resize(kPageBody, '\0');
  Append(body, ptype, 1);
  Append(body, ptype, 1);
  Append(body, signed_ ? BlockSig(ib, bid) : 0, 2);
  Append(body, Crc32(body.data(), kPageBody), 4);
  Append(body, bid, 8);
  return body;
}

NdbFile::MapPage& NdbFile::Map(uint64_t k) {
  auto it = mapCache_.find(k);
  if (it == mapCache_.end()) {
    if (mapCache_.size() >= 2 * kMapBudget) TrimMaps();
    uint64_t base = kFirstMap + k * kMapRange;
    std::string page = ReadAt(base, kPageSize);
    if (uint8_t(page[kPageBody]) != kPtypeAMap || Get(page, kPageBody + 4, 4) != Crc32(page.data(), kPageBody))
      Corrupt(L"an allocation map does not match its checksum");
    it = mapCache_.try_emplace(k).first;
    std::memcpy(it->second.bits.data(), page.data(), kPageBody);
  }
  it->second.used = ++mapClock_;
  return it->second;
}

// Lets go of the maps looked at least recently; changed ones stay until written.
void NdbFile::TrimMaps() {
  std::vector<std::pair<uint64_t, uint64_t>> clean;
  for (const auto& [k, m] : mapCache_)
    if (!m.dirty) clean.emplace_back(m.used, k);
  if (clean.size() <= kMapBudget) return;
  std::sort(clean.begin(), clean.end());
  for (size_t i = 0; i + kMapBudget < clean.size(); ++i) mapCache_.erase(clean[i].second);
}

void NdbFile::MarkUsed(uint64_t ib, uint64_t size, bool used) {
  uint64_t end = ib + size;
  ib = std::max(ib, kFirstMap);  // before the first map: the header's part, always in use
  while (ib < end) {
    uint64_t k = (ib - kFirstMap) / kMapRange;
    if (k >= maps_) break;
    uint64_t base = kFirstMap + k * kMapRange, stop = std::min(end, base + kMapRange);
    MapPage& m = Map(k);
    // The free totals are kept as the bits change, not counted per commit.
    int64_t change = 0;
    for (uint64_t u = (ib - base) / 64, last = (stop - base) / 64; u < last; ++u) {
      uint8_t bit = uint8_t(0x80 >> (u % 8));
      uint8_t& byte = m.bits[size_t(u / 8)];
      if (bool(byte & bit) == used) continue;
      byte ^= bit;
      change += used ? -1 : 1;
    }
    if (change) {
      m.dirty = true;
      mapFree_[k] = uint16_t(int64_t(mapFree_[k]) + change);
      freeUnits_ = uint64_t(int64_t(freeUnits_) + change);
      // Worked out once for the maps a batch changes, or by the caller that knows it.
      if (!deferRuns_) SetLongestRun(k, LongestRun(m.bits));
      else if (staleRuns_.empty() || staleRuns_.back() != k) staleRuns_.push_back(k);
    }
    ib = stop;
  }
}

void NdbFile::AddMapRange() {
  uint64_t k = maps_++;
  uint64_t base = kFirstMap + k * kMapRange;
  MapPages pages = MapPagesOf(k);
  // The file grows as its space is used, not a whole map's range at a time.
  uint64_t reserved = uint64_t(pages.Count()) * kPageSize;
  try {
    GrowTo(base + reserved);
  } catch (...) {
    --maps_;
    throw;
  }
  MapPage& m = mapCache_[k];
  m.bits.fill(0);
  m.dirty = true;
  m.used = ++mapClock_;
  mapFree_.push_back(uint16_t(kMapUnits));
  freeUnits_ += kMapUnits;
  SetLongestRun(k, uint16_t(kMapUnits));
  MarkUsed(base, reserved, true);
  uint64_t at = base + kPageSize;
  if (pages.pmap) {
    WriteAt(MakePage(std::string(kPageBody, '\xFF'), kPtypePMap, at, at, false), at);
    at += kPageSize;
  }
  if (pages.fmap) {
    WriteAt(MakePage(std::string(kPageBody, '\0'), kPtypeFMap, at, at, false), at);
    at += kPageSize;
  }
  if (pages.fpmap) {
    WriteAt(MakePage(std::string(kPageBody, '\xFF'), kPtypeFPMap, at, at, false), at);
    at += kPageSize;
  }
}

uint64_t NdbFile::TailStart() {
  uint64_t k = maps_ - 1, base = kFirstMap + k * kMapRange;
  uint64_t u = std::min(kMapUnits, (std::max(Align(fileSize_, 64), base) - base) / 64);
  const MapPage& m = Map(k);
  // A byte at a time over free stretches: this runs with every allocation, and
  // the last map is mostly free after the file grew.
  while (u > 0) {
    if (u % 8 == 0 && m.bits[size_t(u / 8 - 1)] == 0) {
      u -= 8;
      continue;
    }
    if (m.bits[size_t((u - 1) / 8)] & (0x80 >> ((u - 1) % 8))) break;
    --u;
  }
  return base + u * 64;
}

namespace {

// The best place for `units` free units at a multiple of `align` in a map: in
// the shortest free run that holds them, so that long runs stay long for the
// blocks that need them and little is left over. kMapUnits when none does.
uint64_t FindBestRun(const std::array<uint8_t, 496>& bits, uint64_t units, uint64_t align, uint64_t& runLength) {
  uint64_t best = kMapUnits, bestLength = ~uint64_t(0);
  uint64_t start = kMapUnits;  // of the free run being followed
  auto close = [&](uint64_t end) {
    if (start == kMapUnits) return;
    uint64_t at = (start + align - 1) & ~(align - 1);
    // A few units left over are seldom used again: a run that leaves none, or
    // enough for a page, is better.
    uint64_t left = end - start - units, score = left == 0 || left >= 8 ? left : left + kMapUnits;
    if (at + units <= end && score < bestLength) {
      best = at;
      bestLength = score;
      runLength = end - start;
    }
    start = kMapUnits;
  };
  // A byte at a time: its free units at either end end the run before it and
  // start the next; only a byte with room inside it for the units is looked
  // into unit by unit.
  const std::array<uint8_t, 256>& inside = RunInByte(true);
  for (uint64_t i = 0; i < bits.size(); ++i) {
    const uint8_t byte = bits[size_t(i)];
    const uint64_t u = i * 8;
    if (byte == 0) {
      if (start == kMapUnits) start = u;
      continue;
    }
    if (inside[byte] >= units) {
      for (uint64_t v = u; v < u + 8; ++v) {
        if (byte & (0x80 >> (v - u))) {
          close(v);
          if (bestLength == 0) return best;
        } else if (start == kMapUnits) {
          start = v;
        }
      }
      continue;
    }
    const uint64_t lead = uint64_t(std::countl_zero(byte)), trail = uint64_t(std::countr_zero(byte));
    if (lead && start == kMapUnits) start = u;
    close(u + lead);
    if (bestLength == 0) return best;
    if (trail) start = u + 8 - trail;
  }
  close(kMapUnits);
  return best;
}

}  // namespace

void NdbFile::SetLongestRun(uint64_t k, uint16_t units) {
  if (k >= runLeaves_) {
    uint64_t leaves = std::max<uint64_t>(runLeaves_ * 2, 64);
    while (leaves <= k) leaves *= 2;
    std::vector<uint16_t> tree(size_t(2 * leaves), 0);
    for (uint64_t i = 0; i < runLeaves_; ++i) tree[size_t(leaves + i)] = runTree_[size_t(runLeaves_ + i)];
    for (uint64_t i = leaves - 1; i >= 1; --i) tree[size_t(i)] = std::max(tree[size_t(2 * i)], tree[size_t(2 * i + 1)]);
    runTree_.swap(tree);
    runLeaves_ = leaves;
  }
  uint64_t i = runLeaves_ + k;
  runTree_[size_t(i)] = units;
  for (i /= 2; i >= 1; i /= 2) {
    uint16_t most = std::max(runTree_[size_t(2 * i)], runTree_[size_t(2 * i + 1)]);
    if (runTree_[size_t(i)] == most) break;
    runTree_[size_t(i)] = most;
  }
}

uint64_t NdbFile::MapWithRun(uint64_t from, uint64_t units) const {
  if (from >= maps_ || runTree_.empty() || runTree_[1] < units) return maps_;
  uint64_t i = runLeaves_ + from;
  if (runTree_[size_t(i)] < units) {
    // Up until a right sibling holds such a run, then down to its lowest map that does.
    while (i > 1 && ((i & 1) || runTree_[size_t(i + 1)] < units)) i /= 2;
    if (i <= 1) return maps_;
    for (++i; i < runLeaves_;) i = runTree_[size_t(2 * i)] >= units ? 2 * i : 2 * i + 1;
  }
  return std::min(i - runLeaves_, maps_);
}

bool NdbFile::TakeNext(uint64_t size, uint64_t align) {
  if (!nextAt_ || nextAt_ % align != 0) return false;
  const uint64_t k = (nextAt_ - kFirstMap) / kMapRange, base = kFirstMap + k * kMapRange;
  // Never past the end of the file: a file that must grow looks for room inside it first.
  if (k >= maps_ || nextAt_ + size > std::min(base + kMapRange, fileSize_)) return false;
  const MapPage& m = Map(k);
  for (uint64_t u = (nextAt_ - base) / 64, end = u + size / 64; u < end; ++u)
    if (m.bits[size_t(u / 8)] & (0x80 >> (u % 8))) return false;
  // The map's longest run may only have shrunk: the tree keeps it as a bound,
  // worked out again when a search finds less.
  DeferRuns defer(*this);
  MarkUsed(nextAt_, size, true);
  staleRuns_.clear();
  return true;
}

uint64_t NdbFile::TakeFree(uint64_t size, uint64_t align) {
  const uint64_t units = size / 64, alignUnits = std::max<uint64_t>(1, align / 64);
  // A run as long as the size may still not hold it at its alignment: after a
  // few such maps, only runs that hold it at any alignment are looked at.
  uint64_t need = units;
  int misses = 0;
  for (uint64_t k = MapWithRun(0, need); k < maps_;) {
    uint64_t runLength = 0;
    uint64_t at = FindBestRun(Map(k).bits, units, alignUnits, runLength);
    if (at != kMapUnits) {
      uint64_t start = kFirstMap + k * kMapRange + at * 64;
      GrowTo(start + size);
      {
        DeferRuns defer(*this);
        MarkUsed(start, size, true);
        staleRuns_.clear();
      }
      // Taken from a run shorter than the map's longest, the longest stays.
      if (runLength >= runTree_[size_t(runLeaves_ + k)]) SetLongestRun(k, LongestRun(Map(k).bits));
      return start;
    }
    // What the tree holds may be more than the map has (see TakeNext).
    SetLongestRun(k, LongestRun(Map(k).bits));
    if (++misses == 8 && need == units) {
      need = units + alignUnits - 1;
      k = MapWithRun(0, need);
    } else {
      k = MapWithRun(k + 1, need);
    }
  }
  return 0;
}

void NdbFile::GrowTo(uint64_t end) {
  if (end <= fileSize_) return;
  // A little ahead of what is asked (a small share of the file, within the
  // last map's range), so that a file growing block by block asks the disk for
  // room now and then; its size stays what its content takes, near enough for
  // a split by size.
  const uint64_t mapped = kFirstMap + maps_ * kMapRange;
  const uint64_t ahead = std::min<uint64_t>(fileSize_ / 256, 1 << 20) / 64 * 64;
  const uint64_t wants[] = {std::min(mapped, std::max(end, fileSize_ + ahead)), end};
  int err = 0;
  for (uint64_t want : wants) {
    if (want < end) continue;
    // Room taken on the disk, not a hole: a full disk fails here, before
    // anything is placed where the header would point to it.
    int rc;
    do rc = ::fallocate(fd_, 0, off_t(fileSize_), off_t(want - fileSize_));
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) rc = ::ftruncate(fd_, off_t(want));
    if (rc == 0) {
      fileSize_ = want;
      return;
    }
    err = errno;
  }
  DiskError(L"the file cannot grow", err);
}

bool NdbFile::ReleaseForRoom() {
  bool released = syncer_.joinable();
  FinishCheckpoint(true);
  if (!waitingFree_.Empty() && !lastHeader_.empty()) {
    // Everything the last header points to was written before it; what was
    // written since goes to space that header does not use.
    SyncWithHeaderCopy(lastHeader_);
    ReleaseRuns(waitingFree_);
    released = true;
  }
  return released;
}

uint64_t NdbFile::Allocate(uint64_t size, uint64_t align) {
  // The lowest free run that holds the size, so that the file fills from its
  // start and what is free gathers at its end, which Close gives back. A file
  // with no room grows by a map's range. When the disk has no room for that,
  // what waits for a checkpoint is freed by one, and the search tried again.
  // Right after the last allocation when that is free: what a commit writes
  // then lies side by side, and goes to the file in few writes.
  for (bool retried = false;; retried = true) {
    try {
      if (TakeNext(size, align)) return std::exchange(nextAt_, nextAt_ + size);
      if (uint64_t at = TakeFree(size, align)) return (nextAt_ = at + size) - size;
      AddMapRange();
      if (uint64_t at = TakeFree(size, align)) return (nextAt_ = at + size) - size;
      throw MapiError(kOp, MAPI_E_CALL_FAILED, L"a new allocation map has no room");
    } catch (const MapiError& e) {
      if (retried || e.Code() != MAPI_E_DISK_ERROR || !ReleaseForRoom()) throw;
    }
  }
}

uint64_t NdbFile::WriteBlock(const std::string& data, bool internal) {
  if (data.size() > kMaxBlockData) throw MapiError(kOp, MAPI_E_CALL_FAILED, L"a block is too large");
  uint64_t span = BlockSpan(data.size());
  uint64_t ib = Allocate(span, 64);
  uint64_t bid = bidNextB_ | (internal ? 2 : 0);
  bidNextB_ += 4;
  WriteAt(BlockBytes(data, ib, bid), ib);
  std::string rec;
  rec.reserve(24);
  Append(rec, bid, 8);
  Append(rec, ib, 8);
  Append(rec, data.size(), 2);
  Append(rec, 2, 2);  // referenced by its one node
  Append(rec, 0, 4);
  bbt_->Put(bid, std::move(rec));
  if (undoing_) undo_.push_back(bid);
  return bid;
}

std::string NdbFile::BlockBytes(const std::string& data, uint64_t ib, uint64_t bid) {
  uint64_t span = BlockSpan(data.size());
  std::string bytes;
  bytes.reserve(size_t(span));
  bytes.append(data);
  bytes.resize(size_t(span - 16), '\0');
  Append(bytes, data.size(), 2);
  Append(bytes, BlockSig(ib, bid), 2);
  Append(bytes, Crc32(data.data(), data.size()), 4);
  Append(bytes, bid, 8);
  return bytes;
}

void NdbFile::Undo() {
  undoing_ = false;
  for (uint64_t bid : undo_) {
    std::string_view rec = bbt_->Find(bid);
    if (rec.empty()) continue;
    // On a full disk the next commit may need just this room.
    if (undoUncommitted_) MarkUsed(Get(rec, 8, 8), BlockSpan(Get(rec, 16, 2)), false);
    else GiveUp(Get(rec, 8, 8), BlockSpan(Get(rec, 16, 2)));
    bbt_->Erase(bid);
  }
  undo_.clear();
}

std::string NdbFile::ReadBlock(uint64_t bid) {
  std::string_view rec = bbt_->Find(bid);
  if (rec.empty()) Corrupt(L"a block is missing");
  uint64_t ib = Get(rec, 8, 8), cb = Get(rec, 16, 2);
  std::string bytes = ReadAt(ib, size_t(BlockSpan(cb)));
  size_t t = bytes.size() - 16;
  if (Get(bytes, t, 2) != cb || Get(bytes, t + 8, 8) != bid || Get(bytes, t + 4, 4) != Crc32(bytes.data(), size_t(cb)))
    Corrupt(L"a block does not match its checksum");
  bytes.resize(size_t(cb));
  return bytes;
}

uint64_t NdbFile::BlockSize(uint64_t bid) {
  std::string_view rec = bbt_->Find(bid);
  if (rec.empty()) Corrupt(L"a block is missing");
  return Get(rec, 16, 2);
}

void NdbFile::ReleaseBlock(uint64_t bid) {
  std::string_view rec = bbt_->Find(bid);
  if (rec.empty()) return;
  GiveUp(Get(rec, 8, 8), BlockSpan(Get(rec, 16, 2)));
  bbt_->Erase(bid);
}

uint64_t NdbFile::WriteData(const std::string& data) {
  std::vector<std::string> blocks;
  for (size_t at = 0; at < data.size(); at += kMaxBlockData) blocks.push_back(data.substr(at, kMaxBlockData));
  if (blocks.empty()) blocks.emplace_back();
  return WriteDataBlocks(blocks);
}

uint64_t NdbFile::WriteDataBlocks(const std::vector<std::string>& blocks) {
  if (blocks.size() == 1) return WriteBlock(blocks.front(), false);
  std::vector<uint64_t> bids;
  std::vector<uint64_t> sizes;
  for (const auto& b : blocks) {
    bids.push_back(WriteBlock(b, false));
    sizes.push_back(b.size());
  }
  return WriteDataTree(bids, sizes);
}

uint64_t NdbFile::WriteDataTree(const std::vector<uint64_t>& bids, const std::vector<uint64_t>& sizes) {
  if (bids.size() == 1) return bids.front();
  uint64_t total = 0;
  for (uint64_t size : sizes) total += size;
  auto xblock = [&](int level, const std::vector<uint64_t>& ids, uint64_t bytes) { return WriteXBlock(level, ids, bytes); };
  if (total > 0xFFFFFFFFull || bids.size() > kXEntries * kXEntries)
    throw MapiError(L"Message.Save", MAPI_E_NOT_ENOUGH_MEMORY, L"a value is too large for the store");
  if (bids.size() <= kXEntries) return xblock(1, bids, total);
  std::vector<uint64_t> xs;
  for (size_t i = 0; i < bids.size(); i += kXEntries) {
    size_t end = std::min(bids.size(), i + kXEntries);
    std::vector<uint64_t> part(bids.begin() + long(i), bids.begin() + long(end));
    uint64_t bytes = 0;
    for (size_t k = i; k < end; ++k) bytes += sizes[k];
    xs.push_back(xblock(1, part, bytes));
  }
  return xblock(2, xs, total);
}

uint64_t NdbFile::WriteXBlock(int level, const std::vector<uint64_t>& ids, uint64_t total) {
  if (ids.size() > kXEntries || total > 0xFFFFFFFFull)
    throw MapiError(L"Message.Save", MAPI_E_NOT_ENOUGH_MEMORY, L"a value is too large for the store");
  std::string x;
  x.reserve(8 + ids.size() * 8);
  Append(x, 1, 1);
  Append(x, uint64_t(level), 1);
  Append(x, ids.size(), 2);
  Append(x, total, 4);
  for (uint64_t id : ids) Append(x, id, 8);
  return WriteBlock(x, true);
}

std::vector<uint64_t> NdbFile::DataBlockIds(uint64_t bid) {
  if (!(bid & 2)) return {bid};
  // Levels go down by one to the data blocks and no block comes twice, so the
  // data read is never more than the file holds.
  std::vector<uint64_t> out;
  Visited visited(L"a data tree");
  std::function<void(uint64_t, int)> walk = [&](uint64_t id, int expect) {
    visited.Add(id);
    std::string x = ReadBlock(id);
    if (x.size() < 8 || uint8_t(x[0]) != 1) Corrupt(L"a data tree is malformed");
    int level = uint8_t(x[1]);
    if (level < 1 || level > kMaxDataTreeLevel || (expect >= 0 && level != expect))
      Corrupt(L"a data tree has a level its place in the tree does not allow");
    size_t n = size_t(Get(x, 2, 2));
    if (x.size() < 8 + n * 8) Corrupt(L"a data tree is malformed");
    for (size_t i = 0; i < n; ++i) {
      uint64_t child = Get(x, 8 + i * 8, 8);
      if (bool(child & 2) != (level > 1)) Corrupt(L"a data tree lists a block of the wrong kind");
      if (level > 1) {
        walk(child, level - 1);
      } else {
        visited.Add(child);
        out.push_back(child);
      }
    }
  };
  walk(bid, -1);
  return out;
}

std::vector<std::string> NdbFile::ReadDataBlocks(uint64_t bid) {
  std::vector<std::string> out;
  for (uint64_t id : DataBlockIds(bid)) out.push_back(ReadBlock(id));
  return out;
}

std::string NdbFile::ReadData(uint64_t bid) {
  std::string out;
  for (uint64_t id : DataBlockIds(bid)) out += ReadBlock(id);
  return out;
}

uint64_t NdbFile::WriteSubnodes(std::vector<SubnodeEntry> entries, std::vector<uint64_t>* blocks) {
  if (entries.empty()) return 0;
  auto write = [&](const std::string& b) {
    uint64_t bid = WriteBlock(b, true);
    if (blocks) blocks->push_back(bid);
    return bid;
  };
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  std::vector<std::pair<uint32_t, uint64_t>> leaves;
  for (size_t i = 0; i < entries.size(); i += kSlEntries) {
    size_t n = std::min(kSlEntries, entries.size() - i);
    std::string sl;
    Append(sl, 2, 1);
    Append(sl, 0, 1);
    Append(sl, n, 2);
    Append(sl, 0, 4);
    for (size_t k = i; k < i + n; ++k) {
      Append(sl, entries[k].nid, 8);
      Append(sl, entries[k].bidData, 8);
      Append(sl, entries[k].bidSub, 8);
    }
    leaves.emplace_back(entries[i].nid, write(sl));
  }
  if (leaves.size() == 1) return leaves.front().second;
  if (leaves.size() > kSiEntries) throw MapiError(L"Message.Save", MAPI_E_CALL_FAILED, L"a message has too many parts");
  std::string si;
  Append(si, 2, 1);
  Append(si, 1, 1);
  Append(si, leaves.size(), 2);
  Append(si, 0, 4);
  for (const auto& [nid, bid] : leaves) {
    Append(si, nid, 8);
    Append(si, bid, 8);
  }
  return write(si);
}

std::vector<SubnodeEntry> NdbFile::ReadSubnodes(uint64_t bid) {
  std::vector<SubnodeEntry> out;
  if (!bid) return out;
  Visited visited(L"a subnode tree");
  std::function<void(uint64_t, int)> walk = [&](uint64_t id, int expect) {
    visited.Add(id);
    std::string b = ReadBlock(id);
    if (b.size() < 8 || uint8_t(b[0]) != 2) Corrupt(L"a subnode tree is malformed");
    int level = uint8_t(b[1]);
    if (level > kMaxSubnodeLevel || (expect >= 0 && level != expect))
      Corrupt(L"a subnode tree has a level its place in the tree does not allow");
    size_t n = size_t(Get(b, 2, 2));
    if (b.size() < 8 + n * (level == 0 ? 24 : 16)) Corrupt(L"a subnode tree is malformed");
    for (size_t i = 0; i < n; ++i) {
      if (level == 0) out.push_back({uint32_t(Get(b, 8 + i * 24, 4)), Get(b, 16 + i * 24, 8), Get(b, 24 + i * 24, 8)});
      else walk(Get(b, 16 + i * 16, 8), level - 1);
    }
  };
  walk(bid, -1);
  return out;
}

// Releasing goes by a list of what is left to do, not by recursion, and drops a
// block before looking at what it lists: a block that lists itself, or a chain
// as long as the file, is released once and ends the walk.
void NdbFile::ReleaseTreeBlocks(uint64_t bid) {
  std::vector<uint64_t> todo{bid};
  while (!todo.empty()) {
    uint64_t id = todo.back();
    todo.pop_back();
    if (!(id & 2) || bbt_->Find(id).empty()) continue;
    std::string x = ReadBlock(id);
    ReleaseBlock(id);
    if (x.size() >= 8 && x[1] == 2)
      for (size_t i = 0, n = size_t(Get(x, 2, 2)); i < n && 8 + i * 8 + 8 <= x.size(); ++i)
        todo.push_back(Get(x, 8 + i * 8, 8));
  }
}

void NdbFile::ReleaseSubnodeBlocks(uint64_t bid) {
  std::vector<uint64_t> todo{bid};
  while (!todo.empty()) {
    uint64_t id = todo.back();
    todo.pop_back();
    if (!id || bbt_->Find(id).empty()) continue;
    std::string b = ReadBlock(id);
    ReleaseBlock(id);
    if (b.size() >= 8 && b[1] == 1)
      for (size_t i = 0, n = size_t(Get(b, 2, 2)); i < n && 16 + i * 16 + 8 <= b.size(); ++i)
        todo.push_back(Get(b, 16 + i * 16, 8));
  }
}

void NdbFile::ReleaseTrees(uint64_t bidData, uint64_t bidSub) {
  // A block reached twice (listed under a message and its attachment) goes once.
  std::vector<std::pair<uint64_t, uint64_t>> todo{{bidData, bidSub}};
  while (!todo.empty()) {
    auto [data, sub] = todo.back();
    todo.pop_back();
    if (data && !bbt_->Find(data).empty()) {
      std::string x = (data & 2) ? ReadBlock(data) : std::string();
      ReleaseBlock(data);
      for (size_t i = 0, n = size_t(Get(x, 2, 2)); i < n && 8 + i * 8 + 8 <= x.size(); ++i)
        todo.emplace_back(Get(x, 8 + i * 8, 8), 0);
    }
    if (sub && !bbt_->Find(sub).empty()) {
      std::string b = ReadBlock(sub);
      ReleaseBlock(sub);
      size_t n = b.size() >= 8 ? size_t(Get(b, 2, 2)) : 0;
      for (size_t i = 0; i < n; ++i) {
        if (b[1] == 0 && 24 + i * 24 + 8 <= b.size()) todo.emplace_back(Get(b, 16 + i * 24, 8), Get(b, 24 + i * 24, 8));
        else if (b[1] != 0 && 16 + i * 16 + 8 <= b.size()) todo.emplace_back(0, Get(b, 16 + i * 16, 8));
      }
    }
  }
}

uint32_t NdbFile::NewNid(uint8_t type) {
  uint32_t& next = nextNid_[type & 0x1F];
  if (next > kMaxNidIndex) throw MapiError(kOp, MAPI_E_CALL_FAILED, L"the store has no node ids left");
  return MakeNid(type, next++);
}

std::optional<NodeEntry> NdbFile::FindNode(uint32_t nid) {
  std::string_view rec = nbt_->Find(nid);
  if (rec.empty()) return std::nullopt;
  return NodeEntry{nid, Get(rec, 8, 8), Get(rec, 16, 8), uint32_t(Get(rec, 24, 4))};
}

void NdbFile::PutNode(const NodeEntry& node) {
  std::string rec;
  Append(rec, node.nid, 8);
  Append(rec, node.bidData, 8);
  Append(rec, node.bidSub, 8);
  Append(rec, node.nidParent, 4);
  Append(rec, 0, 4);
  nbt_->Put(node.nid, std::move(rec));
  // Ids of a reopened file's nodes are never handed out again.
  uint32_t index = node.nid >> 5;
  uint32_t& next = nextNid_[NidType(node.nid)];
  if (index >= next) next = index + 1;
}

void NdbFile::RemoveNode(uint32_t nid) {
  auto node = FindNode(nid);
  if (!node) return;
  ReleaseTrees(node->bidData, node->bidSub);
  nbt_->Erase(nid);
}

std::vector<NodeEntry> NdbFile::Nodes() {
  std::vector<NodeEntry> out;
  ForEachNode([&](const NodeEntry& n) { out.push_back(n); });
  return out;
}

void NdbFile::ForEachNode(const std::function<void(const NodeEntry&)>& visit) {
  nbt_->ForEach([&](std::string_view r) {
    visit({uint32_t(Get(r, 0, 4)), Get(r, 8, 8), Get(r, 16, 8), uint32_t(Get(r, 24, 4))});
  });
}

void NdbFile::WriteTree(BTree& tree) {
  // A changed page's parents are changed too: clean subtrees are not visited.
  std::function<void(BTree::Page&)> write = [&](BTree::Page& p) {
    if (!p.dirty) return;
    for (auto& k : p.kids)
      if (k) write(*k);
    // Placed before the old place is given up: an allocation that fails leaves the page as it was.
    uint64_t ib = Allocate(kPageSize, kPageSize);
    if (p.ib) GiveUp(p.ib, kPageSize);
    p.ib = ib;
    p.bid = bidNextP_;
    bidNextP_ += 4;
    std::string body;
    body.reserve(kPageSize);
    size_t cbEnt = p.level == 0 ? tree.RecSize() : 24;
    if (p.level == 0) {
      body += p.recs;
    } else {
      for (size_t i = 0; i < p.kids.size(); ++i) {
        if (p.kids[i]) {
          p.kidBid[i] = p.kids[i]->bid;
          p.kidIb[i] = p.kids[i]->ib;
        }
        Append(body, p.keys[i], 8);
        Append(body, p.kidBid[i], 8);
        Append(body, p.kidIb[i], 8);
      }
    }
    body.resize(488, '\0');
    Append(body, p.level == 0 ? p.keys.size() : p.kids.size(), 1);
    Append(body, 488 / cbEnt, 1);
    Append(body, cbEnt, 1);
    Append(body, uint64_t(p.level), 1);
    Append(body, 0, 4);
    WriteAt(MakePage(body, tree.Ptype(), p.ib, p.bid, true), p.ib);
    p.dirty = false;
  };
  write(tree.Root());
  for (uint64_t ib : tree.Given()) GiveUp(ib, kPageSize);
  tree.Given().clear();
  tree.Trim();
}

void NdbFile::Commit() {
  undoUncommitted_ = false;
  WriteTree(*nbt_);
  WriteTree(*bbt_);
  WriteMaps();
  ++unique_;
  WriteHeader();
  if (mapCache_.size() > 2 * kMapBudget) TrimMaps();
  waitingFree_.Append(pendingFree_);
  pendingFree_.Clear();
  // What waits for a checkpoint is kept in memory: a long list is sorted, and
  // joins most of its runs (what one commit wrote side by side is given up by
  // a later one); one still long starts the next checkpoint as soon as the
  // one under way is done.
  if (waitingFree_.Size() > kMaxWaitingRuns) {
    waitingFree_.Compact();
    if (waitingFree_.Size() > kMaxWaitingRuns / 2) {
      FinishCheckpoint(true);
      CheckpointInBackground();
    }
  }
}

void NdbFile::SyncWithHeaderCopy(const std::string& header) {
  if (::fdatasync(fd_) != 0) DiskError(L"cannot flush the file", errno);
  WriteNow(header, kHeaderCopyOffset);
  if (::fdatasync(fd_) != 0) DiskError(L"cannot flush the file", errno);
}

void NdbFile::Checkpoint() {
  FinishCheckpoint(true);
  FlushWrites();
  SyncWithHeaderCopy(lastHeader_);
  // What the commits since the last checkpoint replaced is free from now on.
  ReleaseRuns(waitingFree_);
}

uint64_t NdbFile::WaitingShare() const { return std::max(kMinWaiting, fileSize_ / kWaitingShare); }

bool NdbFile::CheckpointDue() const { return waitingFree_.Bytes() > WaitingShare(); }

void NdbFile::MoveDown() {
  const uint64_t mapped = kFirstMap + maps_ * kMapRange;
  const uint64_t inFile = freeUnits_ * 64 - std::min(freeUnits_ * 64, mapped - fileSize_);
  const uint64_t packed = fileSize_ - inFile;
  // Blocks keep their ids: moving one changes only its record in the block
  // tree. A pass moves the highest ones, so many that memory stays small.
  constexpr size_t kMostMoved = 8192;
  std::vector<std::pair<uint64_t, uint64_t>> past;  // offset and id
  auto keepHighest = [&] {
    std::sort(past.rbegin(), past.rend());
    if (past.size() > kMostMoved) past.resize(kMostMoved);
  };
  bbt_->ForEach([&](std::string_view r) {
    if (Get(r, 8, 8) + BlockSpan(Get(r, 16, 2)) > packed) past.emplace_back(Get(r, 8, 8), Get(r, 0, 8));
    if (past.size() >= 2 * kMostMoved) keepHighest();
  });
  keepHighest();
  for (const auto& [ib, bid] : past) {
    std::string data = ReadBlock(bid);
    const uint64_t span = BlockSpan(data.size());
    const uint64_t to = Allocate(span, 64);
    if (to > ib) {  // nothing below has room for this one
      MarkUsed(to, span, false);
      continue;
    }
    WriteAt(BlockBytes(data, to, bid), to);
    std::string rec(bbt_->Find(bid));
    Put(rec, 8, to, 8);
    bbt_->Put(bid, std::move(rec));
    GiveUp(ib, span);
  }
  nbt_->MarkPagesFrom(packed, 512);
  bbt_->MarkPagesFrom(packed, 512);
}

void NdbFile::Close() {
  Commit();
  Checkpoint();
  // Free space amid the file cannot be given back: when it is much, what lies
  // past where the file would end packed moves down into it, lowest first.
  // What a pass moves frees its place only once that is durable, for the next
  // pass to fill (the pages a pass writes anew among it): a few passes.
  for (int pass = 0; pass < 3; ++pass) {
    const uint64_t tail = TailStart(), beyond = kFirstMap + maps_ * kMapRange - tail;
    if (freeUnits_ * 64 <= beyond + tail / 16) break;
    MoveDown();
    Commit();
    Checkpoint();
  }
  // Maps whose range holds nothing at the end of the file go with it.
  for (;;) {
    uint64_t k = maps_ - 1, base = kFirstMap + k * kMapRange;
    uint64_t reserved = uint64_t(MapPagesOf(k).Count()) * kPageSize;
    uint64_t tail = TailStart();
    if (k > 0 && tail <= base + reserved) {
      freeUnits_ -= mapFree_.back();
      mapFree_.pop_back();
      mapCache_.erase(k);
      SetLongestRun(k, 0);
      --maps_;
      fileSize_ = base;
      continue;
    }
    fileSize_ = std::max(tail, base + reserved);
    break;
  }
  // The header states the free space the checkpoint's release left, and the copy is the header again.
  WriteMaps();
  WriteHeader();
  SyncWithHeaderCopy(lastHeader_);
  if (::ftruncate(fd_, off_t(fileSize_)) != 0) DiskError(L"cannot give back the end of the file", errno);
}

// The maps a checkpoint's release changes are many: they are written as they
// go (a map in the file may be let go), in file order, so that few stay in
// memory. The maps are checked against the trees when the file is opened: one
// written ahead of the header is no harm.
void NdbFile::ReleaseRuns(FreedRuns& runs) {
  runs.Compact();
  {
    DeferRuns defer(*this);
    runs.ForEach([&](uint64_t ib, uint64_t size) {
      Release(ib, size);
      if (mapCache_.size() >= 2 * kMapBudget) {
        UpdateStaleRuns();
        WriteMaps();
        TrimMaps();
      }
    });
    UpdateStaleRuns();
  }
  runs.Clear();
}

void NdbFile::UpdateStaleRuns() {
  std::sort(staleRuns_.begin(), staleRuns_.end());
  staleRuns_.erase(std::unique(staleRuns_.begin(), staleRuns_.end()), staleRuns_.end());
  for (uint64_t k : staleRuns_)
    if (k < maps_) SetLongestRun(k, LongestRun(Map(k).bits));
  staleRuns_.clear();
}

void NdbFile::WriteMaps() {
  // A map queued for the file may be let go: reading it back flushes the queue first.
  for (auto& [k, m] : mapCache_) {
    if (!m.dirty) continue;
    uint64_t base = kFirstMap + k * kMapRange;
    WriteAt(MakePage(std::string(m.bits.begin(), m.bits.end()), kPtypeAMap, base, base, false), base);
    m.dirty = false;
  }
}

void NdbFile::CheckpointInBackground() {
  // A sync slower than the commits that wait for it is waited for, once what
  // waits is far past its share: the file does not grow by what a slow disk holds up.
  if (!FinishCheckpoint(waitingFree_.Bytes() > 4 * WaitingShare())) return;
  FlushWrites();
  // The header of the last commit, whose tree is all written: what was given up
  // before it is free once its copy is down. What later commits give up waits
  // for the next checkpoint.
  syncingFree_.Swap(waitingFree_);
  waitingFree_.Clear();
  syncDone_.store(false, std::memory_order_relaxed);
  try {
    syncer_ = std::thread([this, header = lastHeader_] {
      try {
        SyncWithHeaderCopy(header);
      } catch (...) {
        syncError_ = std::current_exception();
      }
      syncDone_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the checkpoint is done here.
    waitingFree_.Append(syncingFree_);
    syncingFree_.Clear();
    Checkpoint();
  }
}

bool NdbFile::FinishCheckpoint(bool wait) {
  if (!syncer_.joinable()) return true;
  if (!wait && !syncDone_.load(std::memory_order_acquire)) return false;
  syncer_.join();
  if (std::exception_ptr error = std::exchange(syncError_, nullptr)) {
    // The copy may not be down: what it would free stays given up.
    waitingFree_.Append(syncingFree_);
    syncingFree_.Clear();
    std::rethrow_exception(error);
  }
  ReleaseRuns(syncingFree_);
  return true;
}

void NdbFile::Release(uint64_t ib, uint64_t size) { MarkUsed(ib, size, false); }

// What was written side by side is mostly given up side by side: one entry for
// a run keeps the list of what waits for the next checkpoint short.
void NdbFile::GiveUp(uint64_t ib, uint64_t size) { pendingFree_.Add(ib, size); }

bool FreedRuns::Join(uint64_t& run, uint64_t first, uint64_t count) {
  uint64_t runFirst = run >> kCountBits, runCount = run & kMaxCount;
  if (runCount + count > kMaxCount) return false;
  if (runFirst + runCount == first) {
    run = runFirst << kCountBits | (runCount + count);
    return true;
  }
  if (first + count == runFirst) {
    run = first << kCountBits | (runCount + count);
    return true;
  }
  return false;
}

void FreedRuns::Add(uint64_t ib, uint64_t size) {
  // Offsets below 2^40 units (64 TB) fit; a count past its field starts a new run.
  uint64_t first = ib / 64, count = (ib + size + 63) / 64 - first;
  bytes_ += count * 64;
  while (count > kMaxCount) {
    runs_.push_back(first << kCountBits | kMaxCount);
    first += kMaxCount;
    count -= kMaxCount;
  }
  if (runs_.empty() || !Join(runs_.back(), first, count)) runs_.push_back(first << kCountBits | count);
}

void FreedRuns::Compact() {
  // A run's word orders as its first unit does.
  std::sort(runs_.begin(), runs_.end());
  size_t kept = 0;
  for (uint64_t run : runs_)
    if (!kept || !Join(runs_[kept - 1], run >> kCountBits, run & kMaxCount)) runs_[kept++] = run;
  runs_.resize(kept);
}

void NdbFile::WriteHeader() {
  std::string h(kHeaderSize, '\0');
  Put(h, 0, 0x4E444221, 4);  // "!BDN"
  Put(h, 8, 0x4D53, 2);      // "SM"
  Put(h, 10, 23, 2);         // Unicode
  Put(h, 12, 19, 2);
  h[14] = 1;
  h[15] = 1;
  Put(h, 32, bidNextP_, 8);
  Put(h, 40, unique_, 4);
  for (int t = 0; t < 32; ++t) Put(h, 44 + size_t(t) * 4, nextNid_[t], 4);
  // The root: file size, maps and the two trees.
  uint64_t maps = maps_;
  uint64_t freeBytes = freeUnits_ * 64;
  Put(h, 184, fileSize_, 8);
  Put(h, 192, kFirstMap + (maps - 1) * kMapRange, 8);
  Put(h, 200, freeBytes, 8);
  Put(h, 208, 0, 8);
  Put(h, 216, nbt_->Root().bid, 8);
  Put(h, 224, nbt_->Root().ib, 8);
  Put(h, 232, bbt_->Root().bid, 8);
  Put(h, 240, bbt_->Root().ib, 8);
  h[248] = 2;  // the allocation maps are valid
  std::fill(h.begin() + 256, h.begin() + 512, '\xFF');
  h[512] = char(0x80);
  h[513] = 0;  // no encoding of block data
  Put(h, 516, bidNextB_, 8);
  Put(h, 4, Crc32(h.data() + 8, 471), 4);
  Put(h, 524, Crc32(h.data() + 8, 516), 4);
  // Everything the header points to is in the file before it.
  FlushWrites();
  WriteNow(h, 0);
  lastHeader_ = h;
}

void NdbFile::ReadHeader() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) DiskError(L"cannot read the file", errno);
  if (uint64_t(st.st_size) < kFirstMap + kPageSize) Corrupt(L"the file is not a personal-folders file");
  fileSize_ = uint64_t(st.st_size);
  std::string h = ReadAt(0, kHeaderSize);
  std::string copy = ReadAt(kHeaderCopyOffset, kHeaderSize);
  bool haveCopy = Get(copy, 0, 4) == 0x4E444221 && Get(copy, 524, 4) == Crc32(copy.data() + 8, 516) &&
                  Get(copy, 4, 4) == Crc32(copy.data() + 8, 471);
  try {
    // Pages are read as they are reached: the walk of every page that finds the
    // free space also finds a damaged tree.
    LoadHeader(h);
    RebuildAllocation();
    // A file left behind without its last checkpoint is read whole before it is trusted.
    if (haveCopy && copy != h) VerifyBlocks();
  } catch (const MapiError& e) {
    if (!haveCopy || copy == h || e.Code() != MAPI_E_CORRUPT_STORE) throw;
    nbt_ = std::make_unique<BTree>(kPtypeNbt, 32);
    bbt_ = std::make_unique<BTree>(kPtypeBbt, 24);
    fileSize_ = uint64_t(st.st_size);  // not where the damaged tree's content ended
    LoadHeader(copy);
    RebuildAllocation();
    WriteNow(copy, 0);
    if (::fdatasync(fd_) != 0) DiskError(L"cannot flush the file", errno);
  }
}

void NdbFile::VerifyBlocks() {
  std::vector<uint64_t> bids;
  bbt_->ForEach([&](std::string_view r) { bids.push_back(Get(r, 0, 8)); });
  for (uint64_t bid : bids) ReadBlock(bid);
}

void NdbFile::LoadHeader(const std::string& h) {
  if (Get(h, 0, 4) != 0x4E444221 || Get(h, 8, 2) != 0x4D53) Corrupt(L"the file is not a personal-folders file");
  if (Get(h, 10, 2) < 23) Corrupt(L"the file is in the ANSI form, which this store does not write");
  if (Get(h, 524, 4) != Crc32(h.data() + 8, 516) || Get(h, 4, 4) != Crc32(h.data() + 8, 471))
    Corrupt(L"the file's header does not match its checksum");
  if (h[513] != 0) Corrupt(L"the file's data is encoded, which this store does not read");
  lastHeader_ = h;
  bidNextP_ = Get(h, 32, 8);
  unique_ = uint32_t(Get(h, 40, 4));
  // The counters are raised by the walk of the trees at open (RebuildAllocation):
  // one too low would hand out the id of a node or block the file holds.
  for (int t = 0; t < 32; ++t) nextNid_[t] = std::max(FirstNid(t), uint32_t(Get(h, 44 + size_t(t) * 4, 4)));
  bidNextB_ = std::max<uint64_t>(4, Get(h, 516, 8));
  bidNextP_ = std::max<uint64_t>(4, bidNextP_);
  LoadTree(*nbt_, Get(h, 224, 8), Get(h, 216, 8), -1);
  LoadTree(*bbt_, Get(h, 240, 8), Get(h, 232, 8), -1);
}

// Pages are read as the tree reaches them: `load` reads one page and checks it,
// its children are read later, each at the level below its parent.
void NdbFile::LoadTree(BTree& tree, uint64_t ib, uint64_t bid, int expectLevel) {
  // A page lies at a page boundary inside the file, one level below its parent;
  // that no page is reached twice is checked by the walk of every page at open.
  BTree::Loader load = [this, &tree](uint64_t pib, uint64_t pbid, int level) -> std::unique_ptr<BTree::Page> {
    if (pib < kFirstMap || pib % kPageSize != 0 || pib > fileSize_ || fileSize_ - pib < kPageSize)
      Corrupt(L"a B-tree page lies outside the file");
    std::string page = ReadAt(pib, kPageSize);
    if (uint8_t(page[kPageBody]) != tree.Ptype() || Get(page, kPageBody + 4, 4) != Crc32(page.data(), kPageBody) ||
        Get(page, kPageBody + 8, 8) != pbid)
      Corrupt(L"a B-tree page does not match its checksum");
    auto p = std::make_unique<BTree::Page>();
    p->ib = pib;
    p->bid = pbid;
    p->dirty = false;
    p->level = uint8_t(page[491]);
    if (p->level > kMaxBTreeLevel || (level >= 0 && p->level != level))
      Corrupt(L"a B-tree page has a level its place in the tree does not allow");
    size_t n = uint8_t(page[488]), cbEnt = uint8_t(page[490]);
    if (n * cbEnt > 488 || cbEnt != (p->level == 0 ? tree.RecSize() : 24)) Corrupt(L"a B-tree page is malformed");
    if (p->level == 0) p->recs.reserve(n * cbEnt);
    for (size_t i = 0; i < n; ++i) {
      std::string_view e = std::string_view(page).substr(i * cbEnt, cbEnt);
      uint64_t key = p->level == 0 && tree.Ptype() == kPtypeNbt ? Get(e, 0, 4) : Get(e, 0, 8);
      // Lookups search the keys by halves: out of order, they would miss entries.
      if (!p->keys.empty() && key <= p->keys.back()) Corrupt(L"a B-tree page has its keys out of order");
      p->keys.push_back(key);
      if (p->level == 0) {
        if (tree.Ptype() == kPtypeBbt) CheckBlockRecord(e);
        p->recs += e;
      } else {
        p->kids.emplace_back();
        p->kidBid.push_back(Get(e, 8, 8));
        p->kidIb.push_back(Get(e, 16, 8));
      }
    }
    return p;
  };
  tree.SetLoader(load);
  if (ib) tree.SetRoot(load(ib, bid, expectLevel));
}

void NdbFile::CheckBlockRecord(std::string_view rec) const {
  uint64_t ib = Get(rec, 8, 8), cb = Get(rec, 16, 2);
  if (cb > kMaxBlockData) Corrupt(L"a block is larger than a block can be");
  if (ib < kFirstMap || ib % 64 != 0 || ib > fileSize_ || fileSize_ - ib < BlockSpan(cb))
    Corrupt(L"a block lies outside the file");
}

void NdbFile::RebuildAllocation() {
  // Whatever no tree reaches is free: a save cut short leaves nothing behind.
  // The maps are worked out whole here, once, and each one the file does not
  // already hold is written with the next commit. They cover the file up to
  // the last part a tree reaches: space past it (a file extended by a hole)
  // costs neither memory nor maps, and Close gives it back.
  std::vector<uint8_t> used;
  uint64_t contentEnd = kFirstMap + kPageSize;
  auto mark = [&](uint64_t ib, uint64_t size) {
    if (ib + size <= kFirstMap) return;
    ib = std::max(ib, kFirstMap);
    contentEnd = std::max(contentEnd, ib + size);
    uint64_t first = (ib - kFirstMap) / 64, end = (ib + size - kFirstMap + 63) / 64;
    if (size_t need = size_t((end + 7) / 8); need > used.size()) used.resize(std::max(need, used.size() * 2), 0);
    for (uint64_t u = first; u < end; ++u) used[size_t(u / 8)] |= uint8_t(0x80 >> (u % 8));
  };
  // Each page once: a page listed twice (even under itself) would have this
  // walk read its part of the tree again and again. The walk also raises the
  // counters of ids to above every id the trees hold.
  Visited visited(L"a B-tree");
  auto page = [&](const BTree::Page& p) {
    if (!p.ib) return;  // an empty tree's root, not in the file yet
    visited.Add(p.ib);
    mark(p.ib, kPageSize);
    bidNextP_ = std::max(bidNextP_, NextId(p.bid));
  };
  nbt_->ForEachPage([&](const BTree::Page& p) {
    page(p);
    if (p.level != 0) return;
    for (uint64_t nid : p.keys) {
      uint32_t& next = nextNid_[NidType(uint32_t(nid))];
      next = std::max(next, uint32_t(nid >> 5) + 1);
    }
  });
  bbt_->ForEachPage(page);
  bbt_->ForEach([&](std::string_view r) {
    mark(Get(r, 8, 8), BlockSpan(Get(r, 16, 2)));
    bidNextB_ = std::max(bidNextB_, NextId(Get(r, 0, 8)));
  });
  const uint64_t maps = (contentEnd - kFirstMap + kMapRange - 1) / kMapRange;
  used.resize(size_t(maps * kPageBody), 0);
  for (uint64_t k = 0; k < maps; ++k) mark(kFirstMap + k * kMapRange, uint64_t(MapPagesOf(k).Count()) * kPageSize);
  fileSize_ = std::max(std::min(fileSize_, kFirstMap + maps * kMapRange), contentEnd);
  mapCache_.clear();
  mapFree_.assign(size_t(maps), 0);
  runTree_.clear();
  runLeaves_ = 0;
  maps_ = maps;
  freeUnits_ = 0;
  for (uint64_t k = 0; k < maps; ++k) {
    const uint8_t* bits = used.data() + k * kPageBody;
    uint64_t free = 0;
    for (size_t i = 0; i < kPageBody; ++i) free += 8 - uint64_t(std::popcount(bits[i]));
    mapFree_[size_t(k)] = uint16_t(free);
    freeUnits_ += free;
    std::array<uint8_t, kPageBody> copy;
    std::memcpy(copy.data(), bits, kPageBody);
    SetLongestRun(k, LongestRun(copy));
    uint64_t base = kFirstMap + k * kMapRange;
    std::string onDisk;
    if (fileSize_ >= base + kPageSize) onDisk = ReadAt(base, kPageSize);
    if (onDisk.size() == kPageSize && uint8_t(onDisk[kPageBody]) == kPtypeAMap &&
        Get(onDisk, kPageBody + 4, 4) == Crc32(onDisk.data(), kPageBody) &&
        std::memcmp(onDisk.data(), bits, kPageBody) == 0)
      continue;
    MapPage& m = mapCache_[k];
    m.bits = copy;
    m.dirty = true;
  }
}

}  // namespace mapi::pst
