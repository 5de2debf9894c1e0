// Export runs end to end: every export type into the mail-store library (or
// MSG files on disk), their counts, the PST parts, stop and pause.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ExportRunFixture.h"
#include "engine/ExportSessionDialog.h"
#include "engine/PstSession.h"
#include "msg/WorkerThread.h"
#include "win/Text.h"

namespace {

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

}  // namespace

// Runs the same corpus through the three mailbox kinds and a PST file and compares what each
// target holds, so the kinds must agree on folders, items, counts and reports.
TEST_F(ExportRunTest, EachMailboxKindAndPstGetsTheCorpusIntoItsFolders) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus();
  struct Case {
    const char* what;
    EXPORT_TYPE type;
    EXPORT_REPORT_TYPE report;
  } cases[] = {
      {"exchange", EXPORT_TYPE_EXCHANGE, EXPORT_REPORT_EXCHANGE},
      {"office 365", EXPORT_TYPE_OFFICE365, EXPORT_REPORT_OFFICE365},
      {"profile", EXPORT_TYPE_PROFILE, EXPORT_REPORT_PROFILE},
      {"pst", EXPORT_TYPE_PST, EXPORT_REPORT_PST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each mailbox case starts from an empty mailbox.
    if (c.type != EXPORT_TYPE_PST) {
      // The number of the export type makes the mailbox name, so the cases never share a mailbox.
      // The password has to equal the one put into the Office 365 options below.
      Tool(std::string("add-mailbox ex1.corp.test run") + std::to_string(int(c.type)) + "@corp.test run" +
               std::to_string(int(c.type)),
           "R0n-pass");
    }
    ExportRunOptions options = Options(c.type, corpus);
    const std::wstring smtp = L"run" + std::to_wstring(c.type) + L"@corp.test";
    options.exchange.mailbox = L"run" + std::to_wstring(c.type);
    options.office365.user = smtp;
    options.office365.password = L"R0n-pass";
    if (c.type == EXPORT_TYPE_PROFILE) {
      Tool("add-profile P3");
      // The literal run4 has to match the number of EXPORT_TYPE_PROFILE: the mailbox made above
      // and the one read back below both take their names from that number. If the enum changes,
      // this line must follow.
      Tool("add-profile-store P3 mailbox run4@corp.test");
      options.profile.profile = L"P3";
    }
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
    EXPECT_EQ(m_summary.GetReportType(), c.report);
    // 100 x folders done / folders after each folder, then 100 at the end.
    EXPECT_EQ(m_progress->OverallBars(), (std::vector<int>{33, 66, 100, 100}));
    // The next case gets a recorder of its own, so that bars recorded here cannot mix with the
    // ones it compares.
    m_progress = std::make_shared<ProgressRecorder>();

    StoredFolders stored;
    if (c.type == EXPORT_TYPE_PST) {
      const std::vector<std::wstring> files = PstFiles(TargetFolder());
      // This has to be an ASSERT, since the first file is used right after it. One file also shows
      // that a corpus of this size is not split into parts.
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0], TargetFolder() + L"/Export.pst");
      stored = ReadPst(files[0]);
    } else {
      stored = ReadMailbox(smtp);
    }
    // Every item carries the stamp of its source file, PST items too.
    for (const auto& [path, items] : stored) {
      for (const StoredItem& item : items) EXPECT_TRUE(Contains(item.identity, Source())) << Utf8(item.identity);
    }
    ExpectCorpusIn(stored, corpus);
    ExpectCountsAgree(corpus, CountItems(stored));
    const auto reports = m_summary.GetReports();
    ASSERT_EQ(reports.size(), corpus.size());
    // Reports are compared by position, so the run must handle the folders in the order of the
    // corpus.
    for (size_t i = 0; i < corpus.size(); ++i) {
      EXPECT_EQ(reports[i].target, corpus[i].hierarchy);
      // For a PST run the source of a report names the PST file, then the tag, then the source
      // folder; for the mailbox kinds it is the folder alone.
      const std::wstring source = c.type == EXPORT_TYPE_PST
                                      ? TargetFolder() + L"/Export.pst<<PELMARKTAG>>" + corpus[i].path
                                      : corpus[i].path;
      EXPECT_EQ(reports[i].source, source);
    }
  }
}

