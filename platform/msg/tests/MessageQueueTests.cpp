/*
 * Tests the message queue with targets, each owned by the thread that creates it. The handler runs
 * on that thread while it runs a modal loop, pumps messages or waits in a Send of its own. Post
 * only queues a message, while a Send from another thread blocks until the handler has answered or
 * the target is gone. Worker threads play the other side of an exchange, events fix the order
 * where it matters, and long finite waits turn some deadlocks into plain failures.
 */
#include "msg/MessageQueue.h"
#include "msg/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace msg {
namespace {

constexpr UINT kPing = WM_USER + 1;
// The queue gives this number no meaning of its own; handlers that want to stop turn it into
// EndModal.
constexpr UINT kQuit = WM_USER + 2;

// A thread that owns one target and serves it in a modal loop until kQuit.
class ServingThread {
public:
    // Returns only after the thread has created its target, so Handle() can be used at once. The
    // target is created inside the thread because RunModal refuses a target that belongs to
    // another thread.
    explicit ServingThread(MessageHandler handler)
        : thread_([this, handler = std::move(handler)]() mutable {
              handle_ = CreateTarget([this, handler](UINT message, WPARAM w, LPARAM l) -> LRESULT {
                  if (message == kQuit) {
                      // Messages are handled inside RunModal, so handle_ is already stored here.
                      // The posted w becomes the loop's result and then the thread's exit code.
                      EndModal(handle_, static_cast<LRESULT>(w));
                      return 0;
                  }
                  return handler(message, w, l);
              });
              // Set after handle_ is stored: the constructor's wait for this event is what lets
              // other threads read the plain handle_.
              ready_.Set();
              LRESULT result = RunModal(handle_);
              DestroyTarget(handle_);
              return static_cast<std::uint32_t>(result);
          })
    {
        ready_.Wait();
    }
    ~ServingThread()
    {
        // Ends the loop before the members go away. If a test has already destroyed the target,
        // this post fails, but RunModal has then ended by itself with -1.
        Post(handle_, kQuit);
        thread_.Wait();
    }
    HWND Handle() const { return handle_; }

private:
    Event ready_{Event::Mode::ManualReset};
    HWND handle_ = 0;
    // Declared last: the thread starts during construction and uses ready_ and handle_, which must
    // be initialised before it.
    WorkerThread thread_;
};

TEST(MessageQueue, HandlesAreDistinctAndGoneAfterDestroy)
{
    HWND a = CreateTarget([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    HWND b = CreateTarget([](UINT, WPARAM, LPARAM) -> LRESULT { return 2; });
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsTarget(a));
    EXPECT_TRUE(DestroyTarget(a));
    EXPECT_FALSE(IsTarget(a));
    EXPECT_FALSE(DestroyTarget(a));

    // Starts non-zero, so the first check for 0 shows that a failed Send clears the result.
    LRESULT result = 99;
    for (HWND gone : {a, HWND{0}}) {
        EXPECT_FALSE(Post(gone, kPing));
        EXPECT_FALSE(Send(gone, kPing, 0, 0, &result));
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(EndModal(gone, 1));
        EXPECT_EQ(RunModal(gone), -1);
    }
    EXPECT_TRUE(Send(b, kPing, 0, 0, &result));  // same thread: called directly
    EXPECT_EQ(result, 2);
    DestroyTarget(b);
}

TEST(MessageQueue, PostsArriveInOrderAndModalEndsWithItsResult)
{
    constexpr int kCount = 2000;
    std::vector<WPARAM> seen;
    // The handler captures this by reference, because the handle is known only once CreateTarget
    // has returned.
    HWND target = 0;
    target = CreateTarget([&](UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == kQuit)
            EndModal(target, l);
        else
            seen.push_back(w);
        return 0;
    });
    WorkerThread poster([&] {
        for (int i = 0; i < kCount; ++i)
            Post(target, kPing, static_cast<WPARAM>(i));
        // Queued behind all the pings, so the loop ends after the last of them; 42 travels in l
        // and comes back from RunModal.
        Post(target, kQuit, 0, 42);
        return 0u;
    });
    EXPECT_EQ(RunModal(target), 42);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)], static_cast<WPARAM>(i));
    DestroyTarget(target);
}

