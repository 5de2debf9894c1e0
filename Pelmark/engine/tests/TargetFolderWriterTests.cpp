// The target folder writer: its rules, the preload's batches and retries
// against scripted objects, and imports into real store files.
#include <fstream>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "TargetStoreTest.h"
#include "com/testing/FakeDispatch.h"
#include "engine/PstSession.h"
#include "win/Folders.h"
#include "engine/TargetFolderWriter.h"
#include "engine/TargetSession.h"
#include "mapi/MapiError.h"
#include "msg/MessageQueue.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

using com::Args;
using com::DispatchDriver;
using com::InvokeKind;
using com::Variant;
using com::testing::FakeDispatch;

namespace {

constexpr InvokeKind kGet = InvokeKind::Get, kPut = InvokeKind::Put, kMethod = InvokeKind::Method;
// The line break is "\n\r", in this order, and the texts are compared exactly.
constexpr wchar_t kNetworkNotice[] =
    L"Software is facing an interruption in finding folder items.\n\rKindly check your network connection. "
    L"MAPI_E_NETWORK_ERROR";

}  // namespace

TEST(TargetFolderWriter, SentFlagVersionsAndTagTypes) {
  // Mail, posts, reports and items without a class count as sent; appointments, meeting requests
  // and contacts do not. Letter case does not matter, and blanks alone count as no class.
  const std::pair<const wchar_t*, bool> classes[] = {
      {L"IPM.Note", true},         {L"ipm.note.SMIME", true},  {L"IPF.Note", true},
      {L"IPM.Post", true},         {L"REPORT.IPM.Note.NDR", true}, {L"", true},
      {L"   ", true},              {L"IPM.Appointment", false}, {L"IPM.Schedule.Meeting.Request", false},
      {L"IPM.Contact", false},
  };
  for (const auto& [cls, sent] : classes) EXPECT_EQ(NeedsSentFlag(cls), sent) << win::ToUtf8(cls);

  const std::pair<const wchar_t*, int> versions[] = {
      {L"5.26", 5}, {L"12", 0}, {L".5", 0}, {L"", 0}, {L"11.0.0.1", 11}, {L"v6.1", 0}, {L" 7.2", 7},
  };
  for (const auto& [text, major] : versions) EXPECT_EQ(ParseMajorVersion(text), major) << win::ToUtf8(text);

  // Unicode string tags start at major version 11. A version that could not be read is 0 and so
  // gets the 8-bit type.
  EXPECT_EQ(StringTagType(0), 0x001Eu);
  EXPECT_EQ(StringTagType(10), 0x001Eu);
  EXPECT_EQ(StringTagType(11), 0x001Fu);
  // Only the low 16 bits, the type, are replaced; the property ID above them stays: 0x1035001E
  // becomes 0x1035001F.
  EXPECT_EQ(WithTagType(0x80250000u, 0x001F), 0x8025001Fu);
  EXPECT_EQ(WithTagType(0x1035001Eu, 0x001F), 0x1035001Fu);
}

TEST(TargetFolderWriter, MapiErrorsAreReworded) {
  const std::wstring first = L"Software is facing an interruption in finding folder items.\n\r";
  struct Case {
    std::wstring text;
    bool network;
    // A network error is replaced by the fixed notice. For another MAPI error the text in front of
    // the code is dropped and the general sentence put there instead, with the code's own letter
    // case kept. A code at the very start of the text does not count as found, and text without a
    // code stays as it is.
    std::wstring reworded;
  } cases[] = {
      {L"Error in MAPITable.GetRows: MAPI_E_NETWORK_ERROR (0x80040115)", true, kNetworkNotice},
      {L"xyzE_NETWORK_ERROR", true, kNetworkNotice},
      {L"E_NETWORK_ERROR at the start", false, L"E_NETWORK_ERROR at the start"},
      {L"Error in MAPITable.GetRows: mapi_e_call_failed (0x80004005)", false, first + L"mapi_e_call_failed (0x80004005)"},
      {L"MAPI_E_CALL_FAILED first", false, L"MAPI_E_CALL_FAILED first"},
      {L"Disk full", false, L"Disk full"},
  };
  for (const Case& c : cases) {
    bool network = false;
    std::wstring text = c.text;
    EXPECT_EQ(RewordMapiError(network, text), c.network) << win::ToUtf8(c.text);
    EXPECT_EQ(network, c.network) << win::ToUtf8(c.text);
    EXPECT_EQ(text, c.reworded) << win::ToUtf8(c.text);
  }
  // The function only sets the flag, so a caller that loops has to reset it before each new
  // attempt.
  bool network = true;  // never cleared
  std::wstring text = L"Disk full";
  EXPECT_FALSE(RewordMapiError(network, text));
  EXPECT_TRUE(network);
}

