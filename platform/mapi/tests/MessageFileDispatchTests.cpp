// RFC 822 import and message files through the message object, as the program
// calls them: every fixture imported, read back through the members, saved into
// the store and found there, and written as message files that other programs read.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DispatchFixture.h"
#include "mapi/MapiError.h"
#include "mapi/msgfile/Property.h"
#include "mapi/msgfile/tests/FixtureSupport.h"
#include "win/Text.h"

using com::DispatchDriver;
using com::Variant;
using fixtures::ExpectedMessage;

namespace {

// The numbers belong to different objects, so equal values do not clash: 4 is kDefaultStore on the
// stores and kAdd on the items, and 0xD is asked of the items collection.
constexpr com::DispId kLogonPstStore = 0x6002001F, kStores = 6, kDefaultStore = 4, kDefaultFolder = 0x69,
                      kItems = 0x11, kCount = 1, kAdd = 4, kMapiTable = 0xD, kExecSql = 0x6002000E;
constexpr com::DispId kImport = 0x47, kSaveAs = 0x48, kSave = 6, kDelete = 0x37, kSent = 0x38, kMessageClass = 0x1E,
                      kHtmlBody = 0x1A, kGetIds = 2, kFields = 3, kAttachments = 0x49;
constexpr com::DispId kAttachmentsCount = 0x50, kAttachmentsItem = 0, kAttachmentName = 0x67, kAttachmentPath = 0x68;

// Each test gets its own session and a new PST file in the temporary folder. items_ is the item
// collection of that store's Inbox, and a message counts there only once it has been saved, which
// is how the tests tell an import from a save.
class MessageFileDispatch : public MapiDispatchTest {
 protected:
  void SetUp() override {
    MapiDispatchTest::SetUp();
    session_ = NewSession();
    session_.CallObject(kLogonPstStore, A({Temp().Path() + L"/scratch.pst", int32_t(2), L"Scratch", L"", int32_t(0)}));
    items_ = session_.GetObject(kStores).GetObject(kDefaultStore).CallObject(kDefaultFolder, A({int32_t(6)})).GetObject(kItems);
  }
  // Both references are dropped before the base class tears down. As plain members they would be
  // released only in the destructor, which runs after TearDown. The items go before the session
  // they came from.
  void TearDown() override {
    items_.ReleaseDispatch();
    session_.ReleaseDispatch();
    MapiDispatchTest::TearDown();
  }

  // Makes a new item for each call and leaves it unsaved, so the folder's count does not change
  // until the caller saves. A failed import leaves the helper as an exception.
  DispatchDriver Imported(const std::string& file, int32_t format = 1024) {
    DispatchDriver item = items_.CallObject(kAdd, A({L"IPM.NOTE"}));
    item.CallMethod(kImport, A({fixtures::FixturePath(file), format}));
    return item;
  }

  // Answers whether the message is in the folder, not how often: TOP 1 limits the result to 0 or
  // 1. The id is put between single quotes as it stands, so it must not contain an apostrophe.
  int32_t CountById(const std::wstring& messageId) {
    DispatchDriver recordset = items_.GetObject(kMapiTable).CallObject(
        kExecSql, A({L"SELECT TOP 1 \"DAV:id\" from Folder where "
                     L"\"http://schemas.microsoft.com/mapi/proptag/0x1035001F\" = '" + messageId + L"'"}));
    // The count has to be read before Close, because a closed recordset no longer answers for it.
    int32_t n = recordset.GetInt(mapi::kRecordsetRecordCount);
    recordset.CallMethod(mapi::kRecordsetClose);
    return n;
  }

  DispatchDriver session_, items_;
};

// A field that is not set comes back as an empty Variant and is turned into an empty string.
// Expectations can therefore use an empty string for a header that the file lacks.
std::wstring TextField(const DispatchDriver& item, uint32_t tag) {
  Variant v = item.GetProperty(kFields, A({int32_t(tag)}));
  return v.IsEmpty() ? std::wstring() : v.ToText();
}

}  // namespace

