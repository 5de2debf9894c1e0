#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PstReaders.h"
#include "mapi/MapiError.h"
#include "mapi/MessageFiles.h"
#include "mapi/StoreFile.h"
#include "mapi/msgfile/tests/FixtureSupport.h"
#include "mapi/pst/PstBytes.h"
#include "mapi/pst/PstStore.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

using namespace mapi;
using namespace mapi::pst;
using psttest::ReadTree;
using psttest::RunTool;

namespace {

std::string U8(const std::wstring& s) { return win::ToUtf8(s); }

std::string TempPst(const win::testing::TestFolder& temp, const char* name = "store.pst") {
  return U8(temp.Path()) + "/" + name;
}

MessageContent Imported(const std::string& fixture) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  ImportRfc822Content(fixtures::FixturePath(fixture), kImportRfc822, m);
  return m;
}

PropMap FileAttachment(const std::wstring& name, const std::string& data) {
  PropMap a;
  for (const PropValue& p : {PropValue::Long(PR_ATTACH_METHOD, 1), PropValue::Text(PR_ATTACH_LONG_FILENAME, name),
                             PropValue::Text(PR_ATTACH_FILENAME, name), PropValue::Binary(PR_ATTACH_DATA_BIN, data),
                             PropValue::Long(PR_ATTACH_SIZE, int32_t(data.size()))})
    a[p.Id()] = p;
  return a;
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

// What a reader says about a file: no line of it may speak of a fault.
void ExpectClean(const psttest::RunResult& r, const char* tool) {
  EXPECT_EQ(r.status, 0) << tool << ":\n" << r.output;
  for (const char* bad : {"libpff_", "unable", "rror", "arning", "corrupt", "invalid"})
    EXPECT_EQ(r.output.find(bad), std::string::npos) << tool << " says \"" << bad << "\":\n" << r.output;
}

TEST(PstFile, NewStoreWithNestedFoldersOpensInBothReaders) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  {
    auto store = PstStore::Create(path, L"Exported mail", L"Top of Personal Folders", L"");
    uint32_t inbox = store->CreateFolder(kNidIpmSubtree, L"Inbox", L"IPF.Note");
    uint32_t nested = store->CreateFolder(inbox, L"Größe – 日本語", L"IPF.Note");
    store->CreateFolder(nested, L"deeper", L"IPF.Note");
    store->CreateFolder(kNidIpmSubtree, L"Notes", L"IPF.StickyNote");
    store->Commit(true, true);
  }
  auto info = RunTool({"pffinfo", path});
  ExpectClean(info, "pffinfo");
  EXPECT_NE(info.output.find("Subtree"), std::string::npos) << info.output;
  std::string out = U8(temp.Path()) + "/x";
  ExpectClean(RunTool({"pffexport", "-q", "-t", out, path}), "pffexport");
  for (const char* dir : {"Top of Personal Folders/Inbox/Größe – 日本語/deeper", "Top of Personal Folders/Notes"})
    EXPECT_TRUE(std::filesystem::is_directory(out + ".export/" + dir)) << dir;
  // readpst always runs as one job (-j 0): on a loaded machine its parallel
  // jobs now and then leave whole folders out of the output, status 0.
  auto rp = RunTool({"readpst", "-j", "0", "-D", "-S", "-o", U8(temp.Path()), path});
  EXPECT_EQ(rp.status, 0) << rp.output;
  EXPECT_NE(rp.output.find("Processing Folder \"Größe – 日本語\""), std::string::npos) << rp.output;
  EXPECT_NE(rp.output.find("Processing Folder \"deeper\""), std::string::npos) << rp.output;
}