namespace {

// A folder of scripted objects whose contents table holds `rows` rows; GetRows
// fails `failures` times first (-1: always) with `failure` as its text.
struct ScriptedFolder {
  // The raw pointers are for scripting and for reading the recorded calls; the object pointer
  // beside each one keeps it alive.
  FakeDispatch* folder;
  com::DispatchPtr folderObject;
  FakeDispatch* table;
  com::DispatchPtr tableObject;
  int32_t position = 0;
  int failuresLeft = 0;

  // The table's handlers keep `this`, so the struct must stay where it was built and outlive the
  // last read of the table.
  ScriptedFolder(int32_t rows, int failures, std::wstring failure) : failuresLeft(failures) {
    std::tie(folder, folderObject) = FakeDispatch::Make();
    std::tie(table, tableObject) = FakeDispatch::Make();
    auto [items, itemsObject] = FakeDispatch::Make();
    auto [scratch, scratchObject] = FakeDispatch::Make();
    folder->Answer(0x11, kGet, Variant(itemsObject));
    items->Answer(1, kGet, Variant(rows)).Answer(4, kMethod, Variant(scratchObject)).Answer(0xD, kGet, Variant(tableObject));
    // The scratch message answers the identity's property tag with a type of 0; the writer has to
    // add the string type itself, which makes it 0x8025001F.
    scratch->Answer(2, kMethod, Variant(int32_t(0x80250000u))).Answer(0x37, kMethod, Variant());
    table->AcceptAll().Answer(2, kGet, Variant(rows));
    table->Handle(6, kMethod, [this](const Args& a) {
      position = a[0].ToInt();
      return Variant();
    });
    table->Handle(8, kMethod, [this, rows, failure](const Args& a) {
      // A count of -1 is never lowered, so the reads fail for ever. A failed read leaves the
      // cursor alone, and a retry gets the rows that the failed one would have given.
      if (failuresLeft != 0) {
        if (failuresLeft > 0) --failuresLeft;
        throw com::DispatchException(failure);
      }
      com::VariantArray batch;
      // Row 7 holds the message ID "<7@x>", the identity "/mail/7.eml" and an empty third cell.
      for (int32_t i = 0; i < a[0].ToInt() && position < rows; ++i, ++position)
        batch.emplace_back(com::VariantArray{Variant(L"<" + std::to_wstring(position) + L"@x>"),
                                             Variant(L"/mail/" + std::to_wstring(position) + L".eml"), Variant()});
      return Variant(std::move(batch));
    });
  }
  std::vector<int32_t> Batches() const {
    std::vector<int32_t> sizes;
    for (const auto& call : table->CallsOf(8, kMethod)) sizes.push_back(call.args[0].ToInt());
    return sizes;
  }
};

class Preload : public ::testing::Test {
 protected:
  // Declared before the scope, which takes its path from it, and so also destroyed after it.
  win::testing::TestFolder programFolder_;
  win::testing::ProgramFolderScope scope_{programFolder_.Path()};
};

}  // namespace

TEST_F(Preload, ReadsTheFolderInBatchesIntoTheDuplicateStore) {
  ScriptedFolder scripted(12000, 0, L"");
  CTargetFolderWriter writer;
  writer.BindWriterToFolder(DispatchDriver(scripted.folderObject));
  writer.LoadExistingItemIds(0);
  // 5285 + 5285 + 1430 = 12000: the last request asks only for the rows that are left.
  EXPECT_EQ(scripted.Batches(), std::vector<int32_t>({5285, 5285, 1430}));
  const com::VariantArray columns = scripted.table->CallsOf(3, kPut).at(0).args[0].ToArray();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(uint32_t(columns[1].ToInt()), 0x8025001Fu) << "the identity is asked as a Unicode string";
  EXPECT_EQ(uint32_t(columns[2].ToInt()), 0x00390040u);
  // In this mode the identities are held apart from the folder, so the writer lets go of the items
  // once they are read.
  EXPECT_TRUE(writer.m_items.IsEmpty());
  // The message ID is left empty, so the identity alone decides. Rows 11999 and 0 are the two ends
  // of the table, and 12000 is the first number past it. Each path is asked just once, because
  // asking about a new one records it.
  EXPECT_TRUE(writer.IsDuplicateItem(L"", L"/mail/11999.eml", L"ItemLog"));
  EXPECT_TRUE(writer.IsDuplicateItem(L"", L"/mail/0.eml", L"ItemLog"));
  EXPECT_FALSE(writer.IsDuplicateItem(L"", L"/mail/12000.eml", L"ItemLog"));
}

