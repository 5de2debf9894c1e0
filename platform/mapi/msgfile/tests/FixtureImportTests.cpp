/*
 * Imports the EML fixtures and compares the resulting properties, recipients and attachments with
 * the expected values. One parameterised test runs for each entry of Expectations(), reading
 * results through the helpers of FixtureSupport, so a new fixture needs a new entry there rather
 * than a new test. The separate tests look at what that table cannot express: the inside of an
 * attached message, the hidden mark on inline images, and imports and writes made by eight threads
 * at once.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "FixtureSupport.h"
#include "win/Text.h"

namespace fs = std::filesystem;
using namespace mapi;
using namespace fixtures;

namespace {

class FixtureImport : public ::testing::TestWithParam<ExpectedMessage> {};

// A gtest parameter name may hold only letters, digits and underscores and must be unique. The
// name is cut at the first dot and other characters become underscores, so "mime-html-only.eml"
// gives "mime_html_only". Two fixtures that differ only in punctuation or after the first dot
// would clash.
std::string CaseName(const ::testing::TestParamInfo<ExpectedMessage>& info) {
  std::string name;
  for (char c : info.param.file.substr(0, info.param.file.find('.'))) name += isalnum(c) ? c : '_';
  return name;
}

}  // namespace

TEST_P(FixtureImport, EveryPropertyOfTheFile) {
  const ExpectedMessage& want = GetParam();
  MsgContent m;
  std::wstring error;
  ASSERT_TRUE(ImportRfc822File(FixturePath(want.file), m, error)) << win::ToUtf8(error);
  const auto& p = m.props;

  // Text gives an empty string for a missing property, so where the expected value is empty these
  // checks accept both a missing and an empty one. Has or FindProperty is used below where the
  // difference matters.
  EXPECT_EQ(Text(p, mapi::PR_MESSAGE_CLASS), L"IPM.Note");
  EXPECT_EQ(Text(p, mapi::PR_SUBJECT), want.subject);
  EXPECT_EQ(Text(p, mapi::PR_SENDER_NAME), want.senderName);
  EXPECT_EQ(Text(p, mapi::PR_SENDER_EMAIL_ADDRESS), want.senderAddress);
  EXPECT_EQ(Text(p, mapi::PR_SENT_REPRESENTING_SMTP_ADDRESS), want.senderAddress);
  // Whole lists are compared, so the order of the addresses counts as well as their number.
  EXPECT_EQ(Recipients(m, 1), want.to);
  EXPECT_EQ(Recipients(m, 2), want.cc);
  EXPECT_EQ(Recipients(m, 3), want.bcc);
  EXPECT_EQ(Text(p, mapi::PR_DISPLAY_TO), want.displayTo);
  EXPECT_EQ(Text(p, mapi::PR_DISPLAY_CC), want.displayCc);
  EXPECT_EQ(Text(p, mapi::PR_INTERNET_MESSAGE_ID), want.messageId);
  const PropValue* submit = FindProperty(p, mapi::PR_CLIENT_SUBMIT_TIME);
  // A zero time stands for a message without a date, which must then have no submit time at all.
  // With a date, the delivery time must equal the submit time.
  if (want.unixTime) {
    ASSERT_TRUE(submit);
    EXPECT_EQ(submit->number, FileTimeFromUnix(want.unixTime));
    EXPECT_EQ(FindProperty(p, mapi::PR_MESSAGE_DELIVERY_TIME)->number, FileTimeFromUnix(want.unixTime));
  } else {
    EXPECT_FALSE(submit);
  }
  if (!want.messageId.empty()) {
    EXPECT_NE(Text(p, mapi::PR_TRANSPORT_MESSAGE_HEADERS).find(L"Message-ID: " + want.messageId), std::wstring::npos);
  }

  EXPECT_EQ(win::TrimRight(Text(p, mapi::PR_BODY)), want.body);
  // Presence is checked apart from the text, because an absent body and an empty one look the same
  // through Text.
  EXPECT_EQ(Has(p, mapi::PR_BODY), !want.body.empty());
  std::wstring html = HtmlText(m);
  EXPECT_NE(html.find(want.htmlPart), std::wstring::npos) << win::ToUtf8(html);

  // Must stop the test on a mismatch, since the loop indexes both lists by the same position.
  // Attachments are thus also expected in the order of the table.
  ASSERT_EQ(m.attachments.size(), want.attachments.size());
  for (size_t i = 0; i < want.attachments.size(); ++i) {
    SCOPED_TRACE(i);
    const ExpectedAttachment& wa = want.attachments[i];
    const auto& a = m.attachments[i].props;
    EXPECT_EQ(Text(a, mapi::PR_ATTACH_LONG_FILENAME), wa.name);
    EXPECT_EQ(Text(a, mapi::PR_ATTACH_MIME_TAG), wa.mimeType);
    EXPECT_EQ(Text(a, mapi::PR_ATTACH_CONTENT_ID), wa.contentId);
    EXPECT_FALSE(Has(a, mapi::PR_ATTACH_PATHNAME));
    EXPECT_EQ(bool(m.attachments[i].embedded), wa.embedded);
    // For an embedded message the table's data is the subject of the inner message in UTF-8, not
    // the attachment's bytes.
    if (wa.embedded) {
      EXPECT_EQ(FindProperty(a, mapi::PR_ATTACH_METHOD)->number, kAttachEmbeddedMsg);
      EXPECT_EQ(Text(m.attachments[i].embedded->props, mapi::PR_SUBJECT), win::FromUtf8(wa.data));
    } else {
      EXPECT_EQ(FindProperty(a, mapi::PR_ATTACH_METHOD)->number, kAttachByValue);
      EXPECT_EQ(FindProperty(a, mapi::PR_ATTACH_DATA_BIN)->bytes, wa.data);
      EXPECT_EQ(FindProperty(a, mapi::PR_ATTACH_SIZE)->number, static_cast<int64_t>(wa.data.size()));
    }
  }
  bool hasAttach = !want.attachments.empty();
  // The property is expected in both cases: it must exist with 0 when nothing is attached.
  EXPECT_EQ(FindProperty(p, mapi::PR_HASATTACH)->number, hasAttach ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FixtureImport, ::testing::ValuesIn(Expectations()), CaseName);

// The attached message keeps what an imported message has, down to its own attachment,
// and the bytes it came from, so that a store can keep it as an attachment's data.
TEST(FixtureImportDetail, AttachedMessageIsWholeInside) {
  MsgContent m;
  std::wstring error;
  ASSERT_TRUE(ImportRfc822File(FixturePath("mime-attached-message.eml"), m, error));
  ASSERT_EQ(m.attachments.size(), 1u);
  const MsgAttachment& a = m.attachments[0];
  ASSERT_TRUE(a.embedded);
  const MsgContent& inner = *a.embedded;
  EXPECT_EQ(Text(inner.props, mapi::PR_SENDER_EMAIL_ADDRESS), L"hank@example.com");
  EXPECT_EQ(Text(inner.props, mapi::PR_INTERNET_MESSAGE_ID), L"<inner.4@example.com>");
  EXPECT_EQ(win::TrimRight(Text(inner.props, mapi::PR_BODY)), L"Inner text.");
  ASSERT_EQ(inner.attachments.size(), 1u);
  EXPECT_EQ(Text(inner.attachments[0].props, mapi::PR_ATTACH_LONG_FILENAME), L"inner.txt");
  EXPECT_EQ(Text(a.props, mapi::PR_DISPLAY_NAME), L"the original");

  // The raw bytes are parsed on their own, without the outer message, and must again give the
  // subject and the one inner attachment.
  const PropValue* raw = FindProperty(a.props, mapi::PR_ATTACH_DATA_BIN);
  ASSERT_TRUE(raw);
  MsgContent again;
  ImportRfc822Bytes(raw->bytes, again);
  EXPECT_EQ(Text(again.props, mapi::PR_SUBJECT), L"the original");
  ASSERT_EQ(again.attachments.size(), 1u);
}

// Inline parts of a related body are hidden from the attachment list of a mail
// program; real attachments are not.
TEST(FixtureImportDetail, InlineImagesAreHidden) {
  MsgContent m;
  std::wstring error;
  ASSERT_TRUE(ImportRfc822File(FixturePath("mime-inline-images.eml"), m, error));
  for (const auto& a : m.attachments) {
    const PropValue* hidden = FindProperty(a.props, mapi::PR_ATTACHMENT_HIDDEN);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->number, 1);
  }
  // The same message object is used again, so index 1 is right only if an import replaces the
  // earlier content. In this fixture 0 is the inline chart and 1 the PDF.
  ASSERT_TRUE(ImportRfc822File(FixturePath("mime-nested.eml"), m, error));
  EXPECT_FALSE(Has(m.attachments[1].props, mapi::PR_ATTACHMENT_HIDDEN));
}

// Imports and message files run on many threads at once, as the store's item
// threads use them; every thread gets what a single one gets.
TEST(FixtureImportDetail, ParallelImportsAndWritesAgree) {
  fs::path dir = fs::temp_directory_path() / ("msgfile-threads-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto& all = Expectations();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The loop variable is captured by value because it changes while the threads run; the rest is
    // shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < all.size(); ++i) {
        MsgContent m;
        std::wstring error;
        bool ok = ImportRfc822File(FixturePath(all[i].file), m, error) &&
                  Text(m.props, mapi::PR_SUBJECT) == all[i].subject && m.attachments.size() == all[i].attachments.size();
        fs::path out = dir / ("same.msg");  // every thread replaces the same file
        // The format alternates with thread and fixture: thread 0 starts with a Unicode file and
        // thread 1 with an 8-bit one, so both kinds compete for the same target.
        ok = ok && WriteMsgFile(out.wstring(), m, {}, (t + i) % 2 == 0, error);
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // Eight threads writing six fixtures each make 48 writes to one name, so exactly one directory
  // entry may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file is left";
  fs::remove_all(dir);
}