// Every fixture with its attachments, and files of 0 bytes, 1 KB and 20 MB, as
// the two readers extract them.
TEST(PstFile, MessagesReadBackByBothReaders) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  const auto& expected = fixtures::Expectations();
  const std::vector<std::pair<std::wstring, std::string>> files = {
      {L"empty.bin", ""}, {L"one-k.bin", Pattern(1024)}, {L"large.bin", Pattern(20u << 20)}};
  {
    auto store = PstStore::Create(path, L"Exported mail", L"Top of Personal Folders", L"");
    uint32_t mail = store->CreateFolder(kNidIpmSubtree, L"Mail – ü", L"IPF.Note");
    uint32_t large = store->CreateFolder(mail, L"Large", L"IPF.Note");
    for (const auto& e : expected) store->SaveMessage(mail, 0, Imported(e.file));
    MessageContent m;
    m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
    m.Set(PropValue::Text(PR_SUBJECT, L"Files of three sizes"));
    m.Set(PropValue::Text(PR_BODY, L"Three files."));
    m.Set(PropValue::Text(PR_SENDER_NAME, L"Sam"));
    m.Set(PropValue::Text(PR_SENDER_EMAIL_ADDRESS, L"sam@example.com"));
    m.Set(PropValue::Text(PR_SENDER_ADDRTYPE, L"SMTP"));
    PropMap to;
    to[TagId(PR_RECIPIENT_TYPE)] = PropValue::Long(PR_RECIPIENT_TYPE, 1);
    to[TagId(PR_DISPLAY_NAME)] = PropValue::Text(PR_DISPLAY_NAME, L"Tom");
    to[TagId(PR_EMAIL_ADDRESS)] = PropValue::Text(PR_EMAIL_ADDRESS, L"tom@example.com");
    to[TagId(PR_ADDRTYPE)] = PropValue::Text(PR_ADDRTYPE, L"SMTP");
    m.recipients.push_back(to);
    for (const auto& [name, data] : files) m.attachments.push_back(FileAttachment(name, data));
    store->SaveMessage(large, 0, m);
    store->Commit(true, true);
  }
  auto info = RunTool({"pffinfo", path});
  ExpectClean(info, "pffinfo");
  if (getenv("KEEP_PST")) std::filesystem::copy_file(path, getenv("KEEP_PST"), std::filesystem::copy_options::overwrite_existing);

  std::string out = U8(temp.Path()) + "/pff";
  ExpectClean(RunTool({"pffexport", "-q", "-t", out, path}), "pffexport");
  auto pff = ReadTree(out + ".export/Top of Personal Folders/Mail – ü");
  // Messages are found by what only they hold: the Message-ID, else the body.
  auto key = [](const fixtures::ExpectedMessage& e) { return U8(e.messageId.empty() ? e.body.substr(0, 30) : e.messageId); };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.file);
    std::string dir;
    for (const auto& [name, bytes] : pff)
      if (name.find('/') == name.rfind('/') && bytes.find(key(e)) != std::string::npos)
        dir = name.substr(0, name.find('/') + 1);
    ASSERT_FALSE(dir.empty()) << "pffexport did not extract it";
    const std::string headers = pff[dir + "OutlookHeaders.txt"];
    if (!e.subject.empty()) {
      EXPECT_NE(headers.find("Subject:\t\t\t\t" + U8(e.subject) + "\n"), std::string::npos) << headers;
    }
    if (!e.senderName.empty()) {
      EXPECT_NE(headers.find("Sender name:\t\t\t\t" + U8(e.senderName) + "\n"), std::string::npos) << headers;
      EXPECT_NE(headers.find(U8(e.senderAddress)), std::string::npos) << headers;
    }
    const std::string recipients = pff[dir + "Recipients.txt"];
    for (const auto* list : {&e.to, &e.cc, &e.bcc})
      for (const auto& address : *list)
        EXPECT_NE(recipients.find("Email address:\t\t" + U8(address) + "\n"), std::string::npos) << recipients;
    if (!e.body.empty()) {
      std::string body = pff[dir + "Message.txt"];
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
      EXPECT_EQ(body, U8(e.body));
    }
    std::vector<std::string> want;
    for (const auto& a : e.attachments)
      if (!a.embedded) want.push_back(a.data);
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const auto& [name, bytes] : pff)
      if (name.rfind(dir + "Attachments/", 0) == 0 && name.find("/Message0") == std::string::npos)
        got.push_back(bytes);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    if (std::any_of(e.attachments.begin(), e.attachments.end(), [](const auto& a) { return a.embedded; })) {
      EXPECT_NE(pff[dir + "Attachments/Attachment00001/Message00001/OutlookHeaders.txt"].find(
                    "Subject:\t\t\t\tthe original\n"),
                std::string::npos);
    }
  }
  auto large = ReadTree(out + ".export/Top of Personal Folders/Mail – ü/Large/Message00001/Attachments");
  ASSERT_EQ(large.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(large[std::to_string(i + 1) + "_" + U8(files[i].first)] == files[i].second) << U8(files[i].first);

  auto rp = RunTool({"readpst", "-j", "0", "-D", "-S", "-o", U8(temp.Path()), path});
  EXPECT_EQ(rp.status, 0) << rp.output;
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = rp.output.find(what); at != std::string::npos; at = rp.output.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("items skipped."), count(", 0 items skipped.")) << rp.output;
  auto mail = ReadTree(U8(temp.Path()) + "/Exported mail/Mail – ü");
  for (const auto& e : expected) {
    SCOPED_TRACE(e.file);
    std::string n;
    for (const auto& [name, bytes] : mail)
      if (name.find('-') == std::string::npos && bytes.find(key(e)) != std::string::npos) n = name;
    ASSERT_FALSE(n.empty()) << "readpst did not extract it";
    if (!e.senderAddress.empty()) {
      EXPECT_NE(mail[n].find(U8(e.senderAddress)), std::string::npos);
    }
    std::vector<std::string> want;
    for (const auto& a : e.attachments)
      if (!a.embedded && !a.name.empty()) want.push_back(a.data);
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const auto& a : e.attachments)
      if (!a.embedded && !a.name.empty()) got.push_back(mail[n + "-" + U8(a.name)]);
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(got == want);
  }
  auto readLarge = ReadTree(U8(temp.Path()) + "/Exported mail/Mail – ü/Large");
  for (const auto& [name, data] : files) {
    if (!data.empty()) {
      EXPECT_TRUE(readLarge["1-" + U8(name)] == data) << U8(name);
    }
  }
}