TEST_F(MessageFileDispatch, EveryFixtureReadsBackThroughTheMembers) {
  for (const ExpectedMessage& want : fixtures::Expectations()) {
    SCOPED_TRACE(want.file);
    // One fixture goes through format 1030 and the others through 1024, so both accepted values
    // are covered and must give the same kind of result.
    DispatchDriver item = Imported(want.file, want.file == "mime-nested.eml" ? 1030 : 1024);
    EXPECT_EQ(item.GetText(kMessageClass), L"IPM.Note");
    EXPECT_EQ(TextField(item, 0x0037001F), want.subject);
    EXPECT_EQ(TextField(item, 0x0C1A001F), want.senderName);
    EXPECT_EQ(TextField(item, 0x0C1F001F), want.senderAddress);
    EXPECT_EQ(TextField(item, 0x0E04001F), want.displayTo);
    EXPECT_EQ(TextField(item, 0x0E03001F), want.displayCc);
    EXPECT_EQ(TextField(item, 0x1035001F), want.messageId);
    // Read as a Variant and not through TextField, since the type matters here: a time must be a
    // VT_DATE, and a fixture with unixTime 0 has no date and must leave the field unset.
    Variant submit = item.GetProperty(kFields, A({int32_t(0x00390040)}));
    if (want.unixTime) {
      EXPECT_EQ(submit.Type(), com::VT_DATE);
      // A VT_DATE holds days as a double, with the time of day as the fraction, so the expected
      // Unix seconds are taken through a file time to the same form before comparing.
      EXPECT_DOUBLE_EQ(submit.ToDate(), mapi::OleDateFromFileTime(mapi::FileTimeFromUnix(want.unixTime)));
    } else {
      EXPECT_TRUE(submit.IsEmpty());
    }
    // Line ends and blanks after the text are cut from the imported body only, so want.body has to
    // be written without them.
    EXPECT_EQ(win::TrimRight(TextField(item, 0x1000001F)), want.body);
    EXPECT_NE(item.GetText(kHtmlBody).find(want.htmlPart), std::wstring::npos) << win::ToUtf8(item.GetText(kHtmlBody));
    if (!want.messageId.empty()) {
      EXPECT_NE(TextField(item, 0x007D001F).find(L"Message-ID: " + want.messageId), std::wstring::npos);
    }
    EXPECT_FALSE(item.GetBool(kSent)) << "an import leaves the message unsent";

    DispatchDriver attachments = item.GetObject(kAttachments);
    // An assertion that stops the test, because the loop below asks for items by index and would
    // go past the end if the count were short. Item i of the expectations is attachment i + 1.
    ASSERT_EQ(attachments.GetInt(kAttachmentsCount), int32_t(want.attachments.size()));
    for (size_t i = 0; i < want.attachments.size(); ++i) {
      DispatchDriver a = attachments.GetObject(kAttachmentsItem, A({int32_t(i + 1)}));
      EXPECT_EQ(a.GetText(kAttachmentName), want.attachments[i].name);
      EXPECT_EQ(a.GetText(kAttachmentPath), L"");
    }
  }
  EXPECT_EQ(items_.GetInt(kCount), 0) << "an import does not save";
}

// Saved, the imported message is an item of the folder: counted, and found by its
// Message-ID; an attached message without a file name is listed by its subject.
TEST_F(MessageFileDispatch, ImportedItemsAreSavedWithWhatTheFileHolds) {
  DispatchDriver item = Imported("mime-attached-message.eml");
  item.SetProperty(kSent, Variant(true));
  item.CallMethod(kSave);
  EXPECT_EQ(items_.GetInt(kCount), 1);
  // Only the outer message is an item of the folder. The attached one has its own Message-ID, but
  // a search in the folder must not find it.
  EXPECT_EQ(CountById(L"<outer.4@example.com>"), 1);
  EXPECT_EQ(CountById(L"<inner.4@example.com>"), 0);
  EXPECT_TRUE(item.GetBool(kSent));

  std::string path = win::ToUtf8(Temp().Path()) + "/forwarded.eml";
  // Binary mode keeps the CRLF line ends as written. The stream is a temporary, so the file is
  // flushed and closed at the end of this statement, before Import opens it.
  std::ofstream(path, std::ios::binary) << "Subject: outer\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                           "Content-Type: message/rfc822\r\n\r\nSubject: inner subject\r\n\r\nx\r\n--b--\r\n";
  DispatchDriver other = items_.CallObject(kAdd, A({L"IPM.NOTE"}));
  other.CallMethod(kImport, A({win::FromUtf8(path), int32_t(1024)}));
  EXPECT_EQ(other.GetObject(kAttachments).GetObject(kAttachmentsItem, A({int32_t(1)})).GetText(kAttachmentName),
            L"inner subject");
}

TEST_F(MessageFileDispatch, ImportFailuresAreDispatchErrorsWithTheirReason) {
  DispatchDriver item = items_.CallObject(kAdd, A({L"IPM.NOTE"}));
  struct Case {
    Variant path;
    int32_t format;
    std::vector<std::wstring> parts;
  };
  const std::wstring missing = Temp().Path() + L"/missing.eml";
  // The three cases differ in where they stop: a path that cannot be opened, a folder that opens
  // but cannot be read as a file, and an existing fixture with a format that is not supported.
  const Case cases[] = {
      {Variant(missing), 1024, {L"Message.Import", L"MAPI_E_NOT_FOUND (0x8004010F)", L"Cannot open the file " + missing}},
      {Variant(Temp().Path()), 1030, {L"MAPI_E_NO_ACCESS", L"Cannot read the file " + Temp().Path()}},
      {Variant(fixtures::FixturePath("mime-nested.eml")), 3, {L"MAPI_E_NO_SUPPORT"}},
  };
  // One item is used for all the cases, so the check after the loop covers what every failure
  // leaves behind. Each part must occur somewhere in the text, in no set order.
  for (const Case& c : cases) {
    std::wstring text = DispatchErrorText([&] { item.CallMethod(kImport, A({c.path, c.format})); });
    for (const auto& part : c.parts) EXPECT_NE(text.find(part), std::wstring::npos) << win::ToUtf8(text);
  }
  // The failed imports left the new item as it was; it is only dropped.
  EXPECT_EQ(item.GetText(kMessageClass), L"IPM.NOTE");
  item.CallMethod(kDelete, A({int32_t(0)}));
  EXPECT_EQ(items_.GetInt(kCount), 0);
}

