/*
 * Writes messages with WriteMsgFile and checks the files from outside the writer. Command line
 * tools read a sample back in both formats, and the layout reader looks at single properties where
 * exact bytes matter. Other tests cover a folder that cannot be written, the temporary file beside
 * the target, the code page of 8-bit files and very large numbers of parts. Each test that writes
 * files uses its own folder, named with the process id, so that test runs at the same time keep
 * apart. The tools olecfinfo and msgconvert must be on the path.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FixtureSupport.h"
#include "MsgLayoutReader.h"
#include "mapi/msgfile/MsgFile.h"
#include "win/CodePage.h"
#include "win/Text.h"

namespace fs = std::filesystem;
using fixtures::RunCommand;
using mapi::PropValue;

namespace {

// A tag holds the property id in its upper 16 bits and the type in the lower: 0x0037001F is id
// 0x0037 with type 0x001F, Unicode text. Types 0x0102, 0x0040 and 0x0003 are binary, time and
// 32-bit integer. Text is given as Unicode here even for an 8-bit file; the writer does the
// conversion.
mapi::MsgContent SampleMessage() {
  mapi::MsgContent m;
  m.props = {
      PropValue::Text(0x001A001F, L"IPM.Note"),
      PropValue::Text(0x0037001F, L"Quarterly report \u00e9t\u00e9"),
      PropValue::Text(0x1000001F, L"Plain body line"),
      PropValue::Binary(0x10130102, "<html><body><p>HTML body</p></body></html>"),
      PropValue::Text(0x0C1A001F, L"Ann Sender"),
      PropValue::Text(0x0C1F001F, L"ann@example.com"),
      PropValue::Text(0x0C1E001F, L"SMTP"),
      PropValue::Text(0x0042001F, L"Ann Sender"),
      PropValue::Text(0x0065001F, L"ann@example.com"),
      PropValue::Text(0x0E04001F, L"Bob Receiver"),
      PropValue::Text(0x0E03001F, L"Cy Copy"),
      PropValue::Time(0x00390040, mapi::FileTimeFromUnix(1700000000)),
      PropValue::Time(0x0E060040, mapi::FileTimeFromUnix(1700000100)),
      PropValue::Text(0x1035001F, L"<abc@example.com>"),
      PropValue::Long(0x0E070003, 1),
      PropValue::Text(0x8000001F, L"/mail/in/one.eml"),
  };
  m.recipients.push_back({PropValue::Text(0x3001001F, L"Bob Receiver"),
                          PropValue::Text(0x3003001F, L"bob@example.com"),
                          PropValue::Text(0x39FE001F, L"bob@example.com"),
                          PropValue::Text(0x3002001F, L"SMTP"),
                          PropValue::Long(0x0C150003, 1)});
  m.recipients.push_back({PropValue::Text(0x3001001F, L"Cy Copy"),
                          PropValue::Text(0x3003001F, L"cy@example.com"),
                          PropValue::Text(0x39FE001F, L"cy@example.com"),
                          PropValue::Text(0x3002001F, L"SMTP"),
                          PropValue::Long(0x0C150003, 2)});
  mapi::MsgAttachment a;
  std::string data;
  // At 5000 bytes the data is over the 4096 bytes below which a compound file keeps a stream in
  // its mini stream, so it needs ordinary sectors, unlike the short texts. As 7 is odd, every byte
  // value occurs.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);
  a.props = {PropValue::Long(0x37050003, 1), PropValue::Text(0x3707001F, L"r\u00e9sum\u00e9 data.bin"),
             PropValue::Text(0x3704001F, L"resume.bin"), PropValue::Text(0x370E001F, L"application/octet-stream"),
             PropValue::Binary(0x37010102, data)};
  m.attachments.push_back(a);
  mapi::MsgAttachment inner;
  // This attachment has method 5 and carries only the parsed message, with no data bytes of its
  // own.
  inner.embedded = std::make_shared<mapi::MsgContent>();
  inner.embedded->props = {PropValue::Text(0x001A001F, L"IPM.Note"), PropValue::Text(0x0037001F, L"Inner note"),
                           PropValue::Text(0x1000001F, L"inner body")};
  inner.props = {PropValue::Long(0x37050003, 5), PropValue::Text(0x3001001F, L"Inner note")};
  m.attachments.push_back(inner);
  return m;
}

std::vector<mapi::MsgNamedProperty> SampleNames() {
  mapi::MsgNamedProperty n;
  // Must match the id of the 0x8000001F property in SampleMessage. Ids from 0x8000 up have no
  // fixed meaning and get it from this mapping of GUID and name.
  n.propId = 0x8000;
  const uint8_t common[16] = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  std::copy(common, common + 16, n.guid);
  n.name = L"TovanaID";
  return {n};
}

// The parameter chooses the format: true for Unicode, false for 8-bit. Both cases use the same
// folder path within a process, so TearDown has to remove it for the next case to start empty.
class MsgFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("msgfile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_P(MsgFileTest, IndependentReadersReadTheFileBack) {
  bool unicode = GetParam();
  fs::path file = dir_ / "out.msg";
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the message is written over it.
  std::ofstream(file) << "an older file that must be replaced";
  std::wstring error;
  ASSERT_TRUE(mapi::WriteMsgFile(file.wstring(), SampleMessage(), SampleNames(), unicode, error)) << win::ToUtf8(error);
  EXPECT_TRUE(error.empty());

  // Storage numbers are hexadecimal and start at 0, so #00000001 is the second recipient. Error
  // output is merged in to make a failure readable.
  std::string info = RunCommand("olecfinfo -v '" + file.string() + "' 2>&1");
  EXPECT_NE(info.find("__properties_version1.0"), std::string::npos) << info;
  EXPECT_NE(info.find("__recip_version1.0_#00000001"), std::string::npos) << info;
  EXPECT_NE(info.find("__attach_version1.0_#00000000"), std::string::npos) << info;
  EXPECT_NE(info.find("__nameid_version1.0"), std::string::npos) << info;

  std::string converted = RunCommand("cd '" + dir_.string() + "' && msgconvert --outfile - out.msg 2>&1");
  EXPECT_NE(converted.find("Subject: "), std::string::npos) << converted;
  EXPECT_NE(converted.find("Quarterly report"), std::string::npos) << converted;
  EXPECT_NE(converted.find("ann@example.com"), std::string::npos) << converted;
  EXPECT_NE(converted.find("bob@example.com"), std::string::npos) << converted;
  EXPECT_NE(converted.find("cy@example.com"), std::string::npos) << converted;
  EXPECT_NE(converted.find("Plain body line"), std::string::npos) << converted;
  // Matches the plain short name resume.bin; the long name has an accented letter after the r.
  EXPECT_NE(converted.find("resum"), std::string::npos) << converted;
}

INSTANTIATE_TEST_SUITE_P(Formats, MsgFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unicode" : "Ansi"; });

TEST(MsgFile, UnwritableFolderFailsWithText) {
  std::wstring error;
  EXPECT_FALSE(mapi::WriteMsgFile(L"/nonexistent-folder/x.msg", SampleMessage(), {}, true, error));
  // The text must name the target that the caller asked for.
  EXPECT_NE(error.find(L"/nonexistent-folder/x.msg"), std::wstring::npos);
}

// The file is first written under a temporary name beside the target: one made
// exclusively and at random, so it never follows a link planted where a
// predictable name would be, and short, so any name the folder takes works.
TEST(MsgFile, TemporaryFileIsMadeSafelyBesideTheTarget) {
  fs::path dir = fs::temp_directory_path() / ("msgfile-temp-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  // So close to the usual limit of 255 bytes, a temporary name made by adding a long suffix to the
  // target's name could not be created.
  fs::path target = dir / (std::string(246, 'n') + ".msg");  // 250 bytes, as long as a name may nearly be
  for (int serial = 0; serial < 200; ++serial) {
    std::error_code ec;
    fs::create_symlink(victim, target.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial), ec);
  }
  std::wstring error;
  EXPECT_TRUE(mapi::WriteMsgFile(target.wstring(), SampleMessage(), {}, true, error)) << win::ToUtf8(error);
  // Writing through a link to this file would have changed its content.
  EXPECT_EQ(fixtures::ReadFile(victim.string()), "keep");
  EXPECT_GT(fs::file_size(target), 1000u);
  size_t regular = 0;
  // is_regular_file follows links, so a link to the victim would count as a file without the
  // second condition.
  for (const auto& e : fs::directory_iterator(dir)) regular += e.is_regular_file() && !e.is_symlink();
  EXPECT_EQ(regular, 2u) << "the victim and the message file, no temporary file left";
  fs::remove_all(dir);
}

// An 8-bit file holds its bodies in the ANSI code page and says so; what that code
// page lacks stays in the HTML body as character references.
TEST(MsgFile, BodiesOfAnAnsiFileAreInTheAnsiCodePage) {
  fs::path dir = fs::temp_directory_path() / ("msgfile-ansi-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  mapi::MsgContent m;
  m.props = {PropValue::Text(0x001A001F, L"IPM.Note"), PropValue::Text(0x1000001F, L"caf\u00e9 \u65e5"),
             PropValue::Binary(0x10130102, win::ToUtf8(L"<p title=\"\u00e9\">caf\u00e9 \u20ac \u65e5\u672c</p>")),
             PropValue::Long(0x3FDE0003, 65001)};
  struct Case {
    bool unicode;
    std::string html;
    uint64_t cpid;
  };
  // The Unicode file keeps the UTF-8 bytes and code page 65001. In code page 1252 the accented e
  // is E9 and the euro sign 80, while the two Japanese characters are missing and become decimal
  // references: U+65E5 is 26085 and U+672C is 26412.
  const Case cases[] = {
      {true, win::ToUtf8(L"<p title=\"\u00e9\">caf\u00e9 \u20ac \u65e5\u672c</p>"), 65001},
      {false, "<p title=\"\xe9\">caf\xe9 \x80 &#26085;&#26412;</p>", 1252},
  };
  for (const Case& c : cases) {
    fs::path file = dir / (c.unicode ? "u.msg" : "a.msg");
    std::wstring error;
    ASSERT_TRUE(mapi::WriteMsgFile(file.wstring(), m, {}, c.unicode, error)) << win::ToUtf8(error);
    layout::File read;
    std::vector<std::string> problems;
    ASSERT_TRUE(layout::ReadMsgLayout(file.string(), read, problems));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_TRUE(read.message.Value(0x10130102));
    EXPECT_EQ(*read.message.Value(0x10130102), c.html);
    EXPECT_EQ(read.message.entries.at(0x3FDE0003).value, c.cpid);
    if (!c.unicode) {
      // Plain text has no character references, so the character missing from the code page
      // becomes a question mark. The tag ends in 001E, the 8-bit text type, instead of 001F.
      EXPECT_EQ(*read.message.Value(0x1000001E), "caf\xe9 ?");
      EXPECT_EQ(read.message.entries.at(0x3FFD0003).value, 1252u);
    }
  }
  fs::remove_all(dir);
}

// Every part carries its own number in its name or data, so a lost or swapped part can be told.
// Only attachment 1 gets bigData, which means that count must be at least 2 for it to be used.
mapi::MsgContent ManyParts(int count, const std::string& bigData) {
  mapi::MsgContent m;
  m.props = {PropValue::Text(0x001A001F, L"IPM.Note"), PropValue::Text(0x0037001F, L"many parts")};
  for (int i = 0; i < count; ++i) {
    std::wstring n = std::to_wstring(i);
    m.recipients.push_back({PropValue::Text(0x3001001F, L"R" + n), PropValue::Long(0x0C150003, 1)});
    m.attachments.push_back({{PropValue::Long(0x37050003, 1), PropValue::Text(0x3707001F, L"a" + n + L".txt"),
                              PropValue::Binary(0x37010102, i == 1 ? bigData : "data " + win::ToUtf8(n))},
                             nullptr});
  }
  return m;
}

// Writing takes time in proportion to the parts: 30,000 recipients and 30,000
// attachments are written in well under a second here (a writer that sorted each
// new entry into a list took many minutes). Reading such a file back takes the
// readers at hand minutes, so the layout is read back from a smaller one, whose
// 10 MB attachment needs more allocation-table sectors than the header lists.
TEST(MsgFile, ManyRecipientsAndAttachmentsAreWrittenWhole) {
  fs::path dir = fs::temp_directory_path() / ("msgfile-many-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::wstring error;
  const int many = 30000;
  ASSERT_TRUE(mapi::WriteMsgFile((dir / "many.msg").wstring(), ManyParts(many, "x"), {}, true, error));
  // A lower bound of 30,000 x 2 parts x 4 entries x 128 bytes, which is 30,720,000 bytes.
  EXPECT_GT(fs::file_size(dir / "many.msg"), uintmax_t(many) * 2 * 4 * 128);  // directory entries alone

  const int count = 700;
  // These 10,485,760 bytes fill 20,480 sectors of 512 bytes. An allocation-table sector covers 128
  // of them, so 160 are needed, while the header has room for 109.
  std::string big(10 << 20, '\0');
  // The product alone repeats every 256 bytes and would make all sectors alike. Adding the number
  // of the 4096-byte block makes neighbouring blocks differ, so a wrongly chained one shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 12));
  fs::path file = dir / "some.msg";
  ASSERT_TRUE(mapi::WriteMsgFile(file.wstring(), ManyParts(count, big), {}, true, error)) << win::ToUtf8(error);
  layout::File read;
  std::vector<std::string> problems;
  ASSERT_TRUE(layout::ReadMsgLayout(file.string(), read, problems));
  // The layout is in memory by now, so the folder goes before the checks below, which may end the
  // test early.
  fs::remove_all(dir);
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(read.message.recipients.size(), size_t(count));
  ASSERT_EQ(read.message.attachments.size(), size_t(count));
  // The first part, the one with the big data, one from the middle and the last show that the
  // order was kept.
  for (int i : {0, 1, 345, count - 1}) {
    std::string n = std::to_string(i);
    // Unicode text is compared as its raw UTF-16LE bytes, without a closing null.
    EXPECT_EQ(*read.message.recipients[i].Value(0x3001001F), win::EncodeUtf16LE(L"R" + win::FromUtf8(n)));
    // Compared inside EXPECT_TRUE so that a failure prints the index and not 10 MB of data.
    EXPECT_TRUE(*read.message.attachments[i].Value(0x37010102) == (i == 1 ? big : "data " + n)) << i;
  }
}