TEST_F(ExportRunTest, MsgRunWritesOneFilePerItemIntoTheHierarchy) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(3);
  // An MSG run converts its items through this session, so it is opened before the run and has to
  // live until Run returns. Without it each item fails, as a test further down checks.
  CPstSession scratch;
  std::wstring error;
  ASSERT_TRUE(scratch.OpenTempPst(Temp().Path() + L"/TPelmark.Pst", error)) << Utf8(error);

  ASSERT_TRUE(Run(Options(EXPORT_TYPE_MSG, corpus), &scratch));
  EXPECT_EQ(m_summary.GetReportType(), EXPORT_REPORT_MSG);
  EXPECT_EQ(m_summary.GetMsgFolder(), TargetFolder());
  size_t files = 0;
  for (const TestFolderSpec& folder : corpus) {
    // The levels of a hierarchy are joined by backslashes, while on disk each level is a directory
    // of its own: A\B is looked for under A/B.
    std::wstring path = TargetFolder() + L"/" + folder.hierarchy;
    win::Replace(path, L"\\", L"/");
    std::set<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(Utf8(path))) {
      // One folder of the corpus lies a level below another, so its directory turns up in the
      // listing of its parent. It is skipped here and listed in its own turn.
      if (!entry.is_regular_file()) continue;
      names.insert(win::FromUtf8(entry.path().filename().string()));
      std::ifstream in(entry.path(), std::ios::binary);
      // Zeroed so that a file shorter than four bytes leaves zeros here and fails the comparison.
      char magic[4] = {};
      in.read(magic, 4);
      EXPECT_EQ(std::string(magic, 4), std::string("\xD0\xCF\x11\xE0", 4)) << "a compound file";
    }
    // Without filter criteria the header is not read: files take the EML titles.
    std::set<std::wstring> expected;
    // Cuts the four characters of ".eml" and puts ".msg" in their place. Comparing whole sets
    // catches a missing file as well as one too many.
    for (const TestMail& mail : folder.mails) expected.insert(mail.file.substr(0, mail.file.size() - 4) + L".msg");
    EXPECT_EQ(names, expected) << Utf8(path);
    files += names.size();
  }
  ExpectCountsAgree(corpus, files);
}

TEST_F(ExportRunTest, FilteredItemsAreCountedAndNeverExported) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(2);
  // AddMails also enters the mails in the corpus entry, so the counts below cover them: 3 x 2 + 2
  // = 8 handed over, 2 filtered and 6 stored. Filtered items do count as processed.
  AddMails(corpus[0], 2, L"Skip");
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.filter.subjectOn = 1;
  // With 0 the keywords name the subjects to leave out. The keyword is in lower case and the mails
  // are made with "Skip", so the match must ignore case.
  options.filter.subjectInclude = 0;
  options.filter.subjectKeywords = {L"skip"};
  ASSERT_TRUE(Run(options));
  const StoredFolders stored = ReadPst(PstFiles(TargetFolder()).at(0));
  ExpectCountsAgree(corpus, CountItems(stored));
  EXPECT_EQ(m_summary.GetReports().at(0).filteredFiles.size(), 2u);
  EXPECT_EQ(CountItems(stored), 6u);
  EXPECT_EQ(m_summary.GetProcessed(), 8);
}