TEST(PstFile, ReopenedStoreKeepsWhatWasSaved) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  const std::string common("\x08\x20\x06\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  MessageContent saved = Imported("mime-attached-message.eml");
  saved.attachments.push_back(FileAttachment(L"large.bin", Pattern(9u << 20)));
  uint32_t folder = 0, item = 0;
  uint16_t named = 0;
  {
    auto store = PstStore::Create(path, L"Störe", L"Top of Personal Folders", L"secret");
    folder = store->CreateFolder(kNidIpmSubtree, L"Kept", L"IPF.Note");
    named = store->NamedPropId(common, L"TovanaID", true);
    saved.Set(PropValue::Text(MakeTag(named, PT_UNICODE), L"/mail/one.eml"));
    item = store->SaveMessage(folder, 0, saved);
    store->Commit(true, false);  // the contents table is left behind, as a crash would leave it
  }
  {
    auto store = PstStore::Open(path);
    EXPECT_EQ(store->Name(), L"Störe");
    EXPECT_EQ(store->PasswordCrc(), Crc32("secret", 6));
    EXPECT_EQ(store->NamedPropId(common, L"TovanaID", false), named);
    const PstFolder* kept = store->Folder(folder);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->name, "Kept");
    std::vector<uint32_t> listed;
    store->ForEachItem(folder, 0, [&](uint32_t m) { return listed.push_back(m), true; });
    EXPECT_EQ(listed, std::vector<uint32_t>{item});
    MessageContent back = store->LoadMessage(item);
    EXPECT_EQ(back.props.size(), saved.props.size());
    for (const auto& [id, p] : saved.props) {
      ASSERT_TRUE(back.props.count(id)) << std::hex << p.tag;
      EXPECT_EQ(back.props[id].text, p.text) << std::hex << p.tag;
      EXPECT_EQ(back.props[id].bytes, p.bytes) << std::hex << p.tag;
      EXPECT_EQ(back.props[id].number, p.number) << std::hex << p.tag;
    }
    ASSERT_EQ(back.recipients.size(), saved.recipients.size());
    EXPECT_EQ(back.recipients[0].at(TagId(PR_EMAIL_ADDRESS)).text, saved.recipients[0].at(TagId(PR_EMAIL_ADDRESS)).text);
    ASSERT_EQ(back.attachments.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_TRUE(back.attachments[i].at(TagId(PR_ATTACH_DATA_BIN)).bytes ==
                  saved.attachments[i].at(TagId(PR_ATTACH_DATA_BIN)).bytes);
    // Another run adds to it.
    store->CreateFolder(folder, L"Later", L"IPF.Note");
    store->SaveMessage(folder, 0, Imported("mime-alternative.eml"));
    store->DeleteMessage(item);
    store->Commit(true, true);
  }
  auto store = PstStore::Open(path);
  EXPECT_EQ(store->Folder(folder)->items, 1u);
  EXPECT_EQ(store->Folder(folder)->children.size(), 1u);
  EXPECT_THROW(store->LoadMessage(item), MapiError);
  ExpectClean(RunTool({"pffinfo", path}), "pffinfo");
  ExpectClean(RunTool({"pffexport", "-q", "-t", U8(temp.Path()) + "/x", path}), "pffexport");
}

// A damaged header is replaced by the copy that the last sync left; a file with
// neither, or cut short, is refused.
TEST(PstFile, DamagedFilesAreMendedFromTheHeaderCopyOrRefused) {
  win::testing::TestFolder temp;
  std::string good = TempPst(temp);
  {
    auto store = PstStore::Create(good, L"S", L"Top", L"");
    store->CreateFolder(kNidIpmSubtree, L"Kept", L"IPF.Note");
    store->Commit(true, true);
  }
  std::string bytes = ReadTree(U8(temp.Path()))["store.pst"];
  struct Case {
    const char* name;
    std::vector<size_t> flips;  // bytes to damage
    bool cut;                   // the file cut short
    bool opens;
  };
  for (const Case& c : {Case{"header damaged", {40}, false, true}, Case{"magic damaged", {0}, false, true},
                        Case{"header and its copy damaged", {40, 0x2000 + 40}, false, false},
                        Case{"cut short", {}, true, false}}) {
    std::string broken = c.cut ? bytes.substr(0, 4096) : bytes;
    for (size_t at : c.flips) broken[at] = char(broken[at] ^ 0x5A);
    std::string path = U8(temp.Path()) + "/broken.pst";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << broken;
    try {
      auto store = PstStore::Open(path);
      EXPECT_TRUE(c.opens) << c.name << " was opened";
      ASSERT_NE(store->Folder(kNidIpmSubtree), nullptr);
      EXPECT_EQ(store->Folder(kNidIpmSubtree)->children.size(), 1u) << c.name;
    } catch (const MapiError& e) {
      EXPECT_FALSE(c.opens) << c.name << ": " << win::ToUtf8(e.Text());
      EXPECT_EQ(e.Code(), MAPI_E_CORRUPT_STORE) << c.name;
    }
    if (c.opens) ExpectClean(RunTool({"pffinfo", path}), c.name);
  }
}

}  // namespace

namespace {

MessageContent SmallItem(int n) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(PropValue::Text(PR_SUBJECT, L"item " + std::to_wstring(n)));
  m.Set(PropValue::Text(PR_SENDER_NAME, L"Sam"));
  m.Set(PropValue::Text(PR_SENDER_EMAIL_ADDRESS, L"sam@example.com"));
  m.Set(PropValue::Text(PR_BODY, L"Body of item " + std::to_wstring(n)));
  m.Set(PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ));
  return m;
}

std::shared_ptr<StoreFile> NewPstStoreFile(const std::string& path) {
  StoreCreateInfo info;
  info.name = L"Ten thousand";
  info.kind = kStoreKindPstUnicode;
  return StoreFile::Open(win::FromUtf8(path), &info);
}

// The subjects "item N" that readpst extracts, in its default one-file-per-folder form.
std::vector<int> SubjectsByReadpst(const win::testing::TestFolder& temp, const std::string& path) {
  std::string out = U8(temp.Path()) + "/readpst";
  std::filesystem::create_directories(out);
  auto rp = RunTool({"readpst", "-j", "0", "-q", "-o", out, path});
  EXPECT_EQ(rp.status, 0) << rp.output;
  std::vector<int> items;
  for (const auto& [name, bytes] : ReadTree(out)) {
    for (size_t at = bytes.find("\nSubject: item "); at != std::string::npos; at = bytes.find("\nSubject: item ", at + 1))
      items.push_back(std::atoi(bytes.c_str() + at + 15));
  }
  std::sort(items.begin(), items.end());
  return items;
}