TEST(MessageQueue, EndModalFromAnotherThreadOrBeforeTheLoop)
{
    HWND target = CreateTarget([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    // The request may come before or after the loop starts; RunModal answers 5 in both cases.
    WorkerThread ender([&] { EndModal(target, 5); return 0u; });
    EXPECT_EQ(RunModal(target), 5);

    // No loop is running yet: the result is kept for the next RunModal.
    EndModal(target, 6);
    EXPECT_EQ(RunModal(target), 6);

    // Destroying the target ends its loop.
    WorkerThread destroyer([&] { DestroyTarget(target); return 0u; });
    EXPECT_EQ(RunModal(target), -1);
    // The thread reads target by reference, so it has to finish before target is assigned again.
    destroyer.Wait();
    target = CreateTarget([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });

    // A loop on another thread's target is refused.
    WorkerThread other([&] { return static_cast<std::uint32_t>(RunModal(target)); });
    other.Wait();
    EXPECT_EQ(other.ExitCode(), static_cast<std::uint32_t>(-1));
    DestroyTarget(target);
}

// Each thread sends while the other sends to it, so both can finish only if a thread waiting in
// Send still answers calls to its own target.
TEST(MessageQueue, TwoThreadsSendingToEachOtherBothFinish)
{
    constexpr int kRounds = 300;
    std::atomic<HWND> handles[2]{};
    Event ready[2]{Event(Event::Mode::ManualReset), Event(Event::Mode::ManualReset)};
    std::atomic<int> good[2]{};
    auto body = [&](int self) {
        handles[self] = CreateTarget([self](UINT, WPARAM w, LPARAM) -> LRESULT {
            return static_cast<LRESULT>(w) * 10 + self;
        });
        ready[self].Set();
        // The other side's handle is read below, so it must have been stored first.
        ready[1 - self].Wait();
        for (int i = 0; i < kRounds; ++i) {
            LRESULT result = 0;
            // When thread 0 sends 7, thread 1 answers 7 * 10 + 1 = 71, so the result also shows
            // which side handled it.
            if (Send(handles[1 - self], kPing, static_cast<WPARAM>(i), 0, &result) && result == i * 10 + (1 - self))
                ++good[self];
        }
        // Keep answering until the other side is done too.
        Post(handles[self], kQuit);
        // The other side's count grows only when this thread answers. Leaving early would end the
        // thread, and with it the target, and fail the sends still to come.
        while (good[1 - self] < kRounds)
            PumpMessages();
        return 0u;
    };
    WorkerThread a([&] { return body(0); });
    WorkerThread b([&] { return body(1); });
    std::vector<Event*> finished{&a.Finished(), &b.Finished()};
    ASSERT_TRUE(WaitForAll(finished, 60000)) << "the two senders deadlocked";
    EXPECT_EQ(good[0], kRounds);
    EXPECT_EQ(good[1], kRounds);
}

TEST(MessageQueue, SendIsAnsweredWhileTheSenderWaits)
{
    // A sends to B; B's handler sends back to A while A still waits.
    HWND a = CreateTarget([](UINT, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w) + 1; });
    ServingThread b([a](UINT, WPARAM w, LPARAM) -> LRESULT {
        LRESULT inner = 0;
        // The owner of a is the test thread, blocked in its own Send to b. With w = 20 it answers
        // 21, and 21 * 2 gives the expected 42.
        Send(a, kPing, w, 0, &inner);
        return inner * 2;
    });
    LRESULT result = 0;
    EXPECT_TRUE(Send(b.Handle(), kPing, 20, 0, &result));
    EXPECT_EQ(result, 42);
    DestroyTarget(a);
}

TEST(MessageQueue, HandlerExceptionFailsOnlyThatSend)
{
    ServingThread target([](UINT, WPARAM w, LPARAM) -> LRESULT {
        if (w == 0)
            throw std::runtime_error("handler failure");
        return static_cast<LRESULT>(w);
    });
    LRESULT result = 9;
    EXPECT_FALSE(Send(target.Handle(), kPing, 0, 0, &result));
    EXPECT_EQ(result, 0);
    // The loop has survived the exception, so the next send is answered as usual.
    EXPECT_TRUE(Send(target.Handle(), kPing, 4, 0, &result));
    EXPECT_EQ(result, 4);
}

TEST(MessageQueue, SendFailsWhenTargetIsDestroyedWhileTheSenderWaits)
{
    Event busy(Event::Mode::ManualReset), release(Event::Mode::ManualReset);
    ServingThread target([&](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == kPing + 100) {  // keeps the target's thread away from its queue
            busy.Set();
            release.Wait();
        }
        return 1;
    });
    // Posted, not sent: a Send would hold up the test thread until release is set.
    Post(target.Handle(), kPing + 100);
    busy.Wait();

    // Starts true, so that only a Send that returned false can clear it.
    std::atomic<bool> answered{true};
    WorkerThread sender([&] {
        answered = Send(target.Handle(), kPing, 0, 0);
        return 0u;
    });
    EXPECT_FALSE(sender.Wait(50));  // the send is queued and waits
    EXPECT_TRUE(DestroyTarget(target.Handle()));
    EXPECT_TRUE(sender.Wait(60000));
    EXPECT_FALSE(answered);
    // The handler still blocks on release; without this the ServingThread destructor would wait
    // for ever.
    release.Set();
}