// The retries of a failed table read: a network error is retried until the
// run stops, any other error 11 times; the notice window hears each failure
// and, at the end, the clear.
TEST_F(Preload, FailedReadsAreRetriedAsTheErrorAllows) {
  const std::wstring network = L"Error in MAPITable.GetRows: MAPI_E_NETWORK_ERROR (0x80040115)";
  const std::wstring other = L"Error in MAPITable.GetRows: MAPI_E_CALL_FAILED (0x80004005)";
  struct Case {
    const char* what;
    int failures;
    std::wstring failure;
    bool window;
    int stopAtShow;  // 0: never stop
    size_t reads;
    int sleeps;
    bool loaded;
  } cases[] = {
      {"network error until stopped", -1, network, true, 15, 15, 14, false},
      {"other error gives up after 11 retries", -1, other, true, 0, 12, 11, false},
      {"other error without a notice window", -1, other, false, 0, 12, 11, false},
      {"network error twice, then the rows", 2, network, true, 0, 3, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFolder scripted(10, c.failures, c.failure);
    CTargetFolderWriter writer;
    int sleeps = 0;
    // Stands in for the real wait; 11 retries at 2000 ms would otherwise hold the test for 22
    // seconds.
    writer.m_sleep = [&](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause.count(), 2000);
      ++sleeps;
    };
    std::vector<std::wstring> notices;
    int shows = 0;
    msg::HWND window = msg::CreateTarget([&](msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) {
      EXPECT_EQ(message, msg::WM_NETWORK_NOTICE);
      if (wParam == msg::NETWORK_NOTICE_SHOW) {
        // lParam carries a pointer to the text. The text is copied at once, since the pointer is
        // not to be relied on after the message.
        notices.push_back(reinterpret_cast<const wchar_t*>(lParam));
        if (++shows == c.stopAtShow) writer.SetStopWord(STOP_STATE_STOP);
      } else {
        EXPECT_EQ(wParam, msg::NETWORK_NOTICE_CLEAR);
        EXPECT_EQ(lParam, 0);
        notices.push_back(L"CLEAR");
      }
      return msg::LRESULT(0);
    });
    writer.BindWriterToFolder(DispatchDriver(scripted.folderObject));
    writer.LoadExistingItemIds(c.window ? window : 0);
    // The handler refers to the locals of this turn of the loop, so the window has to go before
    // they do.
    msg::DestroyTarget(window);

    EXPECT_EQ(scripted.table->CallCount(8, kMethod), c.reads);
    EXPECT_EQ(sleeps, c.sleeps);
    // The writer keeps the window only while it preloads.
    EXPECT_EQ(writer.NoticeWindow(), 0u);
    // Row 9 is the last of the ten, so finding it shows that the whole table was read.
    EXPECT_EQ(writer.IsDuplicateItem(L"", L"/mail/9.eml", L"ItemLog"), c.loaded);
    if (!c.window) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    // One notice for each failed read, plus the clear: 15 + 1 for the stopped run, 12 + 1 for the
    // one that gives up, and 2 + 1 where the third read succeeds.
    ASSERT_EQ(notices.size(), c.reads - (c.loaded ? 1 : 0) + 1);
    EXPECT_EQ(notices.back(), L"CLEAR");
    const std::wstring expected = c.failure == network
                                      ? std::wstring(kNetworkNotice)
                                      : L"Software is facing an interruption in finding folder items.\n\r"
                                        L"MAPI_E_CALL_FAILED (0x80004005)";
    // Leaves out the last entry, the clear; written as i + 1 so that an empty list could not wrap
    // below zero.
    for (size_t i = 0; i + 1 < notices.size(); ++i) EXPECT_EQ(notices[i], expected) << i;
  }
}