size_t MessagesByPffexport(const win::testing::TestFolder& temp, const std::string& path, const std::string& folder) {
  std::string out = U8(temp.Path()) + "/pff";
  ExpectClean(RunTool({"pffexport", "-q", "-t", out, path}), "pffexport");
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(out + ".export/Top of Personal Folders/" + folder))
    n += e.path().filename().string().rfind("Message", 0) == 0;
  return n;
}

// The free space of a file as its allocation maps show it, and as its header states it.
struct FreeSpace {
  uint64_t maps = 0;        // bytes free in the maps
  uint64_t headerMaps = 0;  // the header's free counts: allocation maps, page maps
  uint64_t headerPages = 0;
  uint64_t pagesFree = 0;  // bytes free in the page maps
};
FreeSpace FreeSpaceOf(const std::string& f) {
  constexpr uint64_t kFirstMap = 0x4400, kRange = 496 * 8 * 64;
  FreeSpace s;
  s.headerMaps = Get(f, 200, 8);
  s.headerPages = Get(f, 208, 8);
  for (uint64_t base = kFirstMap; base + 512 <= f.size(); base += kRange) {
    EXPECT_EQ(uint8_t(f[size_t(base + 496)]), 0x84) << "no allocation map at " << base;
    for (size_t i = 0; i < 496; ++i) s.maps += 64 * uint64_t(8 - std::popcount(uint8_t(f[size_t(base) + i])));
    // A page map follows every eighth allocation map; its bits count pages of 512 bytes.
    if ((base - kFirstMap) / kRange % 8 == 0 && base + 1024 <= f.size())
      for (size_t i = 0; i < 496; ++i) s.pagesFree += 512 * uint64_t(8 - std::popcount(uint8_t(f[size_t(base) + 512 + i])));
  }
  return s;
}

TEST(PstFile, TenThousandSmallItemsInOneFolder) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  constexpr int kItems = 10000;
  {
    auto store = NewPstStoreFile(path);
    FolderInfo f = store->CreateFolder(store->IpmRootFolder().id, L"Many", L"IPF.Note");
    for (int i = 0; i < kItems; ++i) store->SaveMessage(f.id, 0, SmallItem(i));
    EXPECT_EQ(store->ItemCount(f.id), kItems);
  }
  // Closed, the file holds little free space, and says how much as its maps do.
  const std::string bytes = ReadTree(U8(temp.Path()))["store.pst"];
  const FreeSpace free = FreeSpaceOf(bytes);
  EXPECT_LE(free.maps, bytes.size() / 5) << "of " << bytes.size() << " bytes";

  EXPECT_EQ(free.headerMaps, free.maps);
  EXPECT_EQ(free.headerPages, free.pagesFree);
  ExpectClean(RunTool({"pffinfo", path}), "pffinfo");
  std::vector<int> all(kItems);
  for (int i = 0; i < kItems; ++i) all[size_t(i)] = i;
  EXPECT_TRUE(SubjectsByReadpst(temp, path) == all);
  EXPECT_EQ(MessagesByPffexport(temp, path, "Many"), size_t(kItems));
}

// Offsets past 4 GB: a file that grows beyond them keeps its items readable, for
// the library reopening it and for a reader walking its trees.
TEST(PstFile, GrowsPastFourGigabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "writing 4 GB under a sanitizer outlasts the test's time";
#endif
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  const uint64_t fourGb = uint64_t(1) << 32;
  if (std::filesystem::space(std::filesystem::path(path).parent_path()).available < fourGb + (fourGb >> 1)) {
    GTEST_SKIP() << "the temporary folder has no room for a file of 4 GB";
  }
  const std::string big = Pattern(64u << 20);
  uint32_t folder = 0, first = 0, last = 0, after = 0;
  {
    auto store = PstStore::Create(path, L"Large", L"Top of Personal Folders", L"");
    folder = store->CreateFolder(kNidIpmSubtree, L"Large", L"IPF.Note");
    for (int i = 0; store->FileSize() < fourGb; ++i) {
      MessageContent m;
      m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
      m.Set(PropValue::Text(PR_SUBJECT, L"part " + std::to_wstring(i)));
      m.attachments.push_back(FileAttachment(L"part.bin", big));
      last = store->SaveMessage(folder, 0, m);
      if (i == 0) first = last;
      store->Commit(false, true);
    }
    // A folder and an item made once the file is past 4 GB.
    uint32_t later = store->CreateFolder(folder, L"After", L"IPF.Note");
    after = store->SaveMessage(later, 0, SmallItem(7));
    store->Commit(true, true);
  }
  EXPECT_GT(std::filesystem::file_size(path), fourGb);
  ExpectClean(RunTool({"pffinfo", path}), "pffinfo");
  {
    auto store = PstStore::Open(path);
    const PstFolder* large = store->Folder(folder);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->children.size(), 1u);
    const MessageContent small = store->LoadMessage(after);
    const PropValue* subject = small.Find(TagId(PR_SUBJECT));
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->text, L"item 7");
    for (uint32_t item : {first, last}) {
      MessageContent back = store->LoadMessage(item);
      ASSERT_EQ(back.attachments.size(), 1u);
      EXPECT_TRUE(back.attachments[0].at(TagId(PR_ATTACH_DATA_BIN)).bytes == big) << item;
    }
  }
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// A child process saves small items and reports each save that returned; it is
// killed in the middle. Every reported item must be in the file, for both readers
// and for the library reopening it.
TEST(PstFile, KilledInTheMiddleOfSavesKeepsEveryReturnedSave) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  int64_t folderId = 0;
  {
    auto store = NewPstStoreFile(path);
    folderId = store->CreateFolder(store->IpmRootFolder().id, L"Many", L"IPF.Note").id;
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    auto store = StoreFile::Open(win::FromUtf8(path), nullptr);
    for (int i = 0; i < 10000; ++i) {
      store->SaveMessage(folderId, 0, SmallItem(i));
      if (::write(fds[1], &i, sizeof i) != sizeof i) break;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int last = -1, n = 0;
  while (::read(fds[0], &n, sizeof n) == sizeof n) {
    last = n;
    if (last == 3000) ::kill(child, SIGKILL);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the saves ended before the kill";
  ASSERT_GE(last, 3000);

  auto items = SubjectsByReadpst(temp, path);
  ASSERT_GE(items.size(), size_t(last + 1));
  for (int i = 0; i <= last; ++i) ASSERT_TRUE(std::binary_search(items.begin(), items.end(), i)) << "item " << i;
  ExpectClean(RunTool({"pffinfo", path}), "pffinfo");
  EXPECT_GE(MessagesByPffexport(temp, path, "Many"), size_t(last + 1));
  auto store = StoreFile::Open(win::FromUtf8(path), nullptr);
  EXPECT_GE(store->ItemCount(folderId), last + 1);
  auto rows = store->TableRows(TableKind::Contents, folderId, {PR_SUBJECT}, last, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0]->text, L"item " + std::to_wstring(last));
}

}  // namespace

