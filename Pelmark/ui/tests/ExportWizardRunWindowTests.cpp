// The export wizard with the real run, over a mail-store home of the test.
#include <gtest/gtest.h>
#include <wx/button.h>

#include "ExportRunFixture.h"
#include "WizardEvents.h"
#include "WxTestApp.h"
#include "ui/DlgExportMBOXItem.h"
#include "win/Text.h"

namespace {

using kit::testing::RunLoopUntil;

// Runs the wizard end to end with no startRun given, so what is clicked in the window ends as
// files in the target folder. Each test opens the wizard over checked folders, fills a target
// panel, clicks Export and pumps the event loop until the controller is no longer running. The
// openStatus callback takes the place of the status window and appends one StatusShown per call,
// so a test can count the finished runs and read their results later. The PST filter test also
// reads the written file back and compares it with the corpus.
struct StatusShown {
  bool stopped = false;
  std::wstring error;
  int32_t processed = 0;
  int32_t exported = 0;
};

class ExportWizardRun : public ExportRunTest {
 protected:
  // m_records owns the folder records and m_checked points into them. The records sit behind
  // unique_ptr, so their addresses hold while the vector grows, and both lists must outlive the
  // wizard that is given m_checked.
  void Open(EXPORT_TYPE type, const std::vector<TestFolderSpec>& folders) {
    for (const TestFolderSpec& folder : folders) {
      m_records.push_back(std::make_unique<ST_EML_ITEM_FOLDER_INFO>());
      m_records.back()->folderPath = folder.path;
      m_records.back()->hierarchy = folder.hierarchy;
      m_checked.push_back(m_records.back().get());
    }
    ExportWizardParts parts;
    parts.listProfiles = {};
    parts.openStatus = [this](wxWindow*, bool stopped, const ST_EXPORT_SUMMARY& summary) {
      m_status.push_back({stopped, summary.GetErrorText(), summary.GetProcessed(), summary.GetExported()});
    };
    m_wizardWindow = std::make_unique<CDlgExportMBOXItem>(nullptr, type, m_checked, nullptr, std::move(parts));
    m_wizardWindow->Show();
  }
  // A failed ASSERT can leave a run going, so the wizard is destroyed only after waiting up to 60
  // seconds for it. The base fixture is torn down last, once the remaining events are handled.
  void TearDown() override {
    if (m_wizardWindow) {
      RunLoopUntil([&] { return Idle(); }, std::chrono::seconds(60));
      m_wizardWindow.reset();
    }
    kit::testing::Settle();
    ExportRunTest::TearDown();
  }

  bool Idle() { return !m_wizardWindow->Controller().IsRunning(); }
  bool WaitIdle() { return RunLoopUntil([&] { return Idle(); }, std::chrono::seconds(60)); }

  void FillPst() {
    PstTargetFields pst;
    pst.targetFolder = TargetFolder();
    pst.fileName = L"Export.pst";
    m_wizardWindow->PstPanel().ShowFields(pst);
  }

  std::vector<std::unique_ptr<ST_EML_ITEM_FOLDER_INFO>> m_records;
  EmlFolderInfoList m_checked;
  std::vector<StatusShown> m_status;
  std::unique_ptr<CDlgExportMBOXItem> m_wizardWindow;
};

TEST_F(ExportWizardRun, ExportsTwoFoldersIntoAPstWithAFilter) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(4);
  corpus.pop_back();
  Open(EXPORT_TYPE_PST, corpus);
  FillPst();
  FilterFields filter;
  filter.subjectOn = 1;
  // Picks the first and third of the four mails in a folder, so two folders give 8 processed and 4
  // exported.
  filter.subject = L";Nº1;Nº3;";
  m_wizardWindow->FilterPanel().ShowFields(filter);

  Click(m_wizardWindow.get(), IDC_WIZARD_EXPORT);
  ASSERT_TRUE(m_wizardWindow->Controller().IsRunning());
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(m_status.size(), 1u);
  EXPECT_FALSE(m_status[0].stopped);
  EXPECT_EQ(win::ToUtf8(m_status[0].error), "");
  EXPECT_EQ(m_status[0].processed, 8);
  EXPECT_EQ(m_status[0].exported, 4);

  // The progress panel shows the end of the run.
  CDlgExportProgress& progress = m_wizardWindow->ProgressPanel();
  // Polled, because the controller going idle does not by itself prove that the panel has taken
  // the last progress update.
  ASSERT_TRUE(RunLoopUntil([&] { return progress.GetOverallBar() == 100; }));
  EXPECT_TRUE(progress.IsShown());
  EXPECT_EQ(progress.GetCounterLine(), L"Process 4 of 8 Item");

  const std::vector<std::wstring> files = PstFiles(TargetFolder());
  ASSERT_EQ(files.size(), 1u);
  const StoredFolders stored = ReadPst(files[0]);
  EXPECT_EQ(CountItems(stored), 4u);
  for (const TestFolderSpec& folder : corpus) {
    const std::wstring path = FindStoredFolder(stored, folder.hierarchy);
    ASSERT_NE(path, L"") << win::ToUtf8(folder.hierarchy);
    std::vector<std::wstring> subjects;
    for (const StoredItem& item : stored.at(path)) subjects.push_back(item.subject);
    // Sorting makes the check independent of the order in which the store lists its items.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::wstring>{folder.mails[0].subject, folder.mails[2].subject}));
  }
}

TEST_F(ExportWizardRun, StopEndsTheRunAndTheNextRunCanBeStoppedToo) {
  std::vector<TestFolderSpec> corpus = MakeCorpus(6);
  Open(EXPORT_TYPE_PST, corpus);
  FillPst();
  // The second pass shows that the stop of the first run does not carry over into the next one.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Click(m_wizardWindow.get(), IDC_WIZARD_EXPORT);
    ASSERT_TRUE(m_wizardWindow->Controller().IsRunning());
    // The answer has to be queued before the click, because the stop question is asked while the
    // click is handled.
    m_ui->AnswerButton(kit::IDYES);
    Click(m_wizardWindow.get(), wxID_CANCEL);
    EXPECT_FALSE(m_wizardWindow->FindWindow(wxID_CANCEL)->IsEnabled());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(m_status.size(), size_t(run + 1));
    EXPECT_TRUE(m_status.back().stopped);
    // Three folders of six mails make 18, the count a run that was not stopped would reach.
    EXPECT_LT(m_status.back().processed, 18) << "the run ended before the last folder";
    EXPECT_TRUE(m_wizardWindow->FindWindow(wxID_CANCEL)->IsEnabled());
  }
}

TEST_F(ExportWizardRun, WrongOffice365PasswordGivesTheLogonsText) {
  Open(EXPORT_TYPE_OFFICE365, MakeCorpus(1));
  Office365TargetFields office;
  office.user = L"john@corp.test";
  office.password = L" J0hn-pass";  // kept as typed: the blank makes it wrong
  m_wizardWindow->Office365Panel().ShowFields(office);
  Click(m_wizardWindow.get(), IDC_WIZARD_EXPORT);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(m_status.size(), 1u);
  EXPECT_FALSE(m_status[0].stopped);
  // The logon failure arrives as error text with stopped false, so it is not mistaken for a stop
  // by the user.
  EXPECT_NE(m_status[0].error.find(L"MAPI_E"), std::wstring::npos) << win::ToUtf8(m_status[0].error);
  EXPECT_EQ(m_status[0].processed, 0);
}

}  // namespace
