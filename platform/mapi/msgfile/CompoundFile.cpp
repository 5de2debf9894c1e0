/*
 * Lays out an OLE compound file from storages and streams held in memory and writes it front to
 * back, without seeking. Adding an entry only appends it to entries_, where an Id is an index, and
 * notes it in its parent's child list. Write then sorts the children of each storage into a tree,
 * assigns sectors by building the FAT and mini FAT, and sends header, contents and tables through
 * Output. Sector numbers are settled before the first byte goes out, so the output steps must keep
 * the order of the chain calls.
 */
#include "CompoundFile.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace mapi {
namespace {

// These marks share the number space of sector ids: a FAT slot holds either the next sector of its
// chain or one of them.
constexpr uint32_t kFreeSect = 0xFFFFFFFFu, kEndOfChain = 0xFFFFFFFEu, kFatSect = 0xFFFFFFFDu,
                   kDifSect = 0xFFFFFFFCu, kNoStream = 0xFFFFFFFFu;
// A stream shorter than kMiniCutoff goes into 64-byte mini sectors; from 4096 bytes on it gets
// 512-byte sectors of its own.
constexpr size_t kSector = 512, kMiniSector = 64, kMiniCutoff = 4096;
constexpr size_t kHeaderDifat = 109, kIdsPerSector = kSector / 4;

void Put16(std::string& s, uint16_t v) {
  char b[2] = {char(v), char(v >> 8)};
  s.append(b, 2);
}
void Put32(std::string& s, uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  s.append(b, 4);
}

// Rounds up: 513 bytes in units of 512 take 2 sectors, and 0 bytes take none.
size_t Sectors(uint64_t bytes, size_t unit) { return static_cast<size_t>((bytes + unit - 1) / unit); }

// The order of names within a storage: shorter first, then by upper-case code.
bool NameLess(const std::string& a, const std::string& b) {
  // Readers search the tree by this order, so entries sorted otherwise could not be found. "b"
  // comes before "aa".
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Names that differ only in ASCII letter case compare equal here and so count as duplicates
    // within a storage.
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y;
  }
  return false;
}

// Output gathered into large writes; big stream contents go out as they are.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(kFlushAt); }
  bool Append(std::string_view bytes) {
    // Buffered bytes go out first to keep the order; the large view then needs no copy.
    if (bytes.size() >= kFlushAt) return Flush() && WriteAll(bytes);
    buffer_.append(bytes);
    return buffer_.size() < kFlushAt || Flush();
  }
  bool Pad(size_t unit) {
    // Counts from the first byte given to this object, buffered bytes included, so a flush in
    // between changes nothing. After 700 bytes with a unit of 512, rest is 188 and 324 zeros
    // follow.
    size_t rest = (written_ + buffer_.size()) % unit;
    if (rest) buffer_.append(unit - rest, '\0');
    return buffer_.size() < kFlushAt || Flush();
  }
  bool Flush() {
    bool ok = WriteAll(buffer_);
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  bool WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      // An interrupted call is repeated; after a short write the loop goes on with the remainder.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
      written_ += static_cast<uint64_t>(n);
    }
    return true;
  }
  int fd_;
  uint64_t written_ = 0;
  std::string buffer_;
};

}  // namespace

CompoundFile::CompoundFile(const uint8_t rootClassId[16]) {
  std::memcpy(classId_, rootClassId, 16);
  // The root must be the first entry, since kRoot is index 0.
  Entry root;
  root.name = "Root Entry";
  root.type = 5;
  entries_.push_back(std::move(root));
}

CompoundFile::Id CompoundFile::Add(Id parent, std::string name, uint8_t type, std::string_view data) {
  Id id = static_cast<Id>(entries_.size());
  Entry e;
  e.name = std::move(name);
  e.type = type;
  e.data = data;
  entries_.push_back(std::move(e));
  // The parent is looked up only after the push_back, which may move all entries; a reference
  // taken earlier would dangle.
  entries_[parent].children.push_back(id);
  return id;
}

CompoundFile::Id CompoundFile::AddStorage(Id parent, std::string name) { return Add(parent, std::move(name), 1, {}); }

void CompoundFile::AddStream(Id parent, std::string name, std::string data) {
  // A deque does not move its elements when it grows, so the view of this string stays valid as
  // more streams are added.
  owned_.push_back(std::move(data));
  Add(parent, std::move(name), 2, owned_.back());
}

void CompoundFile::AddStreamView(Id parent, std::string name, std::string_view data) {
  Add(parent, std::move(name), 2, data);
}