namespace {

// A file one process holds is refused to another with a clear error, and nothing
// the first saves, before or after, is lost. The child opens the file anew, as
// a second program would (its copy of the parent's open store is not used).
TEST(PstFile, SecondProcessIsRefusedWhileOneHoldsTheFile) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  int64_t folderId = 0;
  {
    auto store = NewPstStoreFile(path);
    folderId = store->CreateFolder(store->IpmRootFolder().id, L"Many", L"IPF.Note").id;
    for (int i = 0; i < 50; ++i) store->SaveMessage(folderId, 0, SmallItem(i));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      char answer = 'o';  // opened
      try {
        PstStore::Open(path);
      } catch (const MapiError& e) {
        answer = e.Code() == MAPI_E_NO_ACCESS && e.Text().find(L"in use") != std::wstring::npos ? 'r' : 'x';
      } catch (...) {
        answer = 'x';
      }
      ssize_t n = ::write(fds[1], &answer, 1);
      ::_exit(n == 1 ? 0 : 1);
    }
    ::close(fds[1]);
    char answer = 0;
    EXPECT_EQ(::read(fds[0], &answer, 1), 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(answer, 'r') << "o: the second open succeeded; x: it failed without the in-use error";
    for (int i = 50; i < 100; ++i) store->SaveMessage(folderId, 0, SmallItem(i));
  }
  std::vector<int> all(100);
  for (int i = 0; i < 100; ++i) all[size_t(i)] = i;
  EXPECT_TRUE(SubjectsByReadpst(temp, path) == all);
  // Closed, the file opens again.
  auto store = StoreFile::Open(win::FromUtf8(path), nullptr);
  EXPECT_EQ(store->ItemCount(folderId), 100);
}

}  // namespace

namespace {

// What the readers found of small items saved as SmallItem(n), n from 0 to
// total - 1, into folders "F<k>" (or one folder "Many") holding `perFolder` each:
// readpst every subject and body; pffexport (when `pffexport` is set) every
// folder's count and a sample of bodies.
void ExpectSmallItemsInReaders(const win::testing::TestFolder& temp, const std::string& path, int folders,
                               int perFolder, bool pffexport) {
  std::string rp = U8(temp.Path()) + "/readpst", pff = U8(temp.Path()) + "/pff";
  std::filesystem::create_directories(rp);
  psttest::RunResult readpst, pffRun;
  std::thread other([&] { readpst = RunTool({"readpst", "-j", "0", "-q", "-o", rp, path}); });
  if (pffexport) pffRun = RunTool({"pffexport", "-q", "-t", pff, path});
  other.join();
  EXPECT_EQ(readpst.status, 0) << readpst.output;
  const int total = folders * perFolder;
  std::vector<int> subjects;
  size_t bodies = 0;
  for (const auto& [name, bytes] : ReadTree(rp)) {
    for (size_t at = bytes.find("\nSubject: item "); at != std::string::npos; at = bytes.find("\nSubject: item ", at + 1))
      subjects.push_back(std::atoi(bytes.c_str() + at + 15));
    for (size_t at = bytes.find("\nBody of item "); at != std::string::npos; at = bytes.find("\nBody of item ", at + 1))
      ++bodies;
  }
  std::sort(subjects.begin(), subjects.end());
  ASSERT_EQ(subjects.size(), size_t(total));
  for (int i = 0; i < total; ++i) ASSERT_EQ(subjects[size_t(i)], i) << "readpst lacks item " << i;
  EXPECT_EQ(bodies, size_t(total));
  if (!pffexport) return;
  // pffexport names an item's folder "Message" and five digits in a buffer of
  // that length: from the 100,000th item of a folder on it cannot name one, says
  // so in two lines, and leaves the item out. Only those lines are expected.
  constexpr int kPffNamedItems = 99999;
  const int countable = std::min(perFolder, kPffNamedItems);
  const std::string unnamed =
      "export_handle_create_default_item_directory: unable to set item directory name.\n"
      "export_handle_export_email: unable create email directory.\n";
  int left = folders * (perFolder - countable);
  for (size_t at; left > 0 && (at = pffRun.output.find(unnamed)) != std::string::npos; --left)
    pffRun.output.erase(at, unnamed.size());
  EXPECT_EQ(left, 0) << "pffexport named items past its limit";
  ExpectClean(pffRun, "pffexport");
  const std::string top = pff + ".export/Top of Personal Folders/";
  auto folderDir = [&](int f) { return top + (folders == 1 ? std::string("Many") : "F" + std::to_string(f)); };
  for (int f = 0; f < folders; ++f) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folderDir(f), ec))
      n += e.path().filename().string().rfind("Message", 0) == 0;
    ASSERT_EQ(n, size_t(countable)) << folderDir(f);
  }
  for (int item : {0, countable - 1, total / 2, (folders - 1) * perFolder + countable - 1}) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "/Message%05d/", item % perFolder + 1);
    std::string base = folderDir(item / perFolder) + dir;
    EXPECT_NE(ReadTree(base)["Message.txt"].find("Body of item " + std::to_string(item)), std::string::npos) << base;
  }
}

