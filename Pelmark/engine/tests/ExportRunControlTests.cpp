// The run-control object: what the sinks see as the wizard and the run write.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/ExportRunApi.h"

TEST(ExportRunControl, SinksFollowTheUserAndAFolderAbortUntilTheNextFolder) {
  ExportRunControl control;
  std::atomic<int> word{-1};
  control.SetStopState(STOP_STATE_PAUSED);
  const int key = control.AttachSink([&](STOP_STATE s) { word = s; });
  EXPECT_EQ(word, STOP_STATE_PAUSED) << "a new sink gets the current state";

  // A stop written while the stop question is open survives the next re-arm.
  control.SetStopState(STOP_STATE_STOP);
  control.Rearm();
  EXPECT_EQ(word, STOP_STATE_STOP);
  EXPECT_TRUE(control.IsStopRequested());

  // The run's own abort is not the user's: "No" to the question does not
  // restart an aborted folder, the next folder start does.
  control.SetStopState(STOP_STATE_RUN);
  control.AbortFolderAndSinks();
  EXPECT_EQ(word, STOP_STATE_STOP);
  EXPECT_TRUE(control.ShouldGiveUp());
  EXPECT_FALSE(control.IsStopRequested());
  control.SetStopState(STOP_STATE_PAUSED);
  control.SetStopState(STOP_STATE_RUN);
  EXPECT_EQ(word, STOP_STATE_STOP);
  control.Rearm();
  EXPECT_EQ(word, STOP_STATE_RUN);
  EXPECT_FALSE(control.ShouldGiveUp());

  control.DetachSink(key);
  control.SetStopState(STOP_STATE_STOP);
  EXPECT_EQ(word, STOP_STATE_RUN) << "a detached sink is never called again";
}

TEST(ExportRunControl, ARunWithoutControlIsRefusedAndAnEmptyRunEndsAtOnce) {
  ExportRunHost host;
  EXPECT_FALSE(StartExportRun(ExportRunOptions{}, host));

  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  host.control = std::make_shared<ExportRunControl>();
  ASSERT_TRUE(StartExportRun(ExportRunOptions{}, host));
  EXPECT_TRUE(host.control->WaitFinished(10000));
  EXPECT_FALSE(host.control->IsRunning());
  EXPECT_TRUE(summary.GetReports().empty());
  g_exportSummary = nullptr;
}