// The message conversion as the program runs it: import, sent, save, SaveAs in the
// Unicode then the 8-bit type, delete; the files replace older ones and carry the
// identity stamp with its name.
TEST_F(MessageFileDispatch, SaveAsWritesMessageFilesThatOtherProgramsRead) {
  const std::wstring folder = Temp().Path();
  for (int32_t type : {9, 3}) {
    SCOPED_TRACE(type);
    const std::wstring target = folder + L"/out" + std::to_wstring(type) + L".msg";
    // Puts a file in the way first, so SaveAs has to replace it. The temporary stream closes at
    // once and does not hold the file open.
    std::ofstream(win::ToUtf8(target)) << "an older file";
    DispatchDriver item = Imported("mime-attached-message.eml");
    // The tag comes back with its low 16 bits at zero, for the caller to fill in the type. The
    // next line adds 0x1F for Unicode text; in the 8-bit file the same property appears under type
    // 001E.
    int32_t tag = item.CallMethod(kGetIds, A({L"{00062008-0000-0000-C000-000000000046}", L"TovanaID"})).ToInt();
    item.SetProperty(kFields, A({int32_t(tag | 0x1F)}), Variant(L"/mail/source.eml"));
    item.SetProperty(kSent, Variant(true));
    item.CallMethod(kSave);
    item.CallMethod(kSaveAs, A({target, type}));
    // The item is deleted before the file is read, so the message file must stand on its own. It
    // also explains the empty folder checked after the loop.
    item.CallMethod(kDelete, A({int32_t(0)}));

    std::string info = fixtures::RunCommand("olecfinfo -v '" + win::ToUtf8(target) + "' 2>&1");
    EXPECT_NE(info.find("__nameid_version1.0"), std::string::npos) << info;
    char named[32];
    // The stream name is the property's id and type in hex: a tag of 0x80010000 gives
    // __substg1.0_8001001F for type 9 and __substg1.0_8001001E for type 3. The cast matters
    // because named tags are negative as int32_t, and a signed shift would print FFFF8001.
    snprintf(named, sizeof(named), "__substg1.0_%04X%s", uint32_t(tag) >> 16, type == 9 ? "001F" : "001E");
    EXPECT_NE(info.find(named), std::string::npos) << info;
    EXPECT_NE(info.find("__substg1.0_3701000D"), std::string::npos) << "the attached message is a storage";

    // Only standard output is kept, so warnings from msgconvert cannot mix with the message. Both
    // msgconvert and olecfinfo have to be installed where the test runs.
    std::string converted =
        fixtures::RunCommand("msgconvert --outfile - '" + win::ToUtf8(target) + "' 2>/dev/null");
    // The parts come from both levels. "Subject: the original" does not occur within "Subject:
    // Fwd: the original", so it can only match the attached message's own header.
    for (const char* part : {"Subject: Fwd: the original", "fred@example.com", "gina@example.com",
                             "See the message below.", "Subject: the original", "filename=inner.txt"}) {
      EXPECT_NE(converted.find(part), std::string::npos) << part << "\n" << converted;
    }
  }
  EXPECT_EQ(items_.GetInt(kCount), 0);

  DispatchDriver item = Imported("mime-html-only.eml");
  std::wstring text = DispatchErrorText([&] { item.CallMethod(kSaveAs, A({L"/nonexistent-folder/x.msg", int32_t(9)})); });
  EXPECT_NE(text.find(L"Message.SaveAs"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_NE(text.find(L"/nonexistent-folder/x.msg"), std::wstring::npos) << win::ToUtf8(text);
  // An unsupported type must be refused before anything is created, so no empty x.html may be left
  // behind.
  text = DispatchErrorText([&] { item.CallMethod(kSaveAs, A({folder + L"/x.html", int32_t(5)})); });
  EXPECT_NE(text.find(L"MAPI_E_NO_SUPPORT"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_FALSE(std::filesystem::exists(win::ToUtf8(folder + L"/x.html")));
}

// The item threads of an export import into one folder at once.
TEST_F(MessageFileDispatch, ThreadsImportAndSaveIntoOneFolderAtOnce) {
  const auto& all = fixtures::Expectations();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads share items_ and the list of fixtures, but each makes its own item for every
    // import. Capturing locals by reference is sound only because all threads are joined before
    // the test returns.
    threads.emplace_back([&] {
      for (const ExpectedMessage& want : all) {
        // An exception that left the thread function would end the whole process, so failures are
        // counted here and checked after the join.
        try {
          DispatchDriver item = Imported(want.file);
          item.SetProperty(kSent, Variant(true));
          item.CallMethod(kSave);
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(items_.GetInt(kCount), int32_t(8 * all.size()));
  // Each of the eight threads saved this message, so eight copies are in the folder, yet the query
  // stops at the first.
  EXPECT_EQ(CountById(L"<nested.3@example.net>"), 1) << "TOP 1 counts one";
}
