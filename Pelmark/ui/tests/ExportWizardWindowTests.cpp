// The export wizard's windows over a fake run that reports progress from a
// thread of its own, pauses while the stop question is open and ends on a stop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "WizardEvents.h"
#include "UserInput.h"
#include "WxTestApp.h"
#include "kit/UiScript.h"
#include "ui/DlgExportMBOXItem.h"
#include "ui/ExportStatusLog.h"
#include "win/Text.h"

namespace {

using kit::testing::RunLoopUntil;

// Drives the wizard's controls with made-up events and checks what the window shows while a
// FakeRun stands in for the export. A click on Export calls the function from Starter, which
// starts a thread; Work reports through the host's progress object, marks the run finished and
// posts WM_WORK_FINISHED to the wizard. The tests pump the event loop until the controller is
// idle, then look at the controls and at the statuses recorded by the openStatus callback. Answers
// to message boxes come from script_ and must be queued before the click that raises the box.
template <typename T>
T* Find(wxWindow* parent, int id) {
  T* window = dynamic_cast<T*>(parent->FindWindow(id));
  EXPECT_NE(window, nullptr) << id;
  return window;
}

// SetValue changes the box without sending an event, so the event a user's click would send is
// built and processed here. The handlers run before Toggle returns.
void Toggle(wxWindow* parent, int id) {
  auto* box = Find<wxCheckBox>(parent, id);
  box->SetValue(!box->GetValue());
  wxCommandEvent event(wxEVT_CHECKBOX, id);
  event.SetEventObject(box);
  event.SetInt(box->GetValue());
  box->ProcessWindowEvent(event);
}

// Gives the window the focus once its dialog can take it.
bool Focus(wxWindow* window) {
  return RunLoopUntil([window] {
    // Asked for again on every poll, since a request made before the dialog is ready may have no
    // effect.
    window->SetFocus();
    return wxWindow::FindFocus() == window;
  }, std::chrono::seconds(5));
}

// SetSelection sends no event either. The event goes out even when the choice is disabled, which
// the test of the held export type relies on.
void Choose(wxChoice* choice, int index) {
  choice->SetSelection(index);
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetEventObject(choice);
  event.SetInt(index);
  choice->ProcessWindowEvent(event);
}

// A run that counts items on its own thread until it has done `items` or is
// stopped, waiting while paused.
class FakeRun {
 public:
  // Destroying a std::thread that is still joinable ends the program, so the thread is joined
  // first. With hold still set and no stop requested this would wait forever.
  ~FakeRun() { Join(); }

