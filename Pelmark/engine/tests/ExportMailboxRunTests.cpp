// Mailbox runs through the item pool, with the library failing imports.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "ExportRunFixture.h"
#include "mapi/MapiError.h"
#include "win/Text.h"

namespace {

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

std::multiset<std::wstring> Identities(const StoredFolders& stored) {
  std::multiset<std::wstring> out;
  for (const auto& [path, items] : stored) {
    for (const StoredItem& item : items) out.insert(item.identity);
  }
  return out;
}

}  // namespace

TEST_F(ExportRunTest, FailingMailboxImportsNeverLandTwiceAndARerunFillsOnlyTheGaps) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(15);
  ExportRunOptions options = Options(EXPORT_TYPE_EXCHANGE, corpus);
  options.exchange.incremental = true;
  // More failures than 30 threads can absorb in their ten retries each.
  Hooks().InjectFault(L"Items.Add", 100, mapi::MAPI_E_NETWORK_ERROR);
  Hooks().InjectFault(L"Message.Save", 300, mapi::MAPI_E_CALL_FAILED);
  ASSERT_TRUE(Run(options));
  Hooks().ClearFaults();

  StoredFolders stored = ReadMailbox(L"john@corp.test");
  std::multiset<std::wstring> identities = Identities(stored);
  EXPECT_EQ(std::set<std::wstring>(identities.begin(), identities.end()).size(), identities.size())
      << "no item twice";
  ExpectCountsAgree(corpus, CountItems(stored));
  int failed = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    failed += report.failed;
    EXPECT_TRUE(report.failedFiles.empty()) << "every failure has its text";
    for (const ST_ITEM_ERROR& error : report.errors) {
      EXPECT_TRUE(error.error.find(L"MAPI_E_") != std::wstring::npos) << Utf8(error.error);
    }
  }
  EXPECT_GT(failed, 0);

  // The rerun skips what is there and exports exactly the failed items.
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), failed);
  stored = ReadMailbox(L"john@corp.test");
  ExpectCorpusIn(stored, corpus);

  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), 0);
  EXPECT_EQ(CountItems(ReadMailbox(L"john@corp.test")), CountItems(stored));
}

TEST_F(ExportRunTest, NetworkTroubleWhileTargetItemsAreReadIsShownAndCleared) {
  // A hierarchy that names the store itself writes into the export root, so
  // the only table read of the folder is the preload's.
  std::vector<TestFolderSpec> corpus = {{Source() + L"/Root", L"John Smith", {}}};
  std::filesystem::create_directories(Utf8(corpus[0].path));
  AddMails(corpus[0], 3, L"Mail");
  ExportRunOptions options = Options(EXPORT_TYPE_EXCHANGE, corpus);
  options.exchange.incremental = true;
  ASSERT_TRUE(Run(options));
  ASSERT_EQ(m_summary.GetExported(), 3);

  Hooks().InjectFault(L"MAPITable.GetRows", 1, mapi::MAPI_E_NETWORK_ERROR);
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), 0) << "the read is retried, so the items are still known";
  const std::vector<std::wstring> notices = m_progress->Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].find(L"MAPI_E_NETWORK_ERROR"), std::wstring::npos) << Utf8(notices[0]);
  EXPECT_EQ(notices[1], L"clear");
}

TEST_F(ExportRunTest, StopWithItemsInThePoolEndsTheirRetries) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(15);
  ExportRunOptions options = Options(EXPORT_TYPE_EXCHANGE, corpus);
  // Every import fails until the stop, so items are retrying when it comes.
  Hooks().InjectFault(L"Message.Save", 1000000, mapi::MAPI_E_CALL_FAILED);
  m_progress->onItem = [this](int item) {
    if (item == 20) m_control->SetStopState(STOP_STATE_STOP);
  };
  ASSERT_TRUE(Run(options));
  Hooks().ClearFaults();
  const auto reports = m_summary.GetReports();
  ASSERT_EQ(reports.size(), 2u);
  int items = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : reports) {
    items += report.items;
    EXPECT_EQ(report.failed, report.items);
  }
  EXPECT_EQ(items, 20);
  EXPECT_EQ(CountItems(ReadMailbox(L"john@corp.test")), 0u);
}

// A hosted logon that the server refuses falls back to the profile the user
// picks; a profile that opens the typed mailbox takes the whole run.
TEST_F(ExportRunTest, AHostedLogonThatFallsBackToAProfileExportsIntoItsMailbox) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(2);
  Hooks().SetProfileChooser([](const std::vector<std::wstring>&, const std::wstring&, int32_t, std::wstring& chosen) {
    chosen = L"Outlook";
    return true;
  });
  const struct {
    EXPORT_TYPE type;
    bool incremental;
    int exported;
  } cases[] = {{EXPORT_TYPE_EXCHANGE, false, 6}, {EXPORT_TYPE_OFFICE365, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ExportRunOptions options = Options(c.type, corpus);
    options.exchange.server = L"outlook.test";
    options.exchange.hosted = true;
    options.exchange.mailbox = L"john@corp.test";
    options.exchange.password = L"wrong-pass";
    options.office365.password = L"wrong-pass";
    options.office365.incremental = c.incremental;
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
    EXPECT_EQ(m_summary.GetExported(), c.exported);
    const StoredFolders stored = ReadMailbox(L"john@corp.test");
    ExpectCorpusIn(stored, corpus);
    ExpectCountsAgree(corpus, size_t(m_summary.GetExported()));
  }
}

// An item whose identity stamp cannot be set fails with the reason and is not
// in the mailbox; the next incremental run exports exactly the failed ones.
TEST_F(ExportRunTest, MailboxItemsThatCannotBeStampedFailAndARerunExportsThemOnce) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(5);
  ExportRunOptions options = Options(EXPORT_TYPE_EXCHANGE, corpus);
  options.exchange.incremental = true;
  // Every attempt at every stamp fails.
  Hooks().InjectFault(L"Message.Fields", 1000000, mapi::MAPI_E_CALL_FAILED);
  ASSERT_TRUE(Run(options));
  Hooks().ClearFaults();
  StoredFolders stored = ReadMailbox(L"john@corp.test");
  ExpectCountsAgree(corpus, CountItems(stored));
  for (const auto& [path, items] : stored) {
    for (const StoredItem& item : items) EXPECT_FALSE(item.identity.empty()) << "an unstamped item: " << Utf8(item.subject);
  }
  int failed = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    failed += report.failed;
    for (const ST_ITEM_ERROR& error : report.errors)
      EXPECT_NE(error.error.find(L"Message.Fields"), std::wstring::npos) << Utf8(error.error);
  }
  EXPECT_EQ(failed, 15);
  EXPECT_EQ(CountItems(stored), 0u);

  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), failed);
  ExpectCorpusIn(ReadMailbox(L"john@corp.test"), corpus);
}
