// Every fixture imported, written as a message file in both formats, and read back
// by programs that are not ours: msgconvert turns the file into a MIME message again,
// olecfinfo reads the compound file, and the strict layout reader checks what the
// lenient ones let pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "FixtureSupport.h"
#include "MsgLayoutReader.h"
#include "win/CodePage.h"
#include "win/Text.h"

namespace fs = std::filesystem;
using namespace mapi;
using namespace fixtures;

namespace {

constexpr uint32_t kStoreSupportMask = 0x340D0003;
// The ID 0x8000 must match the propId in IdentityName, which ties the value to its name. The type
// is the Unicode one even when the file is written in 8-bit text.
constexpr uint32_t kIdentityTag = 0x8000001F;

// This is neither of the two GUIDs that the layout reader knows by index, so a file must carry it
// in its GUID stream for the check of the mapping to pass.
const uint8_t kPsetidCommon[16] = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

std::vector<MsgNamedProperty> IdentityName() {
  MsgNamedProperty n;
  n.propId = 0x8000;
  std::copy(kPsetidCommon, kPsetidCommon + 16, n.guid);
  n.name = L"TovanaID";
  return {n};
}

// What a text becomes in an 8-bit file.
std::wstring AsWritten(const std::wstring& text, bool unicode) {
  // Sends the text through the ANSI code page and back, so that whatever the page cannot hold is
  // lost in the expected value just as in the file.
  return unicode ? text : win::MultiByteToText(win::kCodePageAnsi, win::TextToMultiByte(win::kCodePageAnsi, text));
}

// What msgconvert makes of a text of the file: it reads 8-bit strings other than the
// bodies as Latin-1, whatever code page the file names.
std::wstring AsConverted(const std::wstring& text, bool unicode) {
  return unicode ? text : win::MultiByteToText(28591, win::TextToMultiByte(win::kCodePageAnsi, text));
}

// Builds the tag from ID and text type: 0x0037 becomes 0x0037001F in a Unicode file and 0x0037001E
// in an 8-bit one. A missing stream gives a marker text, which keeps it apart from an empty value.
std::wstring StringValue(const layout::Object& obj, uint16_t id, bool unicode) {
  const std::string* v = obj.Value((uint32_t(id) << 16) | (unicode ? 0x001F : 0x001E));
  if (!v) return L"<none>";
  return unicode ? win::DecodeUtf16LE(*v) : win::MultiByteToText(win::kCodePageAnsi, *v);
}

// Each case has a fixture's expected message and a flag, true for the Unicode format. The folder
// bears the process ID so that test processes running side by side do not share files; cases
// within one process reuse the name after TearDown has emptied it.
class MsgRoundTrip : public ::testing::TestWithParam<std::tuple<ExpectedMessage, bool>> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("msgroundtrip-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// GoogleTest accepts only letters, digits and underscores here, and names must be unique.
// "a-b.eml" gives "a_b_Unicode" and "a_b_Ansi", so two fixtures must differ in more than
// punctuation or what follows the first dot.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<ExpectedMessage, bool>>& info) {
  std::string name;
  const std::string& file = std::get<0>(info.param).file;
  for (char c : file.substr(0, file.find('.'))) name += isalnum(c) ? c : '_';
  return name + (std::get<1>(info.param) ? "_Unicode" : "_Ansi");
}

}  // namespace

