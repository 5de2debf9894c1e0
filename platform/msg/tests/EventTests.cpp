/*
 * Checks the Event object, the waits on several events and CEventLock by what a waiting caller
 * observes. Many checks wait with a zero time-out, which asks for the state without blocking; on
 * an auto-reset event such a question also takes the signal, so the order of the checks matters.
 * The lock tests use real threads, with events or joins to fix the order where an outcome depends
 * on it.
 */
#include "msg/Event.h"
#include "msg/EventLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace msg {
namespace {

TEST(Event, AutoResetWaitTakesTheSignalManualKeepsIt)
{
    struct Case {
        Event::Mode mode;
        bool setAfterWait;
    };
    for (Case c : {Case{Event::Mode::AutoReset, false}, Case{Event::Mode::ManualReset, true}}) {
        Event event(c.mode, true);
        EXPECT_TRUE(event.Wait(0));
        // The first wait took the auto-reset signal, so this one fails in that mode; a
        // manual-reset event stays set until Reset.
        EXPECT_EQ(event.Wait(0), c.setAfterWait);
        event.Reset();
        EXPECT_FALSE(event.Wait(0));
    }
}

TEST(Event, WaitIsWokenBySetOnAnotherThread)
{
    Event event(Event::Mode::AutoReset);
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait());
    setter.join();
}

TEST(Event, WaitForAnyAnswersFirstSignalledIndexOrTimeout)
{
    Event a(Event::Mode::AutoReset), b(Event::Mode::AutoReset), c(Event::Mode::ManualReset);
    std::vector<Event*> events{&a, &b, &c};
    EXPECT_EQ(WaitForAny(events, 10), kWaitTimeout);

    b.Set();
    c.Set();
    EXPECT_EQ(WaitForAny(events, 0), 1);
    EXPECT_EQ(WaitForAny(events, 0), 2);  // b's signal was taken, c stays set
    EXPECT_EQ(WaitForAny(events, 0), 2);
    EXPECT_EQ(WaitForAny({}, 0), kWaitTimeout);
}

TEST(Event, WaitForAllTakesAllTogetherOrNothing)
{
    Event a(Event::Mode::AutoReset, true), b(Event::Mode::AutoReset), m(Event::Mode::ManualReset, true);
    std::vector<Event*> events{&a, &b, &m};
    EXPECT_FALSE(WaitForAll(events, 10));
    EXPECT_TRUE(a.Wait(0)) << "a time-out must leave the signalled events alone";
    // The check above took a's signal, so it is set again for the wait that must succeed.
    a.Set();

    std::thread setter([&] { b.Set(); });
    EXPECT_TRUE(WaitForAll(events, kInfinite));
    setter.join();
    EXPECT_FALSE(a.Wait(0));
    EXPECT_FALSE(b.Wait(0));
    EXPECT_TRUE(m.Wait(0));
}

TEST(EventLock, ExcludesOtherHoldersAcrossThreads)
{
    CEventLock lock;
    int counter = 0;  // plain on purpose: the lock alone must protect it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8000);
}

TEST(EventLock, DestructionWaitsForTheHolder)
{
    std::atomic<bool> released{false};
    Event held(Event::Mode::ManualReset);
    std::thread holder;
    {
        CEventLock lock;
        holder = std::thread([&] {
            lock.lock();
            held.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Set before the unlock, so a destructor that waits for the unlock returns with it
            // true.
            released = true;
            lock.unlock();
        });
        // The holder must own the lock before the scope ends; otherwise the destructor could find
        // it free and the test would prove nothing.
        held.Wait();
    }
    EXPECT_TRUE(released);
    holder.join();
}

}  // namespace
}  // namespace msg