TEST(MessageQueue, SendFailsWhenTheTargetThreadEnds)
{
    Event created(Event::Mode::ManualReset), leave(Event::Mode::ManualReset);
    std::atomic<HWND> handle{0};
    WorkerThread owner([&] {
        handle = CreateTarget([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
        created.Set();
        // Waiting on an Event does not serve the thread's queue, so the send stays unanswered
        // until the thread ends.
        leave.Wait();
        return 0u;
    });
    created.Wait();
    std::atomic<bool> answered{true};
    WorkerThread sender([&] {
        answered = Send(handle, kPing, 0, 0);
        return 0u;
    });
    EXPECT_FALSE(sender.Wait(50));
    leave.Set();
    EXPECT_TRUE(sender.Wait(60000));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(IsTarget(handle));
    EXPECT_FALSE(Post(handle, kPing));
}

TEST(MessageQueue, ThirtySendersToOneModalLoopLoseNothing)
{
    constexpr int kThreads = 30;
    constexpr int kEach = 200;
    // Plain variables are enough for sum and count: the handler changes them on this thread,
    // inside RunModal.
    long long sum = 0;
    int count = 0;
    HWND target = 0;
    target = CreateTarget([&](UINT message, WPARAM w, LPARAM) -> LRESULT {
        if (message == kQuit) {
            EndModal(target, count);
            return 0;
        }
        ++count;
        sum += static_cast<long long>(w);
        return static_cast<LRESULT>(w) + 1;
    });

    std::atomic<int> wrongAnswers{0};
    std::vector<std::unique_ptr<WorkerThread>> senders;
    std::vector<Event*> finished;
    for (int t = 0; t < kThreads; ++t) {
        senders.push_back(std::make_unique<WorkerThread>([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives each message its own value from 0 to 5999; the last thread ends at 29 *
                // 200 + 199 = 5999.
                WPARAM value = static_cast<WPARAM>(t * kEach + i);
                LRESULT result = 0;
                if (!Send(target, WM_EML_ITEM, value, 0, &result) || result != static_cast<LRESULT>(value) + 1)
                    ++wrongAnswers;
            }
            return 0u;
        }));
        // The thread object is on the heap, so the pointer stays valid when the vector of senders
        // grows.
        finished.push_back(&senders.back()->Finished());
    }
    WorkerThread closer([&] {
        // Quit may be posted only when all the senders have their answers; if the loop ended
        // sooner, the remaining sends would have nobody to serve them.
        WaitForAll(finished, kInfinite);
        Post(target, kQuit);
        return 0u;
    });

    EXPECT_EQ(RunModal(target), kThreads * kEach);
    const long long n = kThreads * kEach;
    // The values 0 to 5999 add up to 6000 * 5999 / 2 = 17997000. Together with the count this
    // shows that no message was lost or handled twice.
    EXPECT_EQ(sum, n * (n - 1) / 2);
    EXPECT_EQ(wrongAnswers, 0);
    DestroyTarget(target);
}

TEST(MessageQueue, PumpMessagesEmptiesTheQueueWithoutBlocking)
{
    PumpMessages();  // nothing queued: returns at once

    std::vector<WPARAM> seen;
    HWND target = 0;
    target = CreateTarget([&](UINT, WPARAM w, LPARAM) -> LRESULT {
        seen.push_back(w);
        if (w == 1)
            Post(target, kPing, 3);  // queued while pumping: handled by the same pump
        if (w == 2)
            throw std::runtime_error("handler failure");
        return 0;
    });
    Post(target, kPing, 1);
    Post(target, kPing, 2);
    PumpMessages();
    // 3 was queued while 1 was being handled, behind the waiting 2, and the exception thrown for 2
    // did not stop the pump.
    EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3}));
    PumpMessages();
    EXPECT_EQ(seen.size(), 3u);
    DestroyTarget(target);
}

