/*
 * Runs a procedure on its own thread, with a suspended start, a join or detach at the end, and an
 * event that reports completion. The object and ThreadMain share one State, so either may go
 * first. The thread waits until it is marked running or cancelled, runs the procedure only in the
 * first case, then closes its message queue and signals finished.
 */
#include "msg/WorkerThread.h"

#include "msg/MessageQueue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace msg {

struct WorkerThread::State {
    std::mutex mutex;
    std::condition_variable resumed;
    bool running = false;     // guarded by mutex
    bool cancelled = false;   // guarded by mutex
    Event finished{Event::Mode::ManualReset};
    std::atomic<std::uint32_t> exitCode{0};
    std::thread thread;
};

namespace {

void ThreadMain(std::shared_ptr<WorkerThread::State> state, WorkerThread::Proc proc)
{
    bool run;
    {
        std::unique_lock lock(state->mutex);
        state->resumed.wait(lock, [&] { return state->running || state->cancelled; });
        run = state->running;
    }
    if (run) {
        std::uint32_t code;
        try {
            code = proc();
        } catch (...) {
            code = WorkerThread::kExitCodeFailed;
        }
        // Stored before finished is set, so whoever waits for the event reads the final code. A
        // cancelled thread leaves it at 0.
        state->exitCode = code;
    }
    // Close the queue before anyone learns that the thread ended, so a send
    // to one of its targets fails instead of waiting for a thread that is gone.
    CloseThreadQueue();
    state->finished.Set();
}

}  // namespace

namespace {
// Starts still allowed before refusals begin; negative for no refusals.
std::atomic<int> g_startsAllowed{-1};

void CheckStartAllowed()
{
    int allowed = g_startsAllowed.load();
    while (allowed >= 0) {
        if (allowed == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "the thread could not be started");
        // A failed exchange reloads allowed and the loop tests it again. With 1 left and two
        // threads racing, one takes it to 0 and the other then throws.
        if (g_startsAllowed.compare_exchange_weak(allowed, allowed - 1))
            return;
    }
}
}  // namespace

void testing::RefuseThreadStartsAfter(int allowed)
{
    g_startsAllowed.store(allowed < 0 ? -1 : allowed);
}

WorkerThread::WorkerThread(Proc proc, Start start) : state_(std::make_shared<State>())
{
    CheckStartAllowed();
    state_->running = (start == Start::Running);
    state_->thread = std::thread(ThreadMain, state_, std::move(proc));
}

WorkerThread::~WorkerThread()
{
    if (detached_)
        return;
    {
        std::lock_guard lock(state_->mutex);
        // Only a thread still suspended is cancelled; a running procedure is not interrupted, and
        // the join below waits as long as it takes.
        if (!state_->running)
            state_->cancelled = true;
    }
    state_->resumed.notify_all();
    // A thread cannot join itself. After the detach, ThreadMain's own reference keeps State valid
    // until it returns.
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();  // the procedure deletes its own object
    else
        state_->thread.join();
}

void WorkerThread::Resume()
{
    {
        std::lock_guard lock(state_->mutex);
        // Once cancelled, the thread may already be ending unrun, so running must not be set any
        // more.
        if (state_->cancelled)
            return;
        state_->running = true;
    }
    state_->resumed.notify_all();
}

bool WorkerThread::Wait(std::uint32_t timeoutMs)
{
    return state_->finished.Wait(timeoutMs);
}

Event& WorkerThread::Finished()
{
    return state_->finished;
}

std::uint32_t WorkerThread::ExitCode() const
{
    return state_->exitCode;
}

void WorkerThread::Detach()
{
    if (detached_)
        return;
    detached_ = true;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running)
            state_->cancelled = true;
    }
    state_->resumed.notify_all();
    state_->thread.detach();
}

void WorkerThread::StartDetached(Proc proc)
{
    WorkerThread thread(std::move(proc));
    // Sets detached_, so the local object's destructor returns without joining.
    thread.Detach();
}

}  // namespace msg
