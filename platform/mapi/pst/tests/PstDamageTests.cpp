#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "PstDamage.h"
#include "PstReaders.h"
#include "mapi/MapiError.h"
#include "mapi/pst/PstBytes.h"
#include "mapi/pst/PstStore.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

using namespace mapi;
using namespace mapi::pst;

namespace {

constexpr uint8_t kPtypeNbt = 0x81;

struct Base {
  std::string bytes;
  uint32_t item = 0;
};

// A small store of our own: one message whose body is too big for its heap (a
// data tree in a subnode), with recipients (a table in another subnode).
Base MakeBase(const std::string& path) {
  Base base;
  {
    auto store = PstStore::Create(path, L"S", L"Top", L"");
    uint32_t folder = store->CreateFolder(kNidIpmSubtree, L"Mail", L"IPF.Note");
    MessageContent m;
    m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
    m.Set(PropValue::Text(PR_SUBJECT, L"damaged"));
    m.Set(PropValue::Text(PR_BODY, std::wstring(12000, L'b')));
    PropMap r;
    r[TagId(PR_DISPLAY_NAME)] = PropValue::Text(PR_DISPLAY_NAME, L"Sam");
    r[TagId(PR_EMAIL_ADDRESS)] = PropValue::Text(PR_EMAIL_ADDRESS, L"sam@example.com");
    m.recipients.push_back(r);
    base.item = store->SaveMessage(folder, 0, m);
    store->Commit(true, true);
  }
  base.bytes = psttest::ReadTree(std::filesystem::path(path).parent_path().string())["base.pst"];
  return base;
}

// The bytes of a block, and where they lie.
struct Block {
  uint64_t bid, ib;
  std::string data;
};
Block GetBlock(const std::string& f, uint64_t bid) {
  auto at = psttest::FindBlock(f, bid);
  if (!at) throw std::runtime_error("no such block");
  return {bid, at->ib, f.substr(size_t(at->ib), at->cb)};
}
void PutBlock(std::string& f, const Block& b) { f.replace(size_t(b.ib), b.data.size(), b.data); }

psttest::NodeAt MessageNode(const std::string& f, uint32_t item) {
  auto node = psttest::FindNode(f, item);
  if (!node) throw std::runtime_error("no such node");
  return *node;
}

// The message's subnode leaf block, and its subnode whose data is a data tree.
Block SubnodeLeaf(const std::string& f, uint32_t item) { return GetBlock(f, MessageNode(f, item).bidSub); }
Block DataTree(const std::string& f, uint32_t item) {
  Block leaf = SubnodeLeaf(f, item);
  for (size_t i = 0, n = size_t(Get(leaf.data, 2, 2)); i < n; ++i)
    if (uint64_t bid = Get(leaf.data, 16 + i * 24, 8); bid & 2) return GetBlock(f, bid);
  throw std::runtime_error("no data tree");
}

// The message's property heap: its B-tree header and root items, by their places in the block.
struct HeapItem {
  size_t start, end;
};
HeapItem Item(const std::string& block, uint32_t hid) {
  size_t map = size_t(Get(block, 0, 2)), index = (hid >> 5) & 0x7FF;
  return {size_t(Get(block, map + 4 + 2 * (index - 1), 2)), size_t(Get(block, map + 4 + 2 * index, 2))};
}

enum class Action { Open, Read, Delete };

struct Case {
  const char* name;
  std::function<void(std::string&, uint32_t item)> damage;
  Action action;
  const char* says;  // in the error's text; null: no error
};

// One reference changed in a file with valid checksums: every walk of its trees
// ends, and the file is refused with a text that says what is wrong (or, for a
// message being deleted, its blocks are given up once and the store goes on).
TEST(PstDamage, DamagedTreesAreRefusedWithTheirFault) {
  win::testing::TestFolder temp;
  const std::string dir = win::ToUtf8(temp.Path());
  const Base base = MakeBase(dir + "/base.pst");

  auto selfListingDataTree = [](std::string& f, uint32_t item) {
    Block x = DataTree(f, item);
    x.data[1] = 2;
    Put(x.data, 8, x.bid, 8);
    PutBlock(f, x);
  };
  auto selfListingSubnodes = [](std::string& f, uint32_t item) {
    Block b = SubnodeLeaf(f, item);
    b.data[1] = 1;
    Put(b.data, 16, b.bid, 8);
    PutBlock(f, b);
  };
  const Case cases[] = {
      {"data tree lists itself", selfListingDataTree, Action::Read, "a data tree lists one part of the file twice"},
      {"data tree claims level 255",
       [](std::string& f, uint32_t item) {
         Block x = DataTree(f, item);
         x.data[1] = char(255);
         PutBlock(f, x);
       },
       Action::Read, "a data tree has a level"},
      {"subnode block lists itself", selfListingSubnodes, Action::Read, "a subnode tree lists one part of the file twice"},
      {"subnode block claims level 255",
       [](std::string& f, uint32_t item) {
         Block b = SubnodeLeaf(f, item);
         b.data[1] = char(255);
         PutBlock(f, b);
       },
       Action::Read, "a subnode tree has a level"},
      {"node-tree pages list the next one 20 times",
       [](std::string& f, uint32_t) {
         // Seven pages above the real root, each listing the next 20 times: 20^7 visits if followed.
         auto [rootIb, rootBid] = psttest::TreeRoot(f, 0);
         int rootLevel = uint8_t(f[size_t(rootIb) + 491]);
         f.resize((f.size() + 511) / 512 * 512, '\0');
         uint64_t nextIb = rootIb, nextBid = rootBid;
         for (int k = 0; k < 7; ++k) {
           std::string entries;
           for (uint64_t i = 0; i < 20; ++i) {
             Append(entries, i, 8);
             Append(entries, nextBid, 8);
             Append(entries, nextIb, 8);
           }
           nextIb = f.size();
           nextBid = 0x100000 + 4 * uint64_t(k);
           f += psttest::MakeBTreePage(kPtypeNbt, rootLevel + 1 + k, 24, entries, nextBid);
         }
         psttest::SetTreeRoot(f, 0, nextIb, nextBid);
       },
       Action::Open, "a B-tree lists one part of the file twice"},
      {"block record at 2^44",
       [](std::string& f, uint32_t item) {
         Put(f, size_t(psttest::FindBlock(f, MessageNode(f, item).bidData)->recordAt + 8), uint64_t(1) << 44, 8);
       },
       Action::Open, "a block lies outside the file"},
      {"block record at 2^40",
       [](std::string& f, uint32_t item) {
         Put(f, size_t(psttest::FindBlock(f, MessageNode(f, item).bidData)->recordAt + 8), uint64_t(1) << 40, 8);
       },
       Action::Open, "a block lies outside the file"},
      {"heap B-tree lists itself with 255 levels",
       [](std::string& f, uint32_t item) {
         Block heap = GetBlock(f, MessageNode(f, item).bidData);
         HeapItem header = Item(heap.data, uint32_t(Get(heap.data, 4, 4)));
         uint32_t root = uint32_t(Get(heap.data, header.start + 4, 4));
         heap.data[header.start + 3] = char(255);
         HeapItem items = Item(heap.data, root);
         for (size_t at = items.start, k = 0; at + 6 <= items.end; at += 6, ++k) {
           Put(heap.data, at, k, 2);
           Put(heap.data, at + 2, root, 4);
         }
         PutBlock(f, heap);
       },
       Action::Read, "a heap B-tree lists one of its items twice"},
      {"deleting a message whose trees list themselves",
       [&](std::string& f, uint32_t item) {
         selfListingDataTree(f, item);
         selfListingSubnodes(f, item);
       },
       Action::Delete, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = base.bytes;
    c.damage(f, base.item);
    psttest::FixChecksums(f);
    // The header's copy is the same header: the file has no undamaged state to fall back to.
    f.replace(0x2000, 564, f.substr(0, 564));
    const std::string path = dir + "/damaged.pst";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << f;
    try {
      auto store = PstStore::Open(path);
      ASSERT_NE(c.action, Action::Open) << "opened";
      if (c.action == Action::Read) {
        store->LoadMessage(base.item);
        ADD_FAILURE() << "read";
      } else {
        store->DeleteMessage(base.item);
        store->Commit(true, true);
        EXPECT_EQ(c.says, nullptr);
      }
    } catch (const MapiError& e) {
      ASSERT_NE(c.says, nullptr) << win::ToUtf8(e.Text());
      EXPECT_EQ(e.Code(), MAPI_E_CORRUPT_STORE);
      EXPECT_NE(win::ToUtf8(e.Text()).find(c.says), std::string::npos) << win::ToUtf8(e.Text());
    }
    if (c.action == Action::Delete) {
      auto store = PstStore::Open(path);
      EXPECT_EQ(store->MessageFolder(base.item), 0u);
    }
  }
}

}  // namespace

namespace {

// Every attachment of a message made to name the one large attachment: a file
// of 1 MB would read as hundreds of MB; the read stops at what the file can hold.
TEST(PstDamage, ValuesReadAgainAndAgainAreRefused) {
  win::testing::TestFolder temp;
  const std::string dir = win::ToUtf8(temp.Path());
  const std::string path = dir + "/base.pst";
  uint32_t item = 0;
  {
    auto store = PstStore::Create(path, L"S", L"Top", L"");
    uint32_t folder = store->CreateFolder(kNidIpmSubtree, L"Mail", L"IPF.Note");
    MessageContent m;
    m.Set(PropValue::Text(PR_SUBJECT, L"many parts"));
    for (int i = 0; i < 200; ++i) {
      PropMap a;
      std::string data = i == 0 ? std::string(1 << 20, 'x') : "small";
      a[TagId(PR_ATTACH_METHOD)] = PropValue::Long(PR_ATTACH_METHOD, 1);
      a[TagId(PR_ATTACH_DATA_BIN)] = PropValue::Binary(PR_ATTACH_DATA_BIN, data);
      m.attachments.push_back(a);
    }
    item = store->SaveMessage(folder, 0, m);
    store->Commit(true, true);
  }
  std::string f = psttest::ReadTree(dir)["base.pst"];
  // The message's subnodes: the first attachment is the large one.
  std::vector<Block> leaves;
  Block top = GetBlock(f, MessageNode(f, item).bidSub);
  if (top.data[1] == 0) {
    leaves.push_back(top);
  } else {
    for (size_t i = 0, n = size_t(Get(top.data, 2, 2)); i < n; ++i) leaves.push_back(GetBlock(f, Get(top.data, 16 + i * 16, 8)));
  }
  uint64_t bidData = 0, bidSub = 0;
  size_t pointed = 0;
  for (Block& leaf : leaves) {
    for (size_t i = 0, n = size_t(Get(leaf.data, 2, 2)); i < n; ++i) {
      size_t at = 8 + i * 24;
      if (NidType(uint32_t(Get(leaf.data, at, 4))) != kNidTypeAttachment) continue;
      if (!bidData) {
        bidData = Get(leaf.data, at + 8, 8);
        bidSub = Get(leaf.data, at + 16, 8);
        continue;
      }
      Put(leaf.data, at + 8, bidData, 8);
      Put(leaf.data, at + 16, bidSub, 8);
      ++pointed;
    }
    PutBlock(f, leaf);
  }
  ASSERT_EQ(pointed, 199u);
  psttest::FixChecksums(f);
  f.replace(0x2000, 564, f.substr(0, 564));
  std::ofstream(dir + "/damaged.pst", std::ios::binary | std::ios::trunc) << f;
  auto store = PstStore::Open(dir + "/damaged.pst");
  try {
    store->LoadMessage(item);
    ADD_FAILURE() << "read";
  } catch (const MapiError& e) {
    EXPECT_EQ(e.Code(), MAPI_E_CORRUPT_STORE);
    EXPECT_NE(win::ToUtf8(e.Text()).find("an object's values add up to more than the file holds"), std::string::npos)
        << win::ToUtf8(e.Text());
  }
}

}  // namespace

namespace {

// A contents table whose blocks of rows are not full but for the last: refused at
// open by every reader with what is wrong, never a library's exception.
TEST(PstDamage, ContentsTableOfShortBlocksIsRefusedAtOpen) {
  win::testing::TestFolder temp;
  const std::string path = win::ToUtf8(temp.Path()) + "/short.pst";
  psttest::MakeShortRowBlocks(path);
  for (auto read : {psttest::ReadWholePstStore, psttest::ReadWholeStoreFile}) {
    const std::string text = read(path);
    EXPECT_NE(text.find("a contents table is malformed"), std::string::npos) << text;
    EXPECT_NE(text.find("0x80040600"), std::string::npos) << text;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer holds freed memory back (256 MB) before it hands it out again.
constexpr long kHeldBackMb = 256;
#else
constexpr long kHeldBackMb = 0;
#endif

struct Bounded {
  std::string text;  // the reader's error, or what escaped it
  long peakMb = 0;
  double seconds = 0;
};

// Runs `read` in a child process, whose peak memory is its own (the heap given
// back first: the child would otherwise fill what the parent freed unseen);
// one still running after `limit` seconds is killed.
Bounded RunBounded(const std::function<std::string()>& read, double limit) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
  ::malloc_trim(0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    try {
      text = read();
    } catch (const std::exception& e) {
      text = std::string("escaped: ") + e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    const std::string out = std::to_string((after.ru_maxrss - before.ru_maxrss) / 1024) + " " +
                            std::to_string(seconds) + " " + text;
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(limit)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ::close(fds[0]);
      return {"still reading after " + std::to_string(limit) + " s", 0, limit};
    }
    ::usleep(20000);
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fds[0]);
  Bounded b;
  if (!WIFEXITED(status)) return {"the reader died with signal " + std::to_string(WTERMSIG(status)), 0, 0};
  size_t a = out.find(' '), c = out.find(' ', a + 1);
  b.peakMb = std::stol(out.substr(0, a));
  b.seconds = std::stod(out.substr(a + 1, c - a - 1));
  b.text = out.substr(c + 1);
  return b;
}

// Small files that would read as gigabytes or for minutes: each is read
// correctly or refused as a corrupt store, in time and memory that follow its
// size (the bounds leave ten times what a read takes), and is not made larger.
TEST(PstDamage, CostlyFilesAreReadOrRefusedWithinBounds) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string (*read)(const std::string&);
    long maxMb;
  };
  const Case cases[] = {
      {"name map whose entries all name one large string",
       [](const std::string& p) { psttest::MakeNameMapOfOneString(p, 1000, 100000); }, psttest::ReadWholeStoreFile,
       100},
      {"messages sharing large properties",
       [](const std::string& p) { psttest::MakeMessagesSharingProps(p, 256, 250, 1700); },
       psttest::ReadWholePstStore, 100},
      {"attachment rows over a long list of subnodes",
       [](const std::string& p) { psttest::MakeAttachmentRowsOverManySubnodes(p, 100000, 40000); },
       psttest::ReadWholePstStore, 400},
      {"table rows of one-byte cells",
       [](const std::string& p) { psttest::MakeRecipientsOfManyFlags(p, 10000, 200); }, psttest::ReadWholePstStore,
       150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::testing::TestFolder temp;
    const std::string path = win::ToUtf8(temp.Path()) + "/costly.pst";
    c.make(path);
    const auto size = std::filesystem::file_size(path);
    const Bounded b = RunBounded([&] { return c.read(path); }, 30);
    EXPECT_TRUE(b.text.empty() || b.text.find("0x80040600") != std::string::npos) << b.text;
    EXPECT_LT(b.peakMb, c.maxMb + kHeldBackMb) << b.text;
    EXPECT_LT(std::filesystem::file_size(path), size + (1 << 20));
    std::printf("%s: %ld MB, %.2f s, %lu bytes: %s\n", c.name, b.peakMb, b.seconds, (unsigned long)size,
                b.text.c_str());
  }
}

}  // namespace

namespace {

MessageContent Note(const std::wstring& subject) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(PropValue::Text(PR_SUBJECT, subject));
  m.Set(PropValue::Text(PR_BODY, L"body of " + subject));
  m.Set(PropValue::Text(PR_SENDER_NAME, L"Sam"));
  m.Set(PropValue::Text(PR_SENDER_EMAIL_ADDRESS, L"sam@example.com"));
  m.Set(PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ));
  return m;
}