struct ScaleCase {
  const char* what;
  int folders, perFolder;
  bool pffexport;
  bool onRequest;  // run only with PELMARK_PST_READERS_AT_SCALE=1
};

// Archive-sized stores, saved as an export saves them (a commit per batch of
// saves, a sync now and then), read back whole by the readers and reopened.
// The readers' own time grows with the square of a folder's items (pffexport)
// or of the items below the folders before it (readpst): the largest cases
// take them minutes (readpst about a minute for 1,000 folders of 100, pffexport
// about 8 minutes there and far longer for 100,000 in one folder), so those
// run on request only.
TEST(PstFile, ArchiveSizedStoresReadBackByBothReaders) {
  const ScaleCase cases[] = {{"100,000 items in one folder", 1, 100000, false, false},
                             {"1,000 folders of 10 items", 1000, 10, true, false},
                             {"100 folders of 100 items", 100, 100, true, false},
                             {"1,000 folders of 100 items", 1000, 100, true, true},
                             {"100,000 items in one folder, for pffexport", 1, 100000, true, true}};
  const bool atScale = std::getenv("PELMARK_PST_READERS_AT_SCALE") != nullptr;
  for (const ScaleCase& c : cases) {
    if (c.onRequest && !atScale) continue;
    SCOPED_TRACE(c.what);
    win::testing::TestFolder temp;
    std::string path = TempPst(temp);
    std::vector<uint32_t> folders;
    {
      auto store = PstStore::Create(path, L"Archive", L"Top of Personal Folders", L"");
      int n = 0;
      for (int f = 0; f < c.folders; ++f) {
        folders.push_back(store->CreateFolder(kNidIpmSubtree, c.folders == 1 ? L"Many" : L"F" + std::to_wstring(f), L"IPF.Note"));
        for (int i = 0; i < c.perFolder; ++i, ++n) {
          store->SaveMessage(folders.back(), 0, SmallItem(n));
          if (n % 250 == 249) store->Commit(n % 10000 == 9999, n % 5000 == 4999);
        }
      }
      store->Commit(true, true);
    }
    ExpectSmallItemsInReaders(temp, path, c.folders, c.perFolder, c.pffexport);
    auto store = PstStore::Open(path);
    for (uint32_t f : folders) ASSERT_EQ(store->Folder(f)->items, uint32_t(c.perFolder));
  }
}

}  // namespace

// Items saved to many folders in turn: the tables of folders written longest
// ago are let go from memory and read anew when their folder gets items again;
// every folder's contents table in the file still lists each of its items once,
// in order, and the readers find them all.
TEST(PstFile, FoldersFilledInTurnKeepWholeContentsTables) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  constexpr int kFolders = 12, kPerFolder = 30;
  std::vector<uint32_t> folders;
  {
    auto store = PstStore::Create(path, L"Archive", L"Top of Personal Folders", L"");
    for (int f = 0; f < kFolders; ++f) folders.push_back(store->CreateFolder(kNidIpmSubtree, L"F" + std::to_wstring(f), L"IPF.Note"));
    for (int i = 0; i < kPerFolder; ++i)
      for (int f = 0; f < kFolders; ++f) {
        store->SaveMessage(folders[size_t(f)], 0, SmallItem(f * kPerFolder + i));
        store->Commit(false, true);
      }
  }
  {
    auto file = NdbFile::Open(path);
    for (int f = 0; f < kFolders; ++f) {
      auto node = file->FindNode(MakeNid(kNidTypeContentsTable, folders[size_t(f)] >> 5));
      ASSERT_TRUE(node);
      auto rows = ReadTableContext(NodeReader(*file, node->bidData, node->bidSub));
      ASSERT_EQ(rows.size(), size_t(kPerFolder)) << "folder " << f;
      for (int i = 0; i < kPerFolder; ++i)
        EXPECT_EQ(rows[size_t(i)].cells.at(TagId(PR_SUBJECT)).text, L"item " + std::to_wstring(f * kPerFolder + i));
    }
  }
  ExpectSmallItemsInReaders(temp, path, kFolders, kPerFolder, true);
}

