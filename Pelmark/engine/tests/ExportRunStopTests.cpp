// Stop and pause of a run, as the wizard writes them at awkward moments.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ExportRunFixture.h"
#include "win/Text.h"

namespace {

// The length is checked first: with a shorter text the subtraction would wrap around to a huge
// start position, and compare would throw instead of giving false.
bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// With four mails in each folder, item 6 is the second of folder 2. The item being handled when
// the stop is written is still finished, so 4 + 2 items are expected in the target, in the
// exported count and in the processed count.
TEST_F(ExportRunTest, StopDuringTheSecondFolderExportsNothingOfTheThird) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(4);
  // The wizard's stop arrives while the second item of folder 2 is handled.
  m_progress->onItem = [this](int item) {
    if (item == 6) m_control->SetStopState(STOP_STATE_STOP);
  };
  ASSERT_TRUE(Run(Options(EXPORT_TYPE_PST, corpus)));

  const auto reports = m_summary.GetReports();
  ASSERT_EQ(reports.size(), 2u) << "the third folder is never begun";
  EXPECT_EQ(reports[0].exportedFiles.size(), 4u);
  EXPECT_EQ(reports[1].exportedFiles.size(), 2u) << "the scanner stops listing the folder";
  const StoredFolders stored = ReadPst(PstFiles(TargetFolder()).at(0));
  EXPECT_EQ(CountItems(stored), 6u);
  // An empty path means no such folder was found, so the third folder is not even created in the
  // target.
  EXPECT_EQ(FindStoredFolder(stored, corpus[2].hierarchy), L"");
  EXPECT_EQ(m_summary.GetExported(), 6);
  EXPECT_EQ(m_summary.GetProcessed(), 6);
}

TEST_F(ExportRunTest, AStopWrittenAsAFolderStartsIsNeverLost) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(2);
  // The stop question was answered between the pause wait and the re-arm of
  // folder 2: the moment its folder line is shown.
  m_progress->onFolder = [this, &corpus](const std::wstring& line) {
    // Only the end of the line is compared, so whatever text stands before the path does not
    // matter.
    if (EndsWith(line, corpus[1].path)) m_control->SetStopState(STOP_STATE_STOP);
  };
  ASSERT_TRUE(Run(Options(EXPORT_TYPE_PST, corpus)));
  const auto reports = m_summary.GetReports();
  ASSERT_EQ(reports.size(), 2u);
  // The second folder has its report already, but none of its items is begun; the two exported
  // items are those of the first folder.
  EXPECT_EQ(reports[1].items, 0);
  EXPECT_EQ(m_summary.GetExported(), 2);
}

TEST_F(ExportRunTest, APauseHoldsTheNextItemUntilResumed) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(3);
  m_progress->onItem = [this](int item) {
    if (item == 2) m_control->SetStopState(STOP_STATE_PAUSED);
  };
  // The run is started directly here, because Run returns only at the end and the test has to look
  // at the run while it is paused.
  ExportRunHost host;
  host.control = m_control;
  host.progress = m_progress;
  host.wizardWindow = m_wizard;
  m_summary.Reset();
  ASSERT_TRUE(StartExportRun(Options(EXPORT_TYPE_PST, corpus), host));
  // Waits up to 500 x 10 ms for the second item. The 600 ms after it give a run that ignores the
  // pause time to show a third one.
  for (int i = 0; i < 500 && m_progress->ItemCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(m_progress->ItemCount(), 2) << "nothing moves while paused";
  EXPECT_TRUE(m_control->IsRunning());
  m_control->SetStopState(STOP_STATE_RUN);
  ASSERT_TRUE(m_control->WaitFinished(60000));
  EXPECT_EQ(m_summary.GetExported(), 9);
  EXPECT_EQ(m_progress->ItemCount(), 9);
}
