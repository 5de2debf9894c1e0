// The target folder writer: its rules, the preload's batches and retries
// against scripted objects, and imports into real store files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TargetStoreTest.h"
#include "com/testing/FakeDispatch.h"
#include "engine/PstSession.h"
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
constexpr wchar_t kNetworkNotice[] =
    L"Software is facing an interruption in finding folder items.\n\rKindly check your network connection. "
    L"MAPI_E_NETWORK_ERROR";

}  // namespace

TEST(TargetFolderWriter, SentFlagVersionsAndTagTypes) {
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

  EXPECT_EQ(StringTagType(0), 0x001Eu);
  EXPECT_EQ(StringTagType(10), 0x001Eu);
  EXPECT_EQ(StringTagType(11), 0x001Fu);
  EXPECT_EQ(WithTagType(0x80250000u, 0x001F), 0x8025001Fu);
  EXPECT_EQ(WithTagType(0x1035001Eu, 0x001F), 0x1035001Fu);
}

TEST(TargetFolderWriter, MapiErrorsAreReworded) {
  const std::wstring first = L"Software is facing an interruption in finding folder items.\n\r";
  struct Case {
    std::wstring text;
    bool network;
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
  bool network = true;  // never cleared
  std::wstring text = L"Disk full";
  EXPECT_FALSE(RewordMapiError(network, text));
  EXPECT_TRUE(network);
}

namespace {

// A folder of scripted objects whose contents table holds `rows` rows; GetRows
// fails `failures` times first (-1: always) with `failure` as its text.
struct ScriptedFolder {
  FakeDispatch* folder;
  com::DispatchPtr folderObject;
  FakeDispatch* table;
  com::DispatchPtr tableObject;
  int32_t position = 0;
  int failuresLeft = 0;

  ScriptedFolder(int32_t rows, int failures, std::wstring failure) : failuresLeft(failures) {
    std::tie(folder, folderObject) = FakeDispatch::Make();
    std::tie(table, tableObject) = FakeDispatch::Make();
    auto [items, itemsObject] = FakeDispatch::Make();
    auto [scratch, scratchObject] = FakeDispatch::Make();
    folder->Answer(0x11, kGet, Variant(itemsObject));
    items->Answer(1, kGet, Variant(rows)).Answer(4, kMethod, Variant(scratchObject)).Answer(0xD, kGet, Variant(tableObject));
    scratch->Answer(2, kMethod, Variant(int32_t(0x80250000u))).Answer(0x37, kMethod, Variant());
    table->AcceptAll().Answer(2, kGet, Variant(rows));
    table->Handle(6, kMethod, [this](const Args& a) {
      position = a[0].ToInt();
      return Variant();
    });
    table->Handle(8, kMethod, [this, rows, failure](const Args& a) {
      if (failuresLeft != 0) {
        if (failuresLeft > 0) --failuresLeft;
        throw com::DispatchException(failure);
      }
      com::VariantArray batch;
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
  win::testing::TestFolder programFolder_;
  win::testing::ProgramFolderScope scope_{programFolder_.Path()};
};

}  // namespace

TEST_F(Preload, ReadsTheFolderInBatchesIntoTheDuplicateStore) {
  ScriptedFolder scripted(12000, 0, L"");
  CTargetFolderWriter writer;
  writer.BindWriterToFolder(DispatchDriver(scripted.folderObject));
  writer.LoadExistingItemIds(0);
  EXPECT_EQ(scripted.Batches(), std::vector<int32_t>({5285, 5285, 1430}));
  const com::VariantArray columns = scripted.table->CallsOf(3, kPut).at(0).args[0].ToArray();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(uint32_t(columns[1].ToInt()), 0x8025001Fu) << "the identity is asked as a Unicode string";
  EXPECT_EQ(uint32_t(columns[2].ToInt()), 0x00390040u);
  EXPECT_TRUE(writer.m_items.IsEmpty());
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
    writer.m_sleep = [&](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause.count(), 2000);
      ++sleeps;
    };
    std::vector<std::wstring> notices;
    int shows = 0;
    msg::HWND window = msg::CreateTarget([&](msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) {
      EXPECT_EQ(message, msg::WM_NETWORK_NOTICE);
      if (wParam == msg::NETWORK_NOTICE_SHOW) {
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
    msg::DestroyTarget(window);

    EXPECT_EQ(scripted.table->CallCount(8, kMethod), c.reads);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(writer.NoticeWindow(), 0u);
    EXPECT_EQ(writer.IsDuplicateItem(L"", L"/mail/9.eml", L"ItemLog"), c.loaded);
    if (!c.window) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(notices.size(), c.reads - (c.loaded ? 1 : 0) + 1);
    EXPECT_EQ(notices.back(), L"CLEAR");
    const std::wstring expected = c.failure == network
                                      ? std::wstring(kNetworkNotice)
                                      : L"Software is facing an interruption in finding folder items.\n\r"
                                        L"MAPI_E_CALL_FAILED (0x80004005)";
    for (size_t i = 0; i + 1 < notices.size(); ++i) EXPECT_EQ(notices[i], expected) << i;
  }
}

TEST_F(Preload, PausesHoldItAndAStopEndsIt) {
  ScriptedFolder scripted(10, 0, L"");
  CTargetFolderWriter writer;
  int pauses = 0;
  writer.m_sleep = [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause.count(), 300);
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
  EXPECT_EQ(scripted.table->CallCount(8, kMethod), 0u);
  EXPECT_FALSE(writer.IsDuplicateItem(L"", L"/mail/1.eml", L"ItemLog"));

  // Without a notice window nothing pauses or stops it.
  EXPECT_EQ(writer.CheckPauseStop(), STOP_STATE_RUN);
}