TEST_F(ExportRunTest, MsgRunWithoutConversionSessionFailsEveryItemWithAText) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(2);
  // The run itself still ends normally; the missing session shows up only in the items, two in
  // each folder. As they fail with a text, they are listed in errors.
  ASSERT_TRUE(Run(Options(EXPORT_TYPE_MSG, corpus), nullptr));
  EXPECT_EQ(m_summary.GetExported(), 0);
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    EXPECT_EQ(report.failed, 2);
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_TRUE(Contains(report.errors[0].error, L"conversion session")) << Utf8(report.errors[0].error);
  }
}

// Threads that cannot be started end the run all the same: its text in the
// summary, the progress told and the wizard's end posted once; an item whose
// thread cannot start fails with a text of its own.
TEST_F(ExportRunTest, ThreadsThatCannotStartEndTheRunWithTheirText) {
  // The number given to RefuseThreadStartsAfter is how many starts still succeed. The cases follow
  // the order in which a run starts its threads: with 0 the export thread is refused, with 1 the
  // session thread, and with 2 the item threads.
  const std::vector<TestFolderSpec> corpus = MakeCorpus(2);
  struct Case {
    int startsAllowed;
    const wchar_t* runError;
  };
  for (const Case& c : {Case{0, L"The export thread could not be started."},
                        Case{1, L"The export session thread could not be started."}}) {
    // Both cases share one recorder, so the end of a run shows as one more than before.
    const int finishedBefore = m_progress->FinishedCount();
    msg::testing::RefuseThreadStartsAfter(c.startsAllowed);
    const bool ended = Run(Options(EXPORT_TYPE_PST, corpus));
    // Lifted before any check, as a failing ASSERT would leave the test with thread starts still
    // refused.
    msg::testing::RefuseThreadStartsAfter(-1);
    EXPECT_TRUE(ended) << Utf8(c.runError);
    EXPECT_EQ(m_summary.GetErrorText(), c.runError);
    EXPECT_EQ(m_progress->FinishedCount(), finishedBefore + 1);
    EXPECT_EQ(m_summary.GetExported(), 0);
  }

  msg::testing::RefuseThreadStartsAfter(2);  // the export and session threads only
  // A mailbox run is used because its items run on threads of their own. Here the run gets through
  // to the folders, so the failure is reported for each item and not as the text of the run.
  const bool ended = Run(Options(EXPORT_TYPE_EXCHANGE, corpus));
  msg::testing::RefuseThreadStartsAfter(-1);
  ASSERT_TRUE(ended);
  EXPECT_EQ(m_summary.GetExported(), 0);
  // Without a report the loop below would check nothing and the test would pass.
  ASSERT_FALSE(m_summary.GetReports().empty());
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    EXPECT_EQ(report.failed, 2);
    for (const auto& entry : report.errors) {
      EXPECT_TRUE(Contains(entry.error, L"item thread could not be started")) << Utf8(entry.error);
    }
  }
}