// A store of 40 messages "earlier N" in one folder; answers the folder.
uint32_t MakeForty(const std::string& path) {
  auto store = PstStore::Create(path, L"S", L"Top of Personal Folders", L"");
  uint32_t folder = store->CreateFolder(kNidIpmSubtree, L"Mail", L"IPF.Note");
  for (int i = 0; i < 40; ++i) store->SaveMessage(folder, 0, Note(L"earlier " + std::to_wstring(i)));
  store->Commit(true, true);
  return folder;
}

// The subjects of every message the store holds, through its folders.
std::multiset<std::wstring> Subjects(PstStore& store) {
  std::multiset<std::wstring> out;
  std::vector<uint32_t> todo{kNidRootFolder};
  while (!todo.empty()) {
    const PstFolder* f = store.Folder(todo.back());
    todo.pop_back();
    todo.insert(todo.end(), f->children.begin(), f->children.end());
    store.ForEachItem(f->nid, 0, [&](uint32_t m) {
      const MessageContent content = store.LoadMessage(m);
      if (const PropValue* s = content.Find(TagId(PR_SUBJECT))) out.insert(s->text);
      return true;
    });
  }
  return out;
}

size_t SubjectsByReadpst(const std::string& dir, const std::string& path) {
  const std::string out = dir + "/readpst";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  auto r = psttest::RunTool({"readpst", "-j", "0", "-q", "-o", out, path});
  EXPECT_EQ(r.status, 0) << r.output;
  size_t n = 0;
  for (const auto& [name, bytes] : psttest::ReadTree(out))
    for (size_t at = bytes.find("\nSubject: "); at != std::string::npos; at = bytes.find("\nSubject: ", at + 1)) ++n;
  return n;
}