TEST(MessageQueue, ExternalLoopIsAskedOnceAndDrainsWithPumpMessages)
{
    // Stands in for the wx loop: a thread that pumps whenever it is asked.
    std::atomic<int> requests{0};
    Event asked(Event::Mode::AutoReset), stop(Event::Mode::ManualReset);
    std::atomic<HWND> handle{0};
    std::atomic<int> handled{0};
    Event ready(Event::Mode::ManualReset), postsDone(Event::Mode::ManualReset);
    WorkerThread ui([&] {
        ServeByExternalLoop([&] {
            ++requests;
            asked.Set();
        });
        handle = CreateTarget([&](UINT, WPARAM w, LPARAM) -> LRESULT {
            ++handled;
            if (w == 2)
                postsDone.Set();
            return static_cast<LRESULT>(w) * 2;
        });
        ready.Set();
        // WaitForAny answers the lowest signalled index, so stop at 0 ends the loop even when
        // asked is set too.
        std::vector<Event*> events{&stop, &asked};
        while (WaitForAny(events, kInfinite) == 1)
            PumpMessages();
        return 0u;
    });
    ready.Wait();

    Post(handle, kPing, 1);
    Post(handle, kPing, 2);
    LRESULT result = 0;
    EXPECT_TRUE(Send(handle, kPing, 21, 0, &result));
    EXPECT_EQ(result, 42);
    // The send may be answered ahead of the posts, so the total is read only after the last post
    // has been handled.
    EXPECT_TRUE(postsDone.Wait(60000));
    EXPECT_EQ(handled, 3);
    EXPECT_GE(requests, 1);
    stop.Set();
    ui.Wait();
}

TEST(MessageQueue, ExternalLoopRequestsAreCoalescedUntilItPumps)
{
    int requests = 0;
    int handled = 0;
    ServeByExternalLoop([&] { ++requests; });
    HWND target = CreateTarget([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
    for (int i = 0; i < 3; ++i)
        Post(target, kPing);
    // Three posts without a pump in between ask once; pumping makes the next post ask again.
    EXPECT_EQ(requests, 1);
    PumpMessages();
    EXPECT_EQ(handled, 3);
    Post(target, kPing);
    EXPECT_EQ(requests, 2);
    // Takes away the callback, which refers to a local; the pump below then clears the last post
    // before the target goes.
    ServeByExternalLoop(nullptr);
    PumpMessages();
    DestroyTarget(target);
}

}  // namespace
}  // namespace msg