// A read that succeeds without an array before the row count is reached ends
// the preload, whatever it answered instead; nothing is read again.
TEST_F(Preload, ATableThatAnswersWithoutRowsEndsIt) {
  // An empty variant, a number and a text: three answers that are not arrays.
  for (const Variant& answer : {Variant(), Variant(int32_t(0)), Variant(L"rows")}) {
    ScriptedFolder scripted(10, 0, L"");
    size_t reads = 0;
    scripted.table->Handle(8, kMethod, [&](const Args&) {
      // Bounded, so that a preload that keeps reading ends and shows its count.
      return ++reads < 50 ? answer : Variant(com::VariantArray{});
    });
    CTargetFolderWriter writer;
    writer.BindWriterToFolder(DispatchDriver(scripted.folderObject));
    writer.LoadExistingItemIds(0);
    EXPECT_EQ(reads, 1u) << "answer type " << answer.Type();
    EXPECT_TRUE(writer.m_items.IsEmpty());
  }
}

TEST_F(Preload, PausesHoldItAndAStopEndsIt) {
  ScriptedFolder scripted(10, 0, L"");
  CTargetFolderWriter writer;
  int pauses = 0;
  writer.m_sleep = [&](std::chrono::milliseconds pause) {
    // A pause is waited out in steps of 300 ms, unlike the 2000 ms between retries.
    EXPECT_EQ(pause.count(), 300);
    // The stop comes during the third wait. The loop must look at the word after each sleep, or it
    // would hang in the pause.
    if (++pauses == 3) writer.SetStopWord(STOP_STATE_STOP);
  };
  msg::HWND window = msg::CreateTarget([](msg::UINT, msg::WPARAM, msg::LPARAM) { return msg::LRESULT(0); });
  // The preload starts from RUN; the pause comes while it reads.
  scripted.table->HandleOnce(2, kGet, [&](const Args&) {
    writer.SetStopWord(STOP_STATE_PAUSED);
    return Variant(int32_t(10));
  });
  writer.BindWriterToFolder(DispatchDriver(scripted.folderObject));
  writer.LoadExistingItemIds(window);
  msg::DestroyTarget(window);
  EXPECT_EQ(pauses, 3);
  // The pause began while the row count was being read, so the stop arrived before a single batch
  // was asked for.
  EXPECT_EQ(scripted.table->CallCount(8, kMethod), 0u);
  EXPECT_FALSE(writer.IsDuplicateItem(L"", L"/mail/1.eml", L"ItemLog"));

  // Without a notice window nothing pauses or stops it.
  EXPECT_EQ(writer.CheckPauseStop(), STOP_STATE_RUN);

  // A stop that came before the preload is kept: nothing is read.
  ScriptedFolder next(10, -1, L"Error in MAPITable.GetRows: MAPI_E_NETWORK_ERROR (0x80040115)");
  window = msg::CreateTarget([](msg::UINT, msg::WPARAM, msg::LPARAM) { return msg::LRESULT(0); });
  writer.BindWriterToFolder(DispatchDriver(next.folderObject));
  // Binding the writer to another folder does not reset the stop word.
  EXPECT_EQ(writer.StopWord(), STOP_STATE_STOP);
  writer.LoadExistingItemIds(window);
  msg::DestroyTarget(window);
  EXPECT_EQ(next.table->CallCount(8, kMethod), 0u);
}

namespace {

// The low 16 bits give the type: 001F is a Unicode string, 0003 a 32-bit integer.
constexpr uint32_t PR_SUBJECT = 0x0037001F, PR_SENDER_EMAIL_ADDRESS = 0x0C1F001F, PR_MESSAGE_FLAGS = 0x0E070003;
constexpr int32_t MSGFLAG_UNSENT = 0x8;

// Imports into a folder "Imported" of a new PST file.
class WriterImport : public TargetStoreTest {
 protected:
  void SetUp() override {
    TargetStoreTest::SetUp();
    std::wstring error;
    ASSERT_TRUE(pst_.OpenPstTarget(0, Temp().Path() + L"/target.pst", L"Export", error, L"")) << win::ToUtf8(error);
    ASSERT_TRUE(pst_.OpenPstFolder(Tagged({L"Imported"}), L"", error)) << win::ToUtf8(error);
  }