  // The returned function keeps a pointer to this FakeRun, which must therefore outlive the
  // wizard. It first joins the thread of the previous run, because assigning over a joinable
  // std::thread ends the program. A refused start returns before starts and lastOptions change, so
  // those two tell only of runs that began.
  StartRunFunction Starter() {
    return [this](const ExportRunOptions& options, const ExportRunHost& host) {
      Join();
      if (refuse) return false;
      ++starts;
      lastOptions = options;
      // Marked before the thread exists, so the run counts as started when the click returns and
      // MarkFinished cannot come first.
      host.control->MarkStarted();
      // host is captured by copy, since the reference passed in need not last beyond this call
      // while the thread goes on.
      m_thread = std::thread([this, host] { Work(host); });
      return true;
    };
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  // Atomic, as tests change it from the UI thread while Work reads it on its own.
  std::atomic<int> items{40};
  std::atomic<bool> hold{false};  // keeps the run going until released
  bool refuse = false;            // the next start fails
  int starts = 0;
  ExportRunOptions lastOptions;

 private:
  void Work(ExportRunHost host) {
    host.progress->ClearProgress();
    host.progress->SetFolderLine(MakeFolderLine(L"/mail/a"));
    host.progress->SetHierarchyLine(MakeHierarchyLine(L"A"));
    // While hold is set the count goes on past items: with 40 items, i reaches 41 and more. Once
    // hold is cleared, the loop ends at the next check where i is above items.
    for (int i = 1; i <= items || hold; ++i) {
      while (host.control->IsPaused()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Checked after the pause loop, so a stop given while the question held the run ends it
      // without counting another item.
      if (host.control->IsStopRequested()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      host.progress->SetCounterLine(MakeCounterLine(i, i));
      // Keeps the bar within 0 to 99 however long a held run counts; item 137 shows 37.
      host.progress->SetActivityBar(i % 100);
    }
    // Reached after a stop as well, so a stopped run also leaves the overall bar at 100.
    host.progress->SetOverallBar(100);
    // The summary pointer is followed without a null check, so g_exportSummary must be set before
    // a run gets here.
    host.progress->ExportFinished(*g_exportSummary.load());
    // Marked before the message is posted, so the wizard finds the run finished when it handles
    // WM_WORK_FINISHED.
    host.control->MarkFinished();
    msg::Post(host.wizardWindow, msg::WM_WORK_FINISHED);
  }

  std::thread m_thread;
};

class ExportWizardWindow : public ::testing::Test {
 protected:
  // Without a lister the profile function stays empty. The wizard is placed at a fixed spot,
  // giving the tests of its growth a known start, and Settle lets the layout finish before
  // controls are measured.
  void Open(EXPORT_TYPE type, ProfileLister lister = {}) {
    ExportWizardParts parts;
    parts.listProfiles = std::move(lister);
    parts.startRun = run_.Starter();
    parts.openStatus = [this](wxWindow*, bool stopped, const ST_EXPORT_SUMMARY& summary) {
      statusOpened_.push_back(stopped);
      // The text is built inside the callback, while the summary reference is sure to be valid.
      statusTexts_.push_back(StatusLogText(BuildExportStatusLog(&summary, stopped)));
    };
    wizard_ = std::make_unique<CDlgExportMBOXItem>(nullptr, type, EmlFolderInfoList{}, nullptr, std::move(parts));
    wizard_->Move(100, 200);
    wizard_->Show();
    kit::testing::Settle();
  }
  // Clears hold first, or a run left by a failed test would never end. Destroy hands the window's
  // deletion to wxWidgets, so the unique_ptr releases it instead of deleting it a second time, and
  // Settle lets the pending deletion happen.
  ~ExportWizardWindow() override {
    run_.hold = false;
    if (wizard_) {
      RunLoopUntil([&] { return !wizard_->Controller().IsRunning(); });
      wizard_->Destroy();
      wizard_.release();
    }
    kit::testing::Settle();
  }

  wxButton* CancelButton() { return Find<wxButton>(wizard_.get(), wxID_CANCEL); }
  bool Idle() { return !wizard_->Controller().IsRunning(); }

  kit::UiScript script_;
  FakeRun run_;
  std::vector<bool> statusOpened_;
  std::vector<std::wstring> statusTexts_;  // the status log each window showed
  // Declared after run_ and script_, which the wizard's callbacks and message boxes use, so those
  // two are destroyed later.
  std::unique_ptr<CDlgExportMBOXItem> wizard_;
};

TEST_F(ExportWizardWindow, OpensWithItsTypeAndSwitchesPanels) {
  Open(EXPORT_TYPE_OFFICE365);
  auto* type = Find<wxChoice>(wizard_.get(), IDC_WIZARD_TYPE);
  EXPECT_EQ(wizard_->GetTitle(), L"Export in Office365");
  // The entries of the choice stand in the order of the EXPORT_TYPE values, which is why Choose
  // can be given a type as its index.
  EXPECT_EQ(type->GetSelection(), 3);
  EXPECT_EQ(type->GetCount(), 5u);
  EXPECT_TRUE(wizard_->Office365Panel().IsShown());
  EXPECT_FALSE(wizard_->PstPanel().IsShown());
  // There is no status to show before the first run.
  EXPECT_FALSE(Find<wxButton>(wizard_.get(), IDC_WIZARD_STATUS)->IsEnabled());

  Choose(type, EXPORT_TYPE_PST);
  EXPECT_EQ(wizard_->GetTitle(), L"Export in PST");
  EXPECT_TRUE(wizard_->PstPanel().IsShown());
  EXPECT_FALSE(wizard_->Office365Panel().IsShown());
}

TEST_F(ExportWizardWindow, PanelControlsFollowTheirBoxes) {
  std::vector<std::wstring> profiles = {L"Outlook", L"Work"};
  // profiles is captured by reference, so a later change to the list is what Refresh reads.
  Open(EXPORT_TYPE_PST, [&](std::wstring& defaultProfile, std::vector<std::wstring>& names) {
    defaultProfile = L"Work";
    names = profiles;
    return true;
  });
  wxWindow& pst = wizard_->PstPanel();
  EXPECT_FALSE(Find<wxTextCtrl>(&pst, IDC_TARGET_PST_PASSWORD)->IsEnabled());
  EXPECT_FALSE(Find<wxTextCtrl>(&pst, IDC_TARGET_SPLIT_SIZE)->IsEnabled());
  EXPECT_EQ(Find<wxTextCtrl>(&pst, IDC_TARGET_FILE_NAME)->GetValue(), L"Tovana_Mailvane");
  EXPECT_EQ(Find<wxTextCtrl>(&pst, IDC_TARGET_STORE_NAME)->GetValue(), L"Tovana");
  EXPECT_TRUE(Find<wxTextCtrl>(&pst, IDC_TARGET_PST_PASSWORD)->HasFlag(wxTE_PASSWORD));
  Toggle(&pst, IDC_TARGET_PASSWORD_ON);
  Toggle(&pst, IDC_TARGET_SPLIT_ON);
  EXPECT_TRUE(Find<wxTextCtrl>(&pst, IDC_TARGET_PST_PASSWORD)->IsEnabled());
  EXPECT_TRUE(Find<wxTextCtrl>(&pst, IDC_TARGET_SPLIT_SIZE)->IsEnabled());
  EXPECT_TRUE(Find<wxChoice>(&pst, IDC_TARGET_SIZE_UNIT)->IsEnabled());

  // This panel can be tested while the PST panel is the one shown, because the wizard holds all
  // its panels whichever type it opened with.
  wxWindow& exchange = wizard_->ExchangePanel();
  EXPECT_FALSE(Find<wxTextCtrl>(&exchange, IDC_TARGET_EXCHANGE_PASSWORD)->IsEnabled());
  Find<wxTextCtrl>(&exchange, IDC_TARGET_MAILBOX)->ChangeValue(L"john");
  // Checking the box changes the meaning of the field: the label becomes Email, the name typed
  // before is cleared and the password can be entered.
  Toggle(&exchange, IDC_TARGET_HOSTED);
  EXPECT_EQ(Find<wxStaticText>(&exchange, IDC_TARGET_MAILBOX_LABEL)->GetLabel(), L"Email");
  EXPECT_EQ(Find<wxTextCtrl>(&exchange, IDC_TARGET_MAILBOX)->GetValue(), L"");
  EXPECT_TRUE(Find<wxTextCtrl>(&exchange, IDC_TARGET_EXCHANGE_PASSWORD)->IsEnabled());

  auto* combo = Find<wxChoice>(&wizard_->ProfilePanel(), IDC_TARGET_USER);
  EXPECT_EQ(combo->GetStringSelection(), L"Work");
  profiles = {L"Zed", L"Work"};
  Click(&wizard_->ProfilePanel(), IDC_TARGET_REFRESH);
  EXPECT_EQ(combo->GetCount(), 2u);
  // After Refresh the first name is selected, although the lister still gives Work as the default.
  EXPECT_EQ(combo->GetStringSelection(), L"Zed");

  // The filter's boxes start off, their edits and combos disabled.
  wxWindow& filter = wizard_->FilterPanel();
  EXPECT_FALSE(Find<wxTextCtrl>(&filter, IDC_FILTER_SUBJECT)->IsEnabled());
  Toggle(&filter, IDC_FILTER_SUBJECT_ON);
  EXPECT_TRUE(Find<wxTextCtrl>(&filter, IDC_FILTER_SUBJECT)->IsEnabled());
  EXPECT_TRUE(Find<wxChoice>(&filter, IDC_FILTER_SUBJECT_MODE)->IsEnabled());
}

// Every label of a panel shows whole where it is drawn, whichever panel the
// wizard opened with: a control is as wide as its text needs, and ends inside
// the box and the panel that hold it.
TEST_F(ExportWizardWindow, EveryPanelShowsItsLabelsWhole) {
  // Five opening types by five shown types give 25 layouts, as a panel could be sized differently
  // when it was hidden at the start.
  const EXPORT_TYPE types[] = {EXPORT_TYPE_MSG, EXPORT_TYPE_PST, EXPORT_TYPE_EXCHANGE, EXPORT_TYPE_OFFICE365,
                               EXPORT_TYPE_PROFILE};
  for (EXPORT_TYPE opened : types) {
    Open(opened);
    for (EXPORT_TYPE shown : types) {
      wizard_->Controller().OnExportTypeChanged(shown);
      kit::testing::Settle();
      // Listed in the order of the EXPORT_TYPE values, since the type is the index below.
      wxWindow* const panels[] = {&wizard_->MsgPanel(), &wizard_->PstPanel(), &wizard_->ExchangePanel(),
                                  &wizard_->Office365Panel(), &wizard_->ProfilePanel()};
      wxWindow* panel = panels[shown];
      ASSERT_TRUE(panel->IsShown()) << shown;
      std::function<void(wxWindow*)> check = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
          // Goes down before the kind of control is tested, so labels inside boxes are reached
          // even though the boxes themselves are skipped.
          check(child);
          if (dynamic_cast<wxRadioButton*>(child) == nullptr && dynamic_cast<wxCheckBox*>(child) == nullptr &&
              dynamic_cast<wxStaticText*>(child) == nullptr) {
            continue;
          }
          const std::string what = "opened " + std::to_string(opened) + ", shown " + std::to_string(shown) + ": \"" +
                                   child->GetLabel().ToStdString() + "\"";
          EXPECT_GE(child->GetSize().x, child->GetBestSize().x) << what;
          // Climbs from the direct parent up to and including the panel. The label's position is
          // converted into each holder's own coordinates: one at x 20 and 90 wide needs a client
          // width of at least 110.
          for (wxWindow* holder = parent; holder != panel->GetParent(); holder = holder->GetParent()) {
            const wxPoint at = holder->ScreenToClient(child->GetScreenPosition());
            EXPECT_LE(at.x + child->GetSize().x, holder->GetClientSize().x) << what;
          }
        }
      };
      check(panel);
    }
    // The old window has to be given up here, or the next Open would make the unique_ptr delete a
    // window that Destroy already disposes of.
    wizard_->Destroy();
    wizard_.release();
    kit::testing::Settle();
  }
}

TEST_F(ExportWizardWindow, InvalidInputShowsTheMessageAndEnterStartsNothing) {
  Open(EXPORT_TYPE_PST);
  // The target folder is still empty, so the click ends in a message box and no run starts.
  Click(wizard_.get(), IDC_WIZARD_EXPORT);
  ASSERT_EQ(script_.Requests().size(), 1u);
  EXPECT_EQ(script_.Requests()[0].box.text, L"Please select the target folder to create a PST file.");
  EXPECT_EQ(script_.Requests()[0].box.caption, kit::kAppTitle);
  EXPECT_FALSE(wizard_->ProgressPanel().IsShown());

  // A valid panel, and Enter typed into its file-name edit.
  wizard_->PstPanel().ShowFields([] {
    PstTargetFields pst;
    pst.targetFolder = L"/tmp";
    return pst;
  }());
  auto* name = Find<wxTextCtrl>(&wizard_->PstPanel(), IDC_TARGET_FILE_NAME);
  name->SetFocus();
  kit::testing::Settle();
  int keysInEdit = 0;
  // Counts the keys that get as far as the edit. Zero shows that the wizard takes Enter before the
  // edit sees it.
  name->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& e) {
    ++keysInEdit;
    e.Skip();
  });

