#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "PstReaders.h"
#include "mapi/MapiError.h"
#include "mapi/MessageFiles.h"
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
  auto rp = RunTool({"readpst", "-D", "-S", "-o", U8(temp.Path()), path});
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

  auto rp = RunTool({"readpst", "-D", "-S", "-o", U8(temp.Path()), path});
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
    EXPECT_EQ(kept->name, L"Kept");
    EXPECT_EQ(kept->messages, std::vector<uint32_t>{item});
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
  EXPECT_EQ(store->Folder(folder)->messages.size(), 1u);
  EXPECT_EQ(store->Folder(folder)->children.size(), 1u);
  EXPECT_THROW(store->LoadMessage(item), MapiError);
  ExpectClean(RunTool({"pffinfo", path}), "pffinfo");
  ExpectClean(RunTool({"pffexport", "-q", "-t", U8(temp.Path()) + "/x", path}), "pffexport");
}

TEST(PstFile, FilesThatAreNotStoresAreRefused) {
  win::testing::TestFolder temp;
  std::string good = TempPst(temp);
  PstStore::Create(good, L"S", L"Top", L"");
  std::string bytes = ReadTree(U8(temp.Path()))["store.pst"];
  struct Case {
    const char* name;
    size_t at;  // a byte to flip, or npos to cut the file short
  };
  for (const Case& c : {Case{"flipped header byte", 40}, Case{"flipped magic", 0}, Case{"cut short", std::string::npos}}) {
    std::string broken = c.at == std::string::npos ? bytes.substr(0, 4096) : bytes;
    if (c.at != std::string::npos) broken[c.at] = char(broken[c.at] ^ 0x5A);
    std::string path = U8(temp.Path()) + "/broken.pst";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << broken;
    try {
      PstStore::Open(path);
      ADD_FAILURE() << c.name << " was opened";
    } catch (const MapiError& e) {
      EXPECT_EQ(e.Code(), MAPI_E_CORRUPT_STORE) << c.name;
    }
  }
}

}  // namespace
