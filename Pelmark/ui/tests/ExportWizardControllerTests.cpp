/*
 * Drives the export wizard's controller through whole runs with a fake view and a fake run
 * starter, so no window opens and no thread is started. The controller reads the panels from the
 * view, validates them, hands options and a host to the starter and sets the view's controls to
 * match its state. A test plays the part of the run by calling OnRunFinished itself, and the part
 * of the user by calling OnExport and OnCancel. The stop question is answered by a callback that
 * runs while the question is open, which lets a test look at the run or end it at that moment.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/ExportWizardController.h"

namespace {

// Records what the controller tells it. ReadPanels and ShowPanels use the same panels, so text
// cleaned by one export is what the next one reads, as with real input fields.
class FakeView : public IExportWizardView {
 public:
  void ShowExportType(EXPORT_TYPE type, const std::wstring& title) override {
    shownType = type;
    this->title = title;
  }
  void ReadPanels(WizardPanels& out) override { out = panels; }
  void ShowPanels(const WizardPanels& shown) override { panels = shown; }
  void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
  bool AskToStop() override {
    ++questions;
    // With no callback set the question is answered No.
    return answer ? answer() : false;
  }
  void ShowProgressPanel() override { ++progressShown; }
  void ApplyControls(const WizardControls& applied) override { controls = applied; }
  void OpenExportStatus(bool stopped) override { statusOpened.push_back(stopped); }

  EXPORT_TYPE shownType = -1;
  std::wstring title;
  WizardPanels panels;
  std::vector<std::wstring> messages;
  std::function<bool()> answer;
  int questions = 0;
  int progressShown = 0;
  WizardControls controls;
  std::vector<bool> statusOpened;
};

// Takes the options and host of every run it is asked to start.
struct FakeRun {
  std::vector<ExportRunOptions> options;
  std::vector<ExportRunHost> hosts;
  bool accept = true;

  StartRunFunction Starter() {
    return [this](const ExportRunOptions& o, const ExportRunHost& h) {
      // Copies are kept, so changes made to the view after the start can't show up in the options
      // recorded for an earlier run.
      options.push_back(o);
      hosts.push_back(h);
      return accept;
    };
  }
};

const WizardControls kIdle{};
const WizardControls kIdleAfterRun{true, true, true, L"Cancel", true};
// The last flag stays true during a run, as the button then serves as Stop. It turns false once a
// stop is confirmed, until the run has ended.
const WizardControls kRunning{false, false, false, L"Stop", true};

class ExportWizardTest : public ::testing::Test {
 protected:
  // Fills just enough for the PST and MSG targets to pass. The table of invalid input calls it
  // again to undo the folder changed by the row before.
  void SetUp() override {
    view.panels.pst.targetFolder = L"/out";
    view.panels.msg.targetFolder = L"/msg";
  }
  std::unique_ptr<CExportWizardController> Make(EXPORT_TYPE type = EXPORT_TYPE_PST) {
    ExportWizardSetup setup;
    setup.exportType = type;
    setup.folders = {{L"/mail/a", L"A", nullptr}, {L"/mail/b", L"A\\B", nullptr}};
    // An arbitrary value that the tests look for in the host passed to the run.
    setup.window = 77;
    setup.startRun = run.Starter();
    auto wizard = std::make_unique<CExportWizardController>(view, std::move(setup));
    // Puts the title, the panel and the controls into the view, so tests can check those as soon
    // as Make returns.
    wizard->Initialize();
    return wizard;
  }

  FakeView view;
  FakeRun run;
};

TEST_F(ExportWizardTest, ExportTypeGivesTitleAndPanel) {
  const struct {
    // Type 7 is no known export type and gets the bare title, and it doesn't appear among the five
    // listed titles.
    EXPORT_TYPE type;
    const wchar_t* title;
  } cases[] = {
      {0, L"Export in MSG"},       {1, L"Export in PST"},     {2, L"Export in On-Premises Exchange"},
      {3, L"Export in Office365"}, {4, L"Export in Outlook Profile"}, {7, L"Export"},
  };
  for (const auto& c : cases) {
    auto wizard = Make(c.type);
    EXPECT_EQ(view.shownType, c.type);
    EXPECT_EQ(view.title, c.title);
    EXPECT_EQ(view.controls, kIdle);
    wizard->OnExportTypeChanged(1);
    EXPECT_EQ(view.title, L"Export in PST");
    EXPECT_EQ(wizard->GetExportType(), 1);
  }
  EXPECT_EQ(ExportTypeTitles().size(), 5u);
}

TEST_F(ExportWizardTest, InvalidInputShowsItsMessageAndStartsNothing) {
  const struct {
    EXPORT_TYPE type;
    void (*change)(WizardPanels&);
    const wchar_t* message;
  } cases[] = {
      {EXPORT_TYPE_PST, [](WizardPanels& p) { p.pst.targetFolder = L" "; },
       L"Please select the target folder to create a PST file."},
      {EXPORT_TYPE_MSG, [](WizardPanels& p) { p.msg.targetFolder.clear(); },
       L"Please select the target folder to save EML Items To MSG Items."},
      {EXPORT_TYPE_EXCHANGE, [](WizardPanels&) {}, L"Please Enter Exchange Name."},
      {EXPORT_TYPE_OFFICE365, [](WizardPanels&) {}, L"Please Enter the office365 User Name."},
      {EXPORT_TYPE_PROFILE, [](WizardPanels&) {}, L"Please Select a profile name from the combo box."},
      {EXPORT_TYPE_PST, [](WizardPanels& p) { p.filter.toOn = 1; p.filter.to = L" ; "; },
       L"Please enter \"To\" to filter items"},
  };
  for (const auto& c : cases) {
    // Restores only the two target folders. The row that changes the filter therefore has to stay
    // last, also because its cleaned text is checked after the loop.
    SetUp();
    view.messages.clear();
    // The change must come before OnExport, which is when the panels are read.
    c.change(view.panels);
    auto wizard = Make(c.type);
    wizard->OnExport();
    EXPECT_EQ(view.messages, std::vector<std::wstring>{c.message});
    // No options recorded means the starter was not even called.
    EXPECT_TRUE(run.options.empty());
    EXPECT_EQ(view.progressShown, 0);
    EXPECT_FALSE(wizard->IsRunning());
    EXPECT_EQ(view.controls, kIdle);
  }
  EXPECT_EQ(view.panels.filter.to, L"") << "the cleaned text is shown";
}

TEST_F(ExportWizardTest, ValidExportHandsTheRunASnapshotAndGoesIdleAtItsEnd) {
  view.panels.pst.targetFolder = L" /out ";
  view.panels.pst.password = L" pw ";
  view.panels.pst.splitOn = 1;
  view.panels.pst.splitSizeText = L"100";
  view.panels.filter.subjectOn = 1;
  // The semicolon separates keywords, so the run gets the two entries "a" and "b".
  view.panels.filter.subject = L"a;b";
  auto wizard = Make();
  wizard->OnExport();

  ASSERT_EQ(run.options.size(), 1u);
  const ExportRunOptions& options = run.options[0];
  EXPECT_EQ(options.exportType, EXPORT_TYPE_PST);
  EXPECT_EQ(options.pst.targetFolder, L"/out");
  EXPECT_EQ(options.pst.password, L"") << "the Password box is not checked";
  EXPECT_TRUE(options.pst.splitOn);
  EXPECT_EQ(options.pst.splitBytes, 104857600);
  EXPECT_EQ(options.filter.subjectKeywords, (KeywordList{L"a", L"b"}));
  ASSERT_EQ(options.folders.size(), 2u);
  EXPECT_EQ(options.folders[1].hierarchy, L"A\\B");
  EXPECT_EQ(run.hosts[0].wizardWindow, 77u);
  // The run and the wizard hold the same control, which is how a stop asked for in the wizard
  // reaches the run.
  EXPECT_EQ(run.hosts[0].control, wizard->GetRunControl());
  // The trimmed folder is also written back to the panel, so the user sees the path that is used.
  EXPECT_EQ(view.panels.pst.targetFolder, L"/out");
  EXPECT_EQ(view.controls, kRunning);

  wizard->OnRunFinished();
  EXPECT_EQ(view.controls, kIdleAfterRun);
  // False tells the status window that the run was not stopped.
  EXPECT_EQ(view.statusOpened, std::vector<bool>{false});

  // A second run: the password now checked reaches it; the wizard grows once.
  view.panels.pst.passwordOn = true;
  wizard->OnExport();
  ASSERT_EQ(run.options.size(), 2u);
  EXPECT_EQ(run.options[1].pst.password, L" pw ");
  // Each run has a control of its own, so a stop or pause of one run doesn't carry over to the
  // next.
  EXPECT_NE(run.hosts[1].control, run.hosts[0].control);
  EXPECT_EQ(view.progressShown, 1);
  wizard->OnRunFinished();
  wizard->OnRunFinished();  // a stray end changes nothing
  EXPECT_EQ(view.statusOpened.size(), 2u);
  wizard->OnExportStatus();
  EXPECT_EQ(view.statusOpened.size(), 3u);
  // True means the wizard may close, which it does without a question when no run is active.
  EXPECT_TRUE(wizard->OnCancel());
}

TEST_F(ExportWizardTest, StopQuestionPausesThenStopsOrResumes) {
  const struct {
    bool yes;
    STOP_STATE after;
    WizardControls controls;
  } cases[] = {
      {false, STOP_STATE_RUN, kRunning},
      {true, STOP_STATE_STOP, {false, false, false, L"Cancel", false}},
  };
  for (const auto& c : cases) {
    auto wizard = Make();
    wizard->OnExport();
    auto control = wizard->GetRunControl();
    STOP_STATE whileAsked = STOP_STATE_RUN;
    // The controller calls this in the middle of OnCancel, the one moment at which the paused
    // state can be seen.
    view.answer = [&] {
      whileAsked = control->GetStopState();
      return c.yes;
    };
    // False keeps the wizard open whatever the answer: after a Yes it still has to wait for the
    // run to end.
    EXPECT_FALSE(wizard->OnCancel());
    EXPECT_EQ(whileAsked, STOP_STATE_PAUSED);
    EXPECT_EQ(control->GetStopState(), c.after);
    EXPECT_EQ(view.controls, c.controls);
    EXPECT_EQ(wizard->IsStopped(), c.yes);

    wizard->OnRunFinished();
    EXPECT_EQ(view.controls, kIdleAfterRun);
    // The status window learns whether the run had been stopped.
    EXPECT_EQ(view.statusOpened.back(), c.yes);

    // The next run starts unstopped and can be stopped again.
    wizard->OnExport();
    EXPECT_FALSE(wizard->IsStopped());
    view.answer = [] { return true; };
    wizard->OnCancel();
    EXPECT_TRUE(wizard->GetRunControl()->IsStopRequested());
    wizard->OnRunFinished();
  }
}

TEST_F(ExportWizardTest, RunEndingWhileTheQuestionIsOpen) {
  // Both answers must lead to the same result, since there is no run left to stop or resume when
  // they arrive.
  for (bool yes : {true, false}) {
    view.statusOpened.clear();
    auto wizard = Make();
    wizard->OnExport();
    auto control = wizard->GetRunControl();
    view.answer = [&] {
      // Ends the run from inside OnCancel. The controls go idle at once, but opening the status
      // window waits until the question has closed, so two windows don't compete.
      wizard->OnRunFinished();
      EXPECT_TRUE(view.statusOpened.empty()) << "not while the question is open";
      EXPECT_EQ(view.controls, kIdleAfterRun);
      return yes;
    };
    EXPECT_FALSE(wizard->OnCancel());
    EXPECT_FALSE(wizard->IsStopped()) << "the answer came after the run had ended";
    // One entry shows that the delayed status window opens exactly once, and as not stopped even
    // after a Yes.
    EXPECT_EQ(view.statusOpened, std::vector<bool>{false});
    EXPECT_EQ(view.controls, kIdleAfterRun);
    EXPECT_NE(control->GetStopState(), STOP_STATE_STOP);
    EXPECT_TRUE(wizard->OnCancel());
  }
}

TEST_F(ExportWizardTest, RunThatFailsToStartLeavesTheWizardIdle) {
  // Three ways to fail: the starter refuses, it throws, or there is none, as nullptr makes an
  // empty function. An exception must not leave OnExport, and all three end in the same message.
  const StartRunFunction refusing[] = {
      [](const ExportRunOptions&, const ExportRunHost&) { return false; },
      [](const ExportRunOptions&, const ExportRunHost&) -> bool { throw std::runtime_error("no thread"); },
      nullptr,
  };
  for (const StartRunFunction& start : refusing) {
    view.messages.clear();
    ExportWizardSetup setup;
    setup.startRun = start;
    CExportWizardController wizard(view, std::move(setup));
    wizard.Initialize();
    wizard.OnExport();
    EXPECT_FALSE(wizard.IsRunning());
    EXPECT_EQ(view.messages, std::vector<std::wstring>{L"The export could not be started."});
    // These are the controls from before any run, not those after a finished one, because no run
    // took place.
    EXPECT_EQ(view.controls, kIdle);
    EXPECT_TRUE(wizard.OnCancel()) << "the wizard closes";
  }
}

}  // namespace
