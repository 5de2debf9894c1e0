/*
 * Checks how a WorkerThread starts, ends and reports its outcome: suspended starts, exit codes,
 * exceptions, waits on several threads through their finished events, and detached threads. Where
 * a body must not have run yet, a short wait that times out stands as the evidence.
 */
#include "msg/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace msg {
namespace {

TEST(WorkerThread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    WorkerThread thread([&] { ran = true; return 7u; }, WorkerThread::Start::Suspended);
    EXPECT_FALSE(thread.Wait(20));
    EXPECT_FALSE(ran);
    thread.Resume();
    EXPECT_TRUE(thread.Wait());
    EXPECT_TRUE(ran);
    EXPECT_EQ(thread.ExitCode(), 7u);
}

TEST(WorkerThread, NeverResumedThreadEndsWithoutRunning)
{
    std::atomic<bool> ran{false};
    {
        // The destructor has to let a thread that is still suspended end without reaching its
        // body.
        WorkerThread thread([&] { ran = true; return 0u; }, WorkerThread::Start::Suspended);
    }
    EXPECT_FALSE(ran);
}

TEST(WorkerThread, ExceptionStaysInsideTheThread)
{
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    WorkerThread thread([]() -> std::uint32_t { throw std::runtime_error("boom"); });
    EXPECT_TRUE(thread.Wait());
    EXPECT_EQ(thread.ExitCode(), WorkerThread::kExitCodeFailed);
}

TEST(WorkerThread, FinishedEventsServeInMultipleWaits)
{
    // Manual reset, so that one Set releases all five threads.
    Event go(Event::Mode::ManualReset);
    std::vector<std::unique_ptr<WorkerThread>> threads;
    std::vector<Event*> finished;
    for (int i = 0; i < 5; ++i) {
        threads.push_back(std::make_unique<WorkerThread>([&go, i] {
            go.Wait();
            return static_cast<std::uint32_t>(i);
        }));
        finished.push_back(&threads.back()->Finished());
    }
    EXPECT_EQ(WaitForAny(finished, 10), kWaitTimeout);
    go.Set();
    EXPECT_TRUE(WaitForAll(finished, kInfinite));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(threads[static_cast<size_t>(i)]->ExitCode(), static_cast<std::uint32_t>(i));
}

TEST(WorkerThread, DetachedThreadRunsOnAfterItsObjectIsGone)
{
    Event done(Event::Mode::AutoReset);
    WorkerThread::StartDetached([&] { done.Set(); return 0u; });
    // No thread object is left to wait on, so the event is the only proof that the body ran.
    EXPECT_TRUE(done.Wait(10000));
}

}  // namespace
}  // namespace msg