// A parent of a thousand subfolders: its hierarchy table spans several blocks of
// rows and of heap. Counts that change on early, middle and late children, a
// child that gets a subfolder, and a reopened store that adds to it all leave
// each row with its child's counts, for the table read back and for the readers.
TEST(PstFile, HierarchyTableOfManySubfoldersKeepsEachChildsCounts) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  constexpr int kChildren = 1000;
  uint32_t parent = 0;
  std::vector<uint32_t> kids;
  std::map<int, int> items;  // child -> items saved into it
  int n = 0;
  auto save = [&](PstStore& store, int child, int count) {
    for (int i = 0; i < count; ++i) store.SaveMessage(kids[size_t(child)], 0, SmallItem(n++));
    items[child] += count;
  };
  // The parent's table as the file has it: a row per child, with its counts.
  auto expectRows = [&] {
    auto file = NdbFile::Open(path);
    auto node = file->FindNode(MakeNid(kNidTypeHierarchyTable, parent >> 5));
    ASSERT_TRUE(node);
    NodeReader reader(*file, node->bidData, node->bidSub);
    EXPECT_GT(reader.blocks.size(), 2u) << "heap blocks";
    ASSERT_EQ(reader.subnodes.size(), 1u);
    EXPECT_GT(file->DataBlockIds(reader.subnodes[0].bidData).size(), 2u) << "blocks of rows";
    auto rows = ReadTableContext(reader);
    ASSERT_EQ(rows.size(), kids.size());
    for (size_t k = 0; k < kids.size(); ++k) {
      SCOPED_TRACE("child " + std::to_string(k));
      ASSERT_EQ(rows[k].rowId, kids[k]);
      EXPECT_EQ(rows[k].cells.at(TagId(PR_DISPLAY_NAME)).text, L"S" + std::to_wstring(k));
      EXPECT_EQ(rows[k].cells.at(TagId(PR_CONTENT_COUNT)).number, items[int(k)]);
      EXPECT_EQ(rows[k].cells.at(TagId(PR_SUBFOLDERS)).number != 0, k == 2);
    }
  };
  {
    auto store = PstStore::Create(path, L"Archive", L"Top of Personal Folders", L"");
    parent = store->CreateFolder(kNidIpmSubtree, L"Parent", L"IPF.Note");
    for (int k = 0; k < kChildren; ++k) {
      kids.push_back(store->CreateFolder(parent, L"S" + std::to_wstring(k), L"IPF.Note"));
      if (k % 100 == 99) store->Commit(false, true);
    }
    save(*store, 0, 3);
    save(*store, 500, 1);
    save(*store, kChildren - 1, 2);
    store->Commit(false, true);
    save(*store, 0, 2);
    save(*store, 1, 1);
    store->CreateFolder(kids[2], L"Nested", L"IPF.Note");
    store->Commit(true, true);
  }
  expectRows();
  {
    // Reopened, the table is written whole once, then again only where it changes.
    auto store = PstStore::Open(path);
    kids.push_back(store->CreateFolder(parent, L"S" + std::to_wstring(kChildren), L"IPF.Note"));
    store->Commit(false, true);
    save(*store, kChildren, 1);
    save(*store, kChildren - 1, 1);
    save(*store, 0, 1);
    store->Commit(true, true);
  }
  expectRows();
  ExpectClean(RunTool({"pffinfo", path}), "pffinfo");
  const std::string pff = U8(temp.Path()) + "/pff";
  ExpectClean(RunTool({"pffexport", "-q", "-t", pff, path}), "pffexport");
  const std::string top = pff + ".export/Top of Personal Folders/Parent/";
  for (int k = 0; k <= kChildren; ++k) {
    size_t found = 0;
    for (const auto& e : std::filesystem::directory_iterator(top + "S" + std::to_string(k)))
      found += e.path().filename().string().rfind("Message", 0) == 0;
    ASSERT_EQ(found, size_t(items[k])) << "child " << k;
  }
  EXPECT_TRUE(std::filesystem::is_directory(top + "S2/Nested"));
  std::vector<int> all;
  for (int i = 0; i < n; ++i) all.push_back(i);
  EXPECT_EQ(SubjectsByReadpst(temp, path), all);
}

