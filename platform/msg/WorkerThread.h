#pragma once
// Worker threads: started at once or suspended until Resume, with a
// finished event that can be waited on alone or among other events.
#include "msg/Event.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace msg {

class WorkerThread {
public:
    // The thread procedure; its answer is the thread's exit code.
    using Proc = std::function<std::uint32_t()>;
    enum class Start { Running, Suspended };

    // Exit code of a procedure that ended by an exception (which is dropped
    // there: no exception leaves a thread).
    static constexpr std::uint32_t kExitCodeFailed = 0xFFFFFFFFu;

    explicit WorkerThread(Proc proc, Start start = Start::Running);
    // Joins a running thread (unless detached or called on the thread
    // itself); a thread that was never resumed ends without running its
    // procedure.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Lets a suspended thread run; does nothing when it already runs.
    void Resume();
    // True when the procedure has returned within the time-out.
    bool Wait(std::uint32_t timeoutMs = kInfinite);
    // Manual-reset event, signalled once the procedure has returned and the
    // thread's message queue is closed.
    Event& Finished();
    // The procedure's answer; 0 until it has returned.
    std::uint32_t ExitCode() const;
    // Lets the thread run on its own: the object may go at once and the
    // thread cleans up after itself. A thread never resumed ends unrun.
    void Detach();

    // Starts a thread that nobody waits for (it frees itself when it ends).
    static void StartDetached(Proc proc);

    struct State;

private:
    std::shared_ptr<State> state_;
    bool detached_ = false;
};

namespace testing {
// Lets the next `allowed` worker threads start and refuses every later start,
// as a system out of threads would (std::system_error); a negative count lets
// every thread start again. For tests of what callers do when a start fails.
void RefuseThreadStartsAfter(int allowed);
}  // namespace testing

}  // namespace msg