  CTargetFolderWriter& Writer() { return pst_.Writer(); }
  int32_t Count() { return ItemCount(Writer().m_folder); }
  // The identity stamp's tag, typed as a Unicode string.
  uint32_t IdentityTag() {
    // The number behind a named property differs from store to store, so it is asked of this
    // folder's store through a new message that is never saved. The tag comes back with a type of
    // 0, which is why a plain OR is enough to add the string type.
    DispatchDriver scratch = Writer().m_folder.GetObject(0x11).CallObject(4, A({L"IPM.NOTE"}));
    return uint32_t(scratch.CallMethod(2, A({kPsetidCommon, kIdentityPropertyName})).ToInt()) | 0x1F;
  }
  // The values of the folder's items in these columns, row by row.
  std::vector<com::VariantArray> Rows(std::initializer_list<uint32_t> tags) {
    DispatchDriver table = Writer().m_folder.GetObject(0x11).GetObject(0xD);
    table.SetProperty(3, Tags(tags));
    // At most 1000 rows in one read, far more than these tests import.
    const Variant rows = table.CallMethod(8, A({int32_t(1000)}));
    std::vector<com::VariantArray> out;
    for (const Variant& row : rows.ToArray()) out.push_back(row.ToArray());
    return out;
  }

  CPstSession pst_;
};

}  // namespace

TEST_F(WriterImport, EmlFilesAreImportedSentStampedAndSaved) {
  const std::string files[] = {"attachments.eml", "mime-html-only.eml", "encoded-cyrillic.eml",
                               "mime-attached-message.eml"};
  for (const std::string& file : files) {
    std::wstring error;
    // The last one is imported as a PST export imports: without an identity.
    std::wstring identity = file == files[3] ? L"" : Eml(file);
    EXPECT_TRUE(Writer().ImportEmlFile(Eml(file), identity, error)) << file << ": " << win::ToUtf8(error);
    EXPECT_EQ(error, L"") << file;
  }
  // The checks below pair row i with file i, so they rely on the table listing the items in the
  // order of import.
  std::vector<com::VariantArray> rows = Rows({PR_SUBJECT, PR_SENDER_EMAIL_ADDRESS, PR_MESSAGE_FLAGS, IdentityTag()});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0].ToText(), L"Attachments");
  EXPECT_EQ(rows[0][1].ToText(), L"files@example.com");
  EXPECT_EQ(rows[1][0].ToText(), L"Café menu");
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][2].ToInt() & MSGFLAG_UNSENT, 0) << "row " << i << " is sent";
    EXPECT_EQ(rows[i][3].IsEmpty() ? L"" : rows[i][3].ToText(), i < 3 ? Eml(files[i]) : L"") << "row " << i;
  }

  // Another program finds the messages and their attachments in the file.
  pst_.Close();
  const std::string out = Temp().NativePath() + "/readpst";
  std::filesystem::create_directory(out);
  // Error output is joined to the normal output, so a failing run can be explained by the text it
  // printed.
  const std::string command = "readpst -j 0 -D -S -o '" + out + "' '" + Temp().NativePath() + "/target.pst' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[4096];
  // The pipe is read to its end before pclose; a child with much to print could otherwise block on
  // a full pipe while it is being waited for.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) printed.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << printed;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
    names.push_back(entry.path().filename().string());
  for (const char* attachment : {"plain.pdf", "Quoted Name.docx", "Übersicht.xlsx", "naïve.txt"}) {
    bool found = false;
    // Searched as a part of the name, since the tool may put something of its own in front of the
    // attachment's name.
    for (const std::string& name : names) found = found || name.find(attachment) != std::string::npos;
    EXPECT_TRUE(found) << attachment << "\n" << printed;
  }
}