// Works in two halves: the full message is checked in the file itself, then a copy without its
// transport headers goes through msgconvert and the importer. Checks that later lines depend on
// are ASSERTs, such as the counts before an index is used.
TEST_P(MsgRoundTrip, IndependentReadersGetTheMessageBack) {
  const auto& [want, unicode] = GetParam();
  MsgContent m;
  std::wstring error;
  ASSERT_TRUE(ImportRfc822File(FixturePath(want.file), m, error)) << win::ToUtf8(error);
  m.props.push_back(PropValue::Text(kIdentityTag, L"/mail/in/" + win::FromUtf8(want.file)));

  // The whole message, checked for its layout.
  fs::path full = dir_ / "full.msg";
  ASSERT_TRUE(WriteMsgFile(full.wstring(), m, IdentityName(), unicode, error)) << win::ToUtf8(error);
  layout::File file;
  std::vector<std::string> problems;
  ASSERT_TRUE(layout::ReadMsgLayout(full.string(), file, problems));
  // One failure per problem, without stopping, so that a single run shows them all.
  for (const std::string& p : problems) ADD_FAILURE() << p;
  const layout::Object& top = file.message;
  EXPECT_EQ(top.classId, std::string("\x0B\x0D\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16));
  EXPECT_EQ(StringValue(top, 0x0037, unicode), AsWritten(want.subject, unicode));
  EXPECT_EQ(StringValue(top, 0x001A, unicode), L"IPM.Note");
  EXPECT_EQ(top.entries.count(kStoreSupportMask), 1u);
  // The property must be in both formats, but this bit is asked for only in the Unicode one.
  if (unicode) {
    EXPECT_EQ(top.entries.at(kStoreSupportMask).value & 0x00040000, 0x00040000u);
  }
  if (!want.messageId.empty()) {
    EXPECT_NE(StringValue(top, 0x007D, unicode).find(L"Message-ID: " + want.messageId), std::wstring::npos);
  }
  ASSERT_EQ(file.named.size(), 1u);
  EXPECT_EQ(file.named[0].name, u"TovanaID");
  EXPECT_EQ(file.named[0].propId, 0x8000);
  EXPECT_EQ(file.named[0].guid, std::string(reinterpret_cast<const char*>(kPsetidCommon), 16));
  // The value is looked up under the ID that the name mapping gave, which shows that name and
  // value belong together.
  EXPECT_EQ(StringValue(top, 0x8000, unicode), AsWritten(L"/mail/in/" + win::FromUtf8(want.file), unicode));
  EXPECT_EQ(top.recipients.size(), want.to.size() + want.cc.size() + want.bcc.size());
  ASSERT_EQ(top.attachments.size(), want.attachments.size());
  for (size_t i = 0; i < want.attachments.size(); ++i) {
    const layout::Object& a = top.attachments[i];
    EXPECT_EQ(bool(a.embedded), want.attachments[i].embedded);
    if (want.attachments[i].embedded) {
      EXPECT_FALSE(a.Value(0x37010102)) << "an attached message is its storage, not bytes";
      // For an attached message the fixture's data is the subject of the inner message, not its
      // bytes. The single inner attachment is a fixed expectation for all such fixtures.
      EXPECT_EQ(StringValue(*a.embedded, 0x0037, unicode), win::FromUtf8(want.attachments[i].data));
      EXPECT_EQ(a.embedded->attachments.size(), 1u);
    } else {
      ASSERT_TRUE(a.Value(0x37010102));
      EXPECT_EQ(*a.Value(0x37010102), want.attachments[i].data);
    }
  }

  // RunCommand returns output only, so the shell prints the exit status into it. Error output is
  // merged in to appear in the failure text.
  std::string info = RunCommand("olecfinfo -v '" + full.string() + "' 2>&1; echo rc=$?");
  EXPECT_NE(info.find("__properties_version1.0"), std::string::npos) << info;
  EXPECT_NE(info.find("rc=0"), std::string::npos) << info;

  // Without the transport headers msgconvert builds the header from the properties
  // and recipients, so what comes back shows what the file holds.
  MsgContent bare = m;
  // Only the outer message loses its headers; attached messages keep theirs.
  std::erase_if(bare.props, [](const PropValue& p) { return p.tag == mapi::PR_TRANSPORT_MESSAGE_HEADERS; });
  ASSERT_TRUE(WriteMsgFile((dir_ / "bare.msg").wstring(), bare, IdentityName(), unicode, error));
  // Error output is dropped here, since warnings would otherwise mix with the MIME text that is
  // parsed next.
  std::string converted = RunCommand("cd '" + dir_.string() + "' && msgconvert --outfile - bare.msg 2>/dev/null");
  ASSERT_FALSE(converted.empty());
  MsgContent back;
  ImportRfc822Bytes(converted, back);
  // Adds the start of the converted message to each failure below.
  SCOPED_TRACE(converted.substr(0, 2000));

  EXPECT_EQ(Text(back.props, mapi::PR_SUBJECT), AsConverted(want.subject, unicode));
  EXPECT_EQ(Text(back.props, mapi::PR_SENDER_EMAIL_ADDRESS), want.senderAddress);
  EXPECT_EQ(Text(back.props, mapi::PR_SENDER_NAME), AsConverted(want.senderName, unicode));
  EXPECT_EQ(Recipients(back, 1), want.to);
  EXPECT_EQ(Recipients(back, 2), want.cc);
  EXPECT_EQ(Text(back.props, mapi::PR_INTERNET_MESSAGE_ID), want.messageId);
  // The body is compared with AsWritten, as msgconvert reads bodies by the file's code page and
  // only other strings as Latin-1.
  EXPECT_EQ(Normalised(Text(back.props, mapi::PR_BODY)), Normalised(AsWritten(want.body, unicode)));
  std::wstring html = HtmlText(back);
  // An empty htmlPart is found in any text, so a fixture without one passes here.
  EXPECT_NE(html.find(want.htmlPart), std::wstring::npos) << win::ToUtf8(html);

  ASSERT_EQ(back.attachments.size(), want.attachments.size());
  for (size_t i = 0; i < want.attachments.size(); ++i) {
    SCOPED_TRACE(i);
    const ExpectedAttachment& wa = want.attachments[i];
    const MsgAttachment& a = back.attachments[i];
    EXPECT_EQ(Text(a.props, mapi::PR_ATTACH_LONG_FILENAME), AsConverted(wa.name, unicode));
    if (wa.embedded) {
      ASSERT_TRUE(a.embedded);
      EXPECT_EQ(Text(a.embedded->props, mapi::PR_SUBJECT), win::FromUtf8(wa.data));
      EXPECT_EQ(Text(a.embedded->props, mapi::PR_SENDER_EMAIL_ADDRESS), L"hank@example.com");
    } else {
      EXPECT_EQ(Text(a.props, mapi::PR_ATTACH_MIME_TAG), wa.mimeType);
      // msgconvert gives every part a Content-ID of its own; only a kept one is compared.
      if (!wa.contentId.empty()) {
        EXPECT_EQ(Text(a.props, mapi::PR_ATTACH_CONTENT_ID), wa.contentId);
      }
      EXPECT_EQ(FindProperty(a.props, mapi::PR_ATTACH_DATA_BIN)->bytes, wa.data);
    }
  }
}

// Bool gives false and true, so each fixture runs once per format.
INSTANTIATE_TEST_SUITE_P(Files, MsgRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(Expectations()), ::testing::Bool()), CaseName);