// The children of a storage as a balanced search tree, coloured as a red-black
// tree: the nodes of an incomplete last level red, all others black.
CompoundFile::Id CompoundFile::Tree(std::vector<Id>& sorted, size_t begin, size_t end, int depth, int lastDepth) {
  if (begin >= end) return kNoStream;
  // The middle entry roots the subtree and the halves beside it differ by at most one entry, which
  // keeps the tree balanced.
  size_t middle = begin + (end - begin) / 2;
  Entry& e = entries_[sorted[middle]];
  e.red = depth == lastDepth;
  Id left = Tree(sorted, begin, middle, depth + 1, lastDepth);
  Id right = Tree(sorted, middle + 1, end, depth + 1, lastDepth);
  Entry& again = entries_[sorted[middle]];
  again.left = left;
  again.right = right;
  return sorted[middle];
}

bool CompoundFile::Write(int fd) {
  // Trees of the storages.
  for (Id id = 0; id < entries_.size(); ++id) {
    std::vector<Id> sorted = entries_[id].children;
    if (sorted.empty()) continue;
    std::sort(sorted.begin(), sorted.end(),
              [&](Id a, Id b) { return NameLess(entries_[a].name, entries_[b].name); });
    // Five children need 3 levels (7 places), so the tree is not perfect and the nodes at depth 2
    // turn red. Three children fill 2 levels exactly; lastDepth is then -1, which no depth equals,
    // and all stay black.
    int levels = 0;
    while ((size_t(1) << levels) - 1 < sorted.size()) ++levels;
    bool perfect = (size_t(1) << levels) - 1 == sorted.size();
    entries_[id].child = Tree(sorted, 0, sorted.size(), 0, perfect ? -1 : levels - 1);
  }

  // Sectors: big streams, the mini stream, the mini FAT, the directory, the FAT and
  // the extra DIFAT sectors, in that order.
  std::vector<uint32_t> fat;
  // Appends a chain of `count` consecutive sectors to the FAT and returns its first sector number.
  // With 4 sectors in use, a count of 3 adds the entries 5, 6 and end of chain and returns 4.
  auto chain = [&](size_t count) {
    uint32_t first = static_cast<uint32_t>(fat.size());
    for (size_t i = 0; i < count; ++i) fat.push_back(i + 1 < count ? first + uint32_t(i) + 1 : kEndOfChain);
    return count ? first : kEndOfChain;
  };
  std::vector<uint32_t> miniFat;
  for (Entry& e : entries_) {
    if (e.type != 2) continue;
    e.size = e.data.size();
    // A stream of 5000 bytes takes 10 sectors in the FAT; one of 100 bytes takes 2 mini sectors,
    // chained in the mini FAT by their place in the mini stream.
    if (e.size >= kMiniCutoff) {
      e.start = chain(Sectors(e.size, kSector));
    } else if (e.size > 0) {
      size_t count = Sectors(e.size, kMiniSector);
      e.start = static_cast<uint32_t>(miniFat.size());
      for (size_t i = 0; i < count; ++i) miniFat.push_back(i + 1 < count ? e.start + uint32_t(i) + 1 : kEndOfChain);
    } else {
      e.start = kEndOfChain;
    }
  }
  Entry& root = entries_[kRoot];
  // Each mini FAT entry stands for one 64-byte mini sector; together they form the mini stream,
  // which is stored as the root entry's own contents.
  root.size = uint64_t(miniFat.size()) * kMiniSector;
  root.start = chain(Sectors(root.size, kSector));
  size_t miniFatSectors = Sectors(miniFat.size() * 4, kSector);
  uint32_t firstMiniFat = chain(miniFatSectors);
  uint32_t firstDirectory = chain(Sectors(entries_.size() * 128, kSector));

  size_t used = fat.size(), fatSectors = 0, difatSectors = 0;
  // The FAT must also describe its own sectors and the DIFAT's, so its size grows until it covers
  // them. With 127 sectors used, one FAT sector (128 entries) is enough; with 128 it takes two.
  for (;;) {
    // The header lists 109 FAT sectors; a DIFAT sector lists 127 more and keeps its last slot for
    // the link to the next one. So 110 FAT sectors need one DIFAT sector, and 237 need two.
    difatSectors = fatSectors > kHeaderDifat ? Sectors(fatSectors - kHeaderDifat, kIdsPerSector - 1) : 0;
    if (fatSectors * kIdsPerSector >= used + fatSectors + difatSectors) break;
    ++fatSectors;
  }
  std::vector<uint32_t> fatIds, difatIds;
  for (size_t i = 0; i < fatSectors; ++i) {
    fatIds.push_back(static_cast<uint32_t>(fat.size()));
    fat.push_back(kFatSect);
  }
  for (size_t i = 0; i < difatSectors; ++i) {
    difatIds.push_back(static_cast<uint32_t>(fat.size()));
    fat.push_back(kDifSect);
  }
  // Fills up the last FAT sector, so that the table written at the end stops on a sector bound.
  fat.resize(fatSectors * kIdsPerSector, kFreeSect);

  // Header.
  std::string header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.append(16, '\0');
  Put16(header, 0x003E);
  Put16(header, 0x0003);
  Put16(header, 0xFFFE);
  // The sector sizes as powers of two, 2^9 = 512 and 2^6 = 64; they must agree with kSector and
  // kMiniSector.
  Put16(header, 9);
  Put16(header, 6);
  header.append(6, '\0');
  Put32(header, 0);
  Put32(header, static_cast<uint32_t>(fatSectors));
  Put32(header, firstDirectory);
  Put32(header, 0);
  Put32(header, kMiniCutoff);
  Put32(header, miniFatSectors ? firstMiniFat : kEndOfChain);
  Put32(header, static_cast<uint32_t>(miniFatSectors));
  Put32(header, difatSectors ? difatIds[0] : kEndOfChain);
  Put32(header, static_cast<uint32_t>(difatSectors));
  for (size_t i = 0; i < kHeaderDifat; ++i) Put32(header, i < fatIds.size() ? fatIds[i] : kFreeSect);

  Output out(fd);
  bool ok = out.Append(header);
  // Same entry order and same size test as where the chains were made; otherwise the start sectors
  // would point at other streams' bytes.
  for (const Entry& e : entries_) {
    if (e.type == 2 && e.size >= kMiniCutoff) ok = ok && out.Append(e.data) && out.Pad(kSector);
  }
  for (const Entry& e : entries_) {
    if (e.type == 2 && e.size > 0 && e.size < kMiniCutoff) ok = ok && out.Append(e.data) && out.Pad(kMiniSector);
  }
  ok = ok && out.Pad(kSector);
  std::string table;
  for (uint32_t v : miniFat) Put32(table, v);
  ok = ok && out.Append(table) && out.Pad(kSector);

  std::string directory;
  directory.reserve(entries_.size() * 128);
  for (const Entry& e : entries_) {
    size_t at = directory.size();
    for (char c : e.name) Put16(directory, static_cast<unsigned char>(c));
    // An entry takes 128 bytes, 64 of them for the name in UTF-16: 31 characters and the
    // terminator.
    directory.resize(at + 64, '\0');
    // The length is in bytes and counts the terminator: "Root Entry" gives 22.
    Put16(directory, static_cast<uint16_t>((e.name.size() + 1) * 2));
    directory += static_cast<char>(e.type);
    directory += static_cast<char>(e.red ? 0 : 1);
    Put32(directory, e.left);
    Put32(directory, e.right);
    Put32(directory, e.child);
    if (e.type == 5) directory.append(reinterpret_cast<const char*>(classId_), 16);
    else directory.append(16, '\0');
    directory.append(4 + 8 + 8, '\0');
    Put32(directory, e.type == 1 ? 0 : e.start);
    Put32(directory, static_cast<uint32_t>(e.size));
    Put32(directory, static_cast<uint32_t>(e.size >> 32));
  }
  // Fills the last directory sector with unused entries. Five entries make 640 bytes, so three
  // more bring it to 1024, the two sectors chained for it.
  while (directory.size() % kSector) {
    directory.append(68, '\0');
    Put32(directory, kNoStream);
    Put32(directory, kNoStream);
    Put32(directory, kNoStream);
    directory.append(128 - 80, '\0');
  }
  ok = ok && out.Append(directory);

  table.clear();
  for (uint32_t v : fat) Put32(table, v);
  // The DIFAT sectors follow the FAT directly, as their ids were handed out, and go on where the
  // header's list of 109 ended.
  for (size_t i = 0; i < difatSectors; ++i) {
    for (size_t k = 0; k < kIdsPerSector - 1; ++k) {
      size_t index = kHeaderDifat + i * (kIdsPerSector - 1) + k;
      Put32(table, index < fatIds.size() ? fatIds[index] : kFreeSect);
    }
    Put32(table, i + 1 < difatSectors ? difatIds[i + 1] : kEndOfChain);
  }
  return ok && out.Append(table) && out.Flush();
}

}  // namespace mapi