// A stamp that fails is tried again, up to five times; the failures' text
// stays although the item is saved. An item that could not be stamped fails
// with that text and leaves nothing in the folder.
TEST_F(WriterImport, StampAttemptsAndTheirErrors) {
  // Taken before any fault is set: the helper itself calls GetIDsFromNames and would use up one of
  // the injected failures.
  const uint32_t tag = IdentityTag();
  struct Case {
    const wchar_t* member;
    int failures;
    bool stamped;
  } cases[] = {{L"Message.GetIDsFromNames", 2, true},
               {L"Message.GetIDsFromNames", 5, false},
               {L"Message.Fields", 5, false}};
  for (const Case& c : cases) {
    Hooks().InjectFault(c.member, c.failures, mapi::MAPI_E_CALL_FAILED);
    std::wstring error;
    const std::wstring identity = L"/mail/stamp-" + std::to_wstring(c.failures) + L".eml";
    const int32_t before = Count();
    EXPECT_EQ(Writer().ImportEmlFile(Eml("attachments.eml"), identity, error), c.stamped);
    // Holds for the stamped item as well: the text alone does not tell failure from success, only
    // the answer does.
    EXPECT_NE(error.find(c.member), std::wstring::npos) << win::ToUtf8(error);
    ASSERT_EQ(Count(), before + (c.stamped ? 1 : 0)) << c.failures << " failures";
    // Looks at the items of earlier cases too: whatever is in the folder must carry an identity.
    for (const com::VariantArray& row : Rows({tag}))
      EXPECT_FALSE(row[0].IsEmpty()) << "an unstamped item is in the folder";
    Hooks().ClearFaults();
  }
}