// A folder's messages are listed by its contents table in the file. Saves,
// replaces and deletes that meet in one batch leave it listing each message once,
// in order, with its current cells; a table found short at open (as an older
// writer or a damaged file leaves it) is rebuilt from the node tree.
TEST(PstFile, ContentsTablesFollowReplacesDeletesAndRepairs) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  uint32_t folder = 0;
  std::vector<uint32_t> m;
  auto listed = [](PstStore& store, uint32_t f, size_t offset) {
    std::vector<uint32_t> out;
    store.ForEachItem(f, offset, [&](uint32_t item) { return out.push_back(item), true; });
    return out;
  };
  auto subjects = [&] {
    auto file = NdbFile::Open(path);
    auto node = file->FindNode(MakeNid(kNidTypeContentsTable, folder >> 5));
    std::vector<std::wstring> out;
    if (node)
      for (const auto& row : ReadTableContext(NodeReader(*file, node->bidData, node->bidSub)))
        out.push_back(row.cells.at(TagId(PR_SUBJECT)).text);
    return out;
  };
  const std::vector<std::wstring> want = {L"item 0", L"replaced", L"item 3", L"item 4", L"item 6"};
  {
    auto store = PstStore::Create(path, L"Archive", L"Top of Personal Folders", L"");
    folder = store->CreateFolder(kNidIpmSubtree, L"Mixed", L"IPF.Note");
    for (int i = 0; i < 5; ++i) m.push_back(store->SaveMessage(folder, 0, SmallItem(i)));
    store->Commit(false, false);
    m.push_back(store->SaveMessage(folder, 0, SmallItem(5)));  // not in the table yet
    MessageContent replaced = SmallItem(1);
    replaced.Set(PropValue::Text(PR_SUBJECT, L"replaced"));
    store->SaveMessage(folder, m[1], replaced);
    store->DeleteMessage(m[2]);
    m.push_back(store->SaveMessage(folder, 0, SmallItem(6)));
    store->DeleteMessage(m[5]);
    const std::vector<uint32_t> kept = {m[0], m[1], m[3], m[4], m[6]};
    EXPECT_EQ(store->Folder(folder)->items, 5u);
    EXPECT_EQ(listed(*store, folder, 0), kept);
    EXPECT_EQ(listed(*store, folder, 3), std::vector<uint32_t>(kept.begin() + 3, kept.end()));
    store->Commit(true, true);
  }
  EXPECT_EQ(subjects(), want);
  {
    // The table is cut back to no rows, its folder's count left as it was.
    auto file = NdbFile::Open(path);
    NodeBuilder b(*file);
    uint64_t data = WriteTableContext(b, {PR_SUBJECT}, {});
    file->PutNode({MakeNid(kNidTypeContentsTable, folder >> 5), data, 0, 0});
    file->Commit();
  }
  EXPECT_TRUE(subjects().empty());
  {
    auto store = PstStore::Open(path);
    EXPECT_EQ(store->Folder(folder)->items, 5u);
    EXPECT_EQ(listed(*store, folder, 0), (std::vector<uint32_t>{m[0], m[1], m[3], m[4], m[6]}));
    store->Commit(true, true);
  }
  EXPECT_EQ(subjects(), want);
  ExpectClean(RunTool({"pffinfo", path}), "pffinfo");
  EXPECT_EQ(MessagesByPffexport(temp, path, "Mixed"), want.size());
}

// After a reopen, a save into a folder grows its contents table on from its
// end: none of the folder's messages is read (here none could be), and the
// table lists them all, each reopen's save after them.
TEST(PstFile, SaveAfterReopenReadsNoneOfTheFoldersMessages) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  uint32_t folder = 0;
  std::vector<uint32_t> items;
  {
    auto store = PstStore::Create(path, L"Archive", L"Top of Personal Folders", L"");
    folder = store->CreateFolder(kNidIpmSubtree, L"Large", L"IPF.Note");
    for (int i = 0; i < 3000; ++i) {
      items.push_back(store->SaveMessage(folder, 0, SmallItem(i)));
      if (i % 700 == 699) store->Commit(false, true);
    }
    store->Commit(true, true);
  }
  {
    auto file = NdbFile::Open(path);
    const uint64_t notAHeap = file->WriteData("not a heap");
    for (uint32_t item : items) {
      auto node = file->FindNode(item);
      ASSERT_TRUE(node);
      file->PutNode({item, notAHeap, node->bidSub, node->nidParent});
    }
    file->Commit();
    file->Checkpoint();
  }
  for (int round = 0; round < 3; ++round) {
    auto store = PstStore::Open(path);
    items.push_back(store->SaveMessage(folder, 0, SmallItem(3000 + round)));
    store->Commit(true, true);
  }
  {
    auto store = PstStore::Open(path);
    std::vector<uint32_t> listed;
    store->ForEachItem(folder, 0, [&](uint32_t m) { return listed.push_back(m), true; });
    EXPECT_EQ(listed, items);
  }
  auto file = NdbFile::Open(path);
  auto node = file->FindNode(MakeNid(kNidTypeContentsTable, folder >> 5));
  ASSERT_TRUE(node);
  const auto rows = ReadTableContext(NodeReader(*file, node->bidData, node->bidSub));
  ASSERT_EQ(rows.size(), items.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].rowId, items[i]);
    ASSERT_EQ(rows[i].cells.at(TagId(PR_SUBJECT)).text, L"item " + std::to_wstring(i));
  }
}

namespace {

// The kill at archive size: a child saves small items in batches into a store of
// a hundred thousand items and reports each commit that returned; killed in the
// middle, the file holds every reported item for readpst and for the store reopened.
// (pffexport reads the smaller killed store above: its time grows with the square
// of a folder's items.)
TEST(PstFile, KilledAtArchiveSizeKeepsEveryCommittedSave) {
  win::testing::TestFolder temp;
  std::string path = TempPst(temp);
  uint32_t folder = 0;
  {
    auto store = PstStore::Create(path, L"Archive", L"Top of Personal Folders", L"");
    folder = store->CreateFolder(kNidIpmSubtree, L"Many", L"IPF.Note");
    store->Commit(true, true);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    auto store = PstStore::Open(path);
    for (int n = 0; n < 200000; ++n) {
      store->SaveMessage(folder, 0, SmallItem(n));
      if (n % 250 == 249) {
        store->Commit(n % 10000 == 9999, n % 5000 == 4999);
        int done = n + 1;
        if (::write(fds[1], &done, sizeof done) != sizeof done) break;
      }
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int committed = 0, n = 0;
  while (::read(fds[0], &n, sizeof n) == sizeof n) {
    committed = n;
    if (committed == 100000) ::kill(child, SIGKILL);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the saves ended before the kill";
  ASSERT_GE(committed, 100000);
  auto items = SubjectsByReadpst(temp, path);
  ASSERT_GE(items.size(), size_t(committed));
  for (int i = 0; i < committed; ++i) ASSERT_TRUE(std::binary_search(items.begin(), items.end(), i)) << "item " << i;
  auto store = PstStore::Open(path);
  EXPECT_GE(store->Folder(folder)->items, uint32_t(committed));
}

}  // namespace