  // The key as the toolkit delivers it, and the edit's own activation.
  kit::testing::PressKey(*name, GDK_KEY_Return);
  kit::testing::PressKey(*name, GDK_KEY_KP_Enter);
  // GTK can activate an entry without a key event, so this route is tried apart from the two key
  // presses.
  g_signal_emit_by_name(name->GetHandle(), "activate");
  kit::testing::Settle();
  EXPECT_EQ(keysInEdit, 0) << "Enter stops at the wizard";
  EXPECT_EQ(run_.starts, 0);
  // Still the one message from the click above, so Enter did not even set off the input check.
  EXPECT_EQ(script_.Requests().size(), 1u);
}

TEST_F(ExportWizardWindow, EscapeClosesTheWizardOnlyFromItsOwnControls) {
  Open(EXPORT_TYPE_PST);
  // Open has already shown the window, and ShowModal further down has to show it itself.
  wizard_->Hide();
  // The subject edit is disabled until its box is checked, and a disabled edit cannot take the
  // focus.
  Toggle(&wizard_->FilterPanel(), IDC_FILTER_SUBJECT_ON);
  bool openAfterPanelEscape = false;
  auto* subject = Find<wxTextCtrl>(&wizard_->FilterPanel(), IDC_FILTER_SUBJECT);
  auto* type = Find<wxChoice>(wizard_.get(), IDC_WIZARD_TYPE);
  // Queued now because ShowModal blocks; the steps run inside its event loop. The locals captured
  // by reference live on until ShowModal returns.
  wxTheApp->CallAfter([&] {
    EXPECT_TRUE(Focus(subject));
    kit::testing::PressKey(*subject, GDK_KEY_Escape);
    kit::testing::Settle();
    openAfterPanelEscape = wizard_->IsModal();
    EXPECT_TRUE(Focus(type));
    kit::testing::PressKey(*type, GDK_KEY_Escape);
  });
  // Returns only when the dialog closes, which here takes the second Escape, sent to the type
  // choice. The first, sent to a panel's edit, must leave it open.
  EXPECT_EQ(wizard_->ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(openAfterPanelEscape);
}

TEST_F(ExportWizardWindow, ExportShowsProgressAndStopEndsTheRun) {
  Open(EXPORT_TYPE_PST);
  PstTargetFields pst;
  pst.targetFolder = L"/tmp";
  // Typed without setting the field for the Password box, so the options given to the run must
  // carry an empty password.
  pst.password = L" pw";
  wizard_->PstPanel().ShowFields(pst);
  const wxRect before = wizard_->GetRect();
  // Keeps the run from ending by itself, so the checks below see a running wizard whatever the
  // timing. It stays set, and both runs in this test can end only by a stop.
  run_.hold = true;
  Click(wizard_.get(), IDC_WIZARD_EXPORT);

  ASSERT_EQ(run_.starts, 1);
  EXPECT_EQ(run_.lastOptions.pst.password, L"") << "the Password box is not checked";
  EXPECT_TRUE(wizard_->ProgressPanel().IsShown());
  const wxRect grown = wizard_->GetRect();
  EXPECT_GT(grown.GetHeight(), before.GetHeight());
  // Measured from the top of the display the wizard is on, since a display need not begin at zero.
  EXPECT_LE(grown.GetTop() - wxDisplay(wizard_.get()).GetGeometry().GetTop(), kWizardTopLimit);
  EXPECT_EQ(CancelButton()->GetLabel(), L"Stop");
  EXPECT_FALSE(Find<wxButton>(wizard_.get(), IDC_WIZARD_EXPORT)->IsEnabled());
  EXPECT_FALSE(wizard_->PstPanel().IsEnabled());
  // Above 2 means that at least three items were counted, which proves that progress from the
  // thread reaches the panel.
  ASSERT_TRUE(RunLoopUntil([&] { return wizard_->ProgressPanel().GetActivityBar() > 2; }));
  EXPECT_EQ(wizard_->ProgressPanel().GetFolderLine(), L"EML Files Folder Name:\t/mail/a");
  // Only the beginning is compared, as the numbers depend on how far the thread has got.
  EXPECT_EQ(wizard_->ProgressPanel().GetCounterLine().rfind(L"Process ", 0), 0u);

  // No: the run goes on. Yes: it ends, and the status says it was stopped.
  script_.AnswerButton(kit::IDNO);
  Click(wizard_.get(), wxID_CANCEL);
  EXPECT_TRUE(wizard_->Controller().IsRunning());
  // No must put the state back to running, or Work would stay in its pause loop.
  EXPECT_EQ(wizard_->Controller().GetRunControl()->GetStopState(), STOP_STATE_RUN);
  script_.AnswerButton(kit::IDYES);
  Click(wizard_.get(), wxID_CANCEL);
  EXPECT_EQ(script_.Requests().back().box.text, kit::kStopQuestion);
  EXPECT_EQ(CancelButton()->GetLabel(), L"Cancel");
  // Between the Yes and the end of the thread the button is disabled, so the stop cannot be asked
  // for twice.
  EXPECT_FALSE(CancelButton()->IsEnabled());
  ASSERT_TRUE(RunLoopUntil([&] { return Idle(); }));
  EXPECT_EQ(statusOpened_, std::vector<bool>{true});
  EXPECT_TRUE(CancelButton()->IsEnabled());
  EXPECT_TRUE(Find<wxButton>(wizard_.get(), IDC_WIZARD_STATUS)->IsEnabled());
  EXPECT_EQ(wizard_->ProgressPanel().GetOverallBar(), 100);

  // A second run in the same wizard: no second growth, and Stop works again.
  Click(wizard_.get(), IDC_WIZARD_EXPORT);
  // The window already has room for the progress panel, so a second run must not make it taller
  // again.
  EXPECT_EQ(wizard_->GetRect().GetHeight(), grown.GetHeight());
  script_.AnswerButton(kit::IDYES);
  Click(wizard_.get(), wxID_CANCEL);
  ASSERT_TRUE(RunLoopUntil([&] { return Idle(); }));
  EXPECT_EQ(statusOpened_, (std::vector<bool>{true, true}));
}

TEST_F(ExportWizardWindow, StatusAfterAStartThatFailedTellsTheFailure) {
  Open(EXPORT_TYPE_PST);
  PstTargetFields pst;
  pst.targetFolder = L"/tmp";
  wizard_->PstPanel().ShowFields(pst);
  run_.items = 3;
  Click(wizard_.get(), IDC_WIZARD_EXPORT);
  // Waits for both, because the run being over does not by itself say that the status was opened.
  ASSERT_TRUE(RunLoopUntil([&] { return Idle() && statusOpened_.size() == 1; }));
  // rfind with position 0 matches only at the start of the text, so this checks the first words.
  EXPECT_EQ(statusTexts_[0].rfind(L"Process completed successfully.", 0), 0u);

  // The next start fails after a run that succeeded, so a summary left from that run would show up
  // as a false success.
  run_.refuse = true;
  Click(wizard_.get(), IDC_WIZARD_EXPORT);
  ASSERT_FALSE(script_.Requests().empty());
  EXPECT_EQ(script_.Requests().back().box.text, L"The export could not be started.");
  ASSERT_TRUE(Find<wxButton>(wizard_.get(), IDC_WIZARD_STATUS)->IsEnabled());
  Click(wizard_.get(), IDC_WIZARD_STATUS);
  // One text from the finished run and one from this click; the failed start opened no status of
  // its own.
  ASSERT_EQ(statusTexts_.size(), 2u);
  EXPECT_EQ(statusTexts_[1].find(L"Process completed successfully."), std::wstring::npos) << win::ToUtf8(statusTexts_[1]);
  EXPECT_EQ(statusTexts_[1].rfind(L"Export Process Failed", 0), 0u) << win::ToUtf8(statusTexts_[1]);
  EXPECT_NE(statusTexts_[1].find(L"The export could not be started."), std::wstring::npos);
}

TEST_F(ExportWizardWindow, ExportTypeIsHeldWhileARunIsGoing) {
  Open(EXPORT_TYPE_PST);
  PstTargetFields pst;
  pst.targetFolder = L"/tmp";
  wizard_->PstPanel().ShowFields(pst);
  auto* type = Find<wxChoice>(wizard_.get(), IDC_WIZARD_TYPE);
  EXPECT_TRUE(type->IsEnabled());
  run_.hold = true;
  Click(wizard_.get(), IDC_WIZARD_EXPORT);
  ASSERT_TRUE(wizard_->Controller().IsRunning());
  EXPECT_FALSE(type->IsEnabled());
  Choose(type, EXPORT_TYPE_MSG);  // a switch that still gets through changes nothing
  EXPECT_EQ(wizard_->GetTitle(), L"Export in PST");
  // Choose had already moved the selection to MSG, so the wizard must have set it back.
  EXPECT_EQ(type->GetSelection(), EXPORT_TYPE_PST);
  EXPECT_TRUE(wizard_->PstPanel().IsShown());
  EXPECT_EQ(wizard_->Controller().GetExportType(), EXPORT_TYPE_PST);

  run_.hold = false;
  // With hold off the run would still count up to 40; lowering the limit to 1 ends it at the next
  // check.
  run_.items = 1;
  ASSERT_TRUE(RunLoopUntil([&] { return Idle(); }));
  EXPECT_TRUE(type->IsEnabled());
  Choose(type, EXPORT_TYPE_MSG);
  EXPECT_EQ(wizard_->GetTitle(), L"Export in MSG");
}

TEST_F(ExportWizardWindow, RunEndingUnderTheStopQuestion) {
  Open(EXPORT_TYPE_PST);
  PstTargetFields pst;
  pst.targetFolder = L"/tmp";
  wizard_->PstPanel().ShowFields(pst);
  // At 10 milliseconds or more an item the run lasts at least 300, which leaves time to click Stop
  // before it ends.
  run_.items = 30;
  Click(wizard_.get(), IDC_WIZARD_EXPORT);
  ASSERT_TRUE(wizard_->Controller().IsRunning());

  // The box stays open while the run, no longer paused by it, ends; then Yes.
  script_.AnswerWith([&](const kit::UiRequest&) {
    // The open question has paused the run. Setting the state back lets Work leave its pause loop
    // and count to the end.
    wizard_->Controller().GetRunControl()->SetStopState(STOP_STATE_RUN);
    // Pumps events from inside the answer, so the end of the run is handled while the Stop click
    // is still waiting for its reply.
    EXPECT_TRUE(RunLoopUntil([&] { return Idle(); }));
    EXPECT_TRUE(statusOpened_.empty()) << "the status waits for the question";
    EXPECT_TRUE(CancelButton()->IsEnabled());
    kit::UiAnswer yes;
    yes.button = kit::IDYES;
    return yes;
  });
  Click(wizard_.get(), wxID_CANCEL);
  // The status opens once the question is answered and says not stopped: the run had completed, so
  // the late Yes changes nothing.
  EXPECT_EQ(statusOpened_, std::vector<bool>{false});
  EXPECT_FALSE(wizard_->Controller().IsStopped());
  // With no run left to wait for, a button disabled by the Yes would never be enabled again.
  EXPECT_TRUE(CancelButton()->IsEnabled());
  EXPECT_EQ(CancelButton()->GetLabel(), L"Cancel");
}

TEST_F(ExportWizardWindow, RunThreadsReachTheProgressPanelOnlyWhileItIsThere) {
  Open(EXPORT_TYPE_PST);
  CDlgExportProgress& panel = wizard_->ProgressPanel();
  // Shared, so each thread holds the link alive by its own copy.
  auto link = std::make_shared<CExportProgressLink>(&panel, nullptr);
  std::thread([link] {
    link->ShowNetworkNotice(L"The mail store does not answer; trying again...");
    link->SetCounterLine(MakeCounterLine(5, 7));
    link->SetOverallBar(50);
  }).join();
  // The bar is the last thing the thread sets, so its value is waited for before the other two are
  // read.
  ASSERT_TRUE(RunLoopUntil([&] { return panel.GetOverallBar() == 50; }));
  EXPECT_EQ(panel.GetCounterLine(), L"Process 5 of 7 Item");
  EXPECT_EQ(panel.GetNetworkNotice(), L"The mail store does not answer; trying again...");

  // Cuts the link from the panel while threads may still hold it. Calls after this must leave the
  // panel alone.
  link->Detach();
  std::thread([link] {
    link->ClearNetworkNotice();
    link->SetOverallBar(100);
  }).join();
  // Gives an update that slipped through the chance to arrive; without it the check below could
  // pass too early.
  kit::testing::Settle();
  EXPECT_EQ(panel.GetOverallBar(), 50);
}

}  // namespace