// A full store shows as a false answer, judged on this call's own errors; an
// item that was saved is never reported as failed, so no retry saves it twice.
TEST_F(WriterImport, StoreFullIsJudgedOnTheCallsOwnErrors) {
  struct Case {
    const char* what;
    const wchar_t* fault;
    // What the error text holds when the call begins, as after an earlier attempt.
    std::wstring before;
    bool result;
    int saved;
    bool storeFullText;
  } cases[] = {
      {"a full store met by an earlier attempt", nullptr, L"Error in Message.Save: MAPI_E_STORE_FULL (0x8004060C)", true,
       1, true},
      {"a stamp attempt meets a full store, the save goes through", L"Message.Fields", L"", true, 1, true},
      {"the save meets a full store", L"Message.Save", L"", false, 0, true},
      {"the import meets a full store", L"Message.Import", L"", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One failure only, so a step that is tried again gets through the second time.
    if (c.fault) Hooks().InjectFault(c.fault, 1, mapi::MAPI_E_STORE_FULL);
    int32_t before = Count();
    std::wstring error = c.before;
    EXPECT_EQ(Writer().ImportEmlFile(Eml("attachments.eml"), L"/mail/a.eml", error), c.result);
    EXPECT_EQ(Count() - before, c.saved);
    EXPECT_EQ(error.find(L"0x8004060C") != std::wstring::npos, c.storeFullText) << win::ToUtf8(error);
    Hooks().ClearFaults();
  }

  // A missing file fails with an error of its own. A writer without a folder also answers false
  // but leaves the text untouched, so a caller cannot count on finding a reason there.
  std::wstring error = L"kept";
  EXPECT_FALSE(Writer().ImportEmlFile(Temp().Path() + L"/missing.eml", L"", error));
  EXPECT_NE(error.find(L"MAPI_E_NOT_FOUND"), std::wstring::npos) << win::ToUtf8(error);
  CTargetFolderWriter unbound;
  error = L"kept";
  EXPECT_FALSE(unbound.ImportEmlFile(Eml("attachments.eml"), L"", error));
  EXPECT_EQ(error, L"kept");
}

namespace {

class MailboxWriter : public TargetStoreTest {
 protected:
  void SetUp() override {
    TargetStoreTest::SetUp();
    Tool("add-server ex1.corp.test");
    Tool("add-mailbox ex1.corp.test john@corp.test john --display 'John Smith'", "J0hn-pass");
  }
};

}  // namespace

// The session's forwarders and the preload on a real mailbox, with a library
// whose version would ask 8-bit strings: identities outside the ANSI code
// page are found again.
TEST_F(MailboxWriter, SessionForwardsImportsAndDuplicateTestsAndThePreloadFindsThem) {
  // Major version 10 would choose 8-bit strings, which cannot hold the first of these identities.
  Hooks().SetVersionText(L"10.5");
  const std::wstring identities[] = {L"/mail/Отчёт 日本.eml", L"/mail/plain.eml"};
  {
    // This session ends with the block, so what the second one finds has to come from the mailbox
    // and not from memory.
    CTargetSession target;
    std::wstring error;
    ASSERT_TRUE(target.LogonExchange(5, L"ex1.corp.test", L"john", error)) << win::ToUtf8(error);
    ASSERT_TRUE(target.OpenTargetFolder(Tagged({L"Imported"}), L"", error)) << win::ToUtf8(error);
    for (const std::wstring& identity : identities)
      EXPECT_TRUE(target.ImportEmlFile(Eml("attachments.eml"), identity, error)) << win::ToUtf8(error);
    // The import does not record the identity for the duplicate test. The second identity is not
    // asked about here at all, so its match further down comes from the preload.
    EXPECT_FALSE(target.IsDuplicateItem(L"", identities[0], L"ItemLog")) << "nothing was preloaded";
    EXPECT_EQ(target.GetExportWriter().MajorVersion(), 10);
  }
  CTargetSession target;
  std::wstring error;
  ASSERT_TRUE(target.LogonExchange(5, L"ex1.corp.test", L"john", error)) << win::ToUtf8(error);
  ASSERT_TRUE(target.OpenTargetFolder(Tagged({L"Imported"}), L"", error)) << win::ToUtf8(error);
  target.GetExportWriter().LoadExistingItemIds(0);
  for (const std::wstring& identity : identities)
    EXPECT_TRUE(target.IsDuplicateItem(L"", identity, L"ItemLog")) << win::ToUtf8(identity);
  EXPECT_FALSE(target.IsDuplicateItem(L"", L"/mail/new.eml", L"ItemLog"));
  // The same question gives a different answer the second time, so a caller must ask once for each
  // item and keep the answer.
  EXPECT_TRUE(target.IsDuplicateItem(L"", L"/mail/new.eml", L"ItemLog")) << "recorded by the first ask";
}

// With duplicates looked up in the target folder, the preload keeps the
// folder's items attached, so what an earlier run imported is found there.
TEST_F(MailboxWriter, FolderModeFindsWhatAnEarlierRunImported) {
  // The 3 chooses the lookup in the target folder; it is written before either run opens its
  // session.
  std::ofstream(win::ToUtf8(win::GetProgramFolder() + L"/DupFileName.txt")) << "3\r\n";
  for (int run = 0; run < 2; ++run) {
    CTargetSession target;
    std::wstring error;
    ASSERT_TRUE(target.LogonExchange(5, L"ex1.corp.test", L"john", error)) << win::ToUtf8(error);
    ASSERT_TRUE(target.OpenTargetFolder(Tagged({L"Imported"}), L"", error)) << win::ToUtf8(error);
    target.GetExportWriter().LoadExistingItemIds(0);
    // False in the first run, which then imports the item, and true in the second, which finds it
    // in the folder.
    EXPECT_EQ(target.IsDuplicateItem(L"", L"/mail/first.eml", L"ItemLog"), run == 1);
    if (run == 0) {
      EXPECT_TRUE(target.ImportEmlFile(Eml("attachments.eml"), L"/mail/first.eml", error)) << win::ToUtf8(error);
    }
    // Asked in both runs and false in both: a question alone leaves no trace that a later run
    // would take for an item.
    EXPECT_FALSE(target.IsDuplicateItem(L"", L"/mail/other.eml", L"ItemLog"));
  }
}

// Item threads import through the session's one writer at once.
TEST_F(MailboxWriter, ThreadsImportThroughOneWriterAtOnce) {
  CTargetSession target;
  std::wstring error;
  ASSERT_TRUE(target.LogonExchange(5, L"ex1.corp.test", L"john", error)) << win::ToUtf8(error);
  ASSERT_TRUE(target.OpenTargetFolder(Tagged({L"Threads"}), L"", error)) << win::ToUtf8(error);
  constexpr int kThreads = 8, kEach = 10;
  // The threads only count their failures here, and the test checks the sum once they have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes it while the threads run.
    // The rest is captured by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each import has its own error text, so the threads share the writer but no string.
        std::wstring itemError;
        // Thread and item number make each identity unique, such as "/mail/3-7.eml".
        const std::wstring identity = L"/mail/" + std::to_wstring(t) + L"-" + std::to_wstring(i) + L".eml";
        if (!target.ImportEmlFile(Eml(i % 2 ? "attachments.eml" : "encoded-cjk.eml"), identity, itemError)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // 8 threads with 10 items each make 80; a smaller number would mean a lost item, a larger one an
  // item saved twice.
  EXPECT_EQ(ItemCount(target.GetExportWriter().m_folder), kThreads * kEach);
}