// A run that cannot open its target must end before the first folder: it has an error text and the
// report type of its target, but no reports and nothing processed, and its end is told once.
TEST_F(ExportRunTest, FailedLogonsEndTheRunWithTheirTextAndNoReport) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(1);
  struct Case {
    const char* what;
    std::function<void(ExportRunOptions&)> set;
    const wchar_t* text;
    EXPORT_REPORT_TYPE report;
  } cases[] = {
      {"unknown mailbox", [](ExportRunOptions& o) { o.exportType = EXPORT_TYPE_EXCHANGE; o.exchange.mailbox = L"nobody"; },
       L"MAPI_E_LOGON_FAILED", EXPORT_REPORT_EXCHANGE},
      {"public folder not chosen",
       [](ExportRunOptions& o) { o.exportType = EXPORT_TYPE_EXCHANGE; o.exchange.storeKind = 2; },
       L"Process stopped by the user.", EXPORT_REPORT_EXCHANGE},
      {"office 365 wrong password",
       [](ExportRunOptions& o) { o.exportType = EXPORT_TYPE_OFFICE365; o.office365.password = L"wrong"; },
       L"MAPI_E", EXPORT_REPORT_OFFICE365},
      {"unknown profile", [](ExportRunOptions& o) { o.exportType = EXPORT_TYPE_PROFILE; o.profile.profile = L"Nope"; },
       L"", EXPORT_REPORT_PROFILE},
      {"pst in a folder that cannot be made",
       [](ExportRunOptions& o) { o.exportType = EXPORT_TYPE_PST; o.pst.targetFolder = L"/proc/no/such"; }, L"",
       EXPORT_REPORT_PST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The MSG type is only a starting point: each case sets its own export type and one setting
    // that makes the opening fail.
    ExportRunOptions options = Options(EXPORT_TYPE_MSG, corpus);
    c.set(options);
    ASSERT_TRUE(Run(options));
    EXPECT_FALSE(m_summary.GetErrorText().empty());
    EXPECT_TRUE(Contains(m_summary.GetErrorText(), c.text)) << Utf8(m_summary.GetErrorText());
    EXPECT_EQ(m_summary.GetReportType(), c.report);
    EXPECT_TRUE(m_summary.GetReports().empty());
    EXPECT_EQ(m_summary.GetProcessed(), 0);
    EXPECT_EQ(m_progress->FinishedCount(), 1);
    // A new recorder brings the finished count back to 0, so the next case can expect exactly 1
    // again.
    m_progress = std::make_shared<ProgressRecorder>();
  }
}

TEST_F(ExportRunTest, PublicFolderChosenInTheSelectionReceivesTheItems) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(1);
  ExportRunOptions options = Options(EXPORT_TYPE_EXCHANGE, corpus);
  options.exchange.storeKind = 2;
  std::atomic<int> asked{0};
  // The run hands over its open session, and the callback makes the choice in that session.
  // Returning true lets the run go on; false would end it as stopped by the user. An empty export
  // root after the selection therefore counts as a cancelled choice.
  m_progress->onSelect = [&](TARGET_STORE_KIND kind, CTargetSession& session, const std::wstring& key) {
    ++asked;
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(key, L"");
    session.SelectPublicFolder(L"Projects");
    return !session.ExportRoot().IsEmpty();
  };
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  const StoredFolders stored = ReadPublicFolders(L"ex1.corp.test");
  for (const TestFolderSpec& folder : corpus) {
    // FindStoredFolder goes by the end of a path, so the prefix is what proves that the hierarchy
    // was built below the chosen folder and not beside it.
    EXPECT_NE(FindStoredFolder(stored, L"Projects\\" + folder.hierarchy), L"") << Utf8(folder.hierarchy);
  }
  ExpectCorpusIn(stored, corpus);
}

TEST_F(ExportRunTest, ProfileMailboxStoreIsAskedForUnlessTheDefaultStoreIsChosen) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(1);
  ExportRunOptions options = Options(EXPORT_TYPE_PROFILE, corpus);
  options.profile.defaultStore = false;
  std::vector<std::wstring> keys;
  // The callback stays set for both runs, so the number of keys tells how often the choice was
  // asked for. For a profile the key is the profile's name, where the public folder choice gets an
  // empty one.
  m_progress->onSelect = [&](TARGET_STORE_KIND kind, CTargetSession&, const std::wstring& key) {
    EXPECT_EQ(kind, 1);
    keys.push_back(key);
    return false;  // the user cancels the choice
  };
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(keys, std::vector<std::wstring>{L"Outlook"});
  EXPECT_EQ(m_summary.GetErrorText(), L"Process stopped by the user.");
  EXPECT_TRUE(m_summary.GetReports().empty());
  EXPECT_EQ(m_summary.GetProfile(), L"Outlook");

  options.profile.defaultStore = true;
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(keys.size(), 1u) << "not asked again";
  // One mail in each of the three folders; the cancelled run before it added nothing.
  EXPECT_EQ(m_summary.GetExported(), 3);
}