// The header's counters of ids set below the ids the file holds: the open
// raises them from the trees, so that saves (into the old folder and into new
// ones) take ids of their own and every earlier message stays.
TEST(PstDamage, IdCountersBelowTheTreesAreRaisedAtOpen) {
  win::testing::TestFolder temp;
  const std::string dir = win::ToUtf8(temp.Path());
  const std::string path = dir + "/damaged.pst";
  const struct {
    const char* name;
    bool blockIds, nodeIds;
  } cases[] = {{"next block id 0", true, false}, {"next node ids 0", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    const uint32_t folder = MakeForty(path);
    psttest::ZeroIdCounters(path, c.blockIds, c.nodeIds);
    std::multiset<std::wstring> expected;
    for (int i = 0; i < 40; ++i) expected.insert(L"earlier " + std::to_wstring(i));
    {
      auto store = PstStore::Open(path);
      // More new folders than the format's own folders below the first free id.
      for (int i = 0; i < 24; ++i) {
        const std::wstring later = L"later " + std::to_wstring(i);
        uint32_t into = i % 2 ? folder : store->CreateFolder(kNidIpmSubtree, later, L"IPF.Note");
        store->SaveMessage(into, 0, Note(later));
        expected.insert(later);
      }
      store->Close();
    }
    auto store = PstStore::Open(path);
    EXPECT_EQ(Subjects(*store), expected);
    EXPECT_EQ(SubjectsByReadpst(dir, path), expected.size());
  }
}

// A whole file extended by a hole to 100 GB: opened, saved into and closed at
// what its content costs, with no maps written for the hole, which the close
// gives back.
TEST(PstDamage, AFileExtendedByAHoleCostsWhatItsContentCosts) {
  win::testing::TestFolder temp;
  const std::string path = win::ToUtf8(temp.Path()) + "/holed.pst";
  const uint32_t folder = MakeForty(path);
  try {
    psttest::ExtendPastItsEnd(path, uint64_t(100) << 30);
  } catch (const std::filesystem::filesystem_error& e) {
    GTEST_SKIP() << "the temporary folder holds no file of 100 GB: " << e.what();
  }
  const Bounded b = RunBounded(
      [&]() -> std::string {
        try {
          auto store = PstStore::Open(path);
          for (int i = 0; i < 5; ++i) store->SaveMessage(folder, 0, Note(L"later " + std::to_wstring(i)));
          store->Close();
          return {};
        } catch (const MapiError& e) {
          return win::ToUtf8(e.Text());
        }
      },
      10);
  EXPECT_EQ(b.text, "");
  EXPECT_LT(b.peakMb, 100);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 16 << 20);
  EXPECT_LT(st.st_blocks * 512, 16 << 20);
  auto store = PstStore::Open(path);
  EXPECT_EQ(Subjects(*store).size(), 45u);
}

}  // namespace
