/*
 * Routes messages between threads: a process-wide registry maps each handle to its target, and the
 * target leads to the queue of the thread that created it. Post and a cross-thread Send put work
 * in that queue under its mutex, wake its thread and, after unlocking, may ask an external loop
 * for service. The owning thread takes the work out through ServeOne, from RunModal, PumpMessages
 * or its own waiting Send, and runs handlers with no queue lock held. The answer to a send travels
 * back in a shared record guarded by the sender's queue, not the receiver's.
 */
#include "msg/MessageQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace msg {
namespace {

struct Queue;

struct Target {
    HWND handle = 0;
    // Target and queue hold each other; DestroyTarget or CloseThreadQueue breaks the cycle by
    // removing the queue's entry. A record or local reference can still keep a removed target
    // valid.
    std::shared_ptr<Queue> queue;
    MessageHandler handler;
    // The fields below are guarded by queue->mutex.
    bool alive = true;
    bool modalEnded = false;
    LRESULT modalResult = 0;
};

// One cross-thread send; the sender waits on its own queue for the answer.
struct SendRecord {
    std::shared_ptr<Target> target;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<Queue> sender;
    // Guarded by sender->mutex.
    bool done = false;
    bool ok = false;
    LRESULT result = 0;
};

struct Posted {
    std::shared_ptr<Target> target;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    std::deque<std::shared_ptr<SendRecord>> sends;
    std::deque<Posted> posts;
    std::map<HWND, std::shared_ptr<Target>> targets;
    std::function<void()> requestService;
    // Set when a request is handed out, cleared by PumpMessages or ServeByExternalLoop: three
    // posts before the next pump make one request.
    bool servicePending = false;
};

// Lock order: the registry's mutex may be held while a queue's mutex is
// taken, never the other way round; a sender's queue is never locked while
// another queue's mutex is held.
struct Registry {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<Target>> targets;
    HWND next = 1;
};

Registry& TheRegistry()
{
    // Never destroyed: threads may still end while statics are torn down.
    static Registry* registry = new Registry;
    return *registry;
}

struct ThreadQueue {
    std::shared_ptr<Queue> queue;
    ~ThreadQueue() { CloseThreadQueue(); }
};

thread_local ThreadQueue t_queue;

std::shared_ptr<Queue> CurrentQueue()
{
    if (!t_queue.queue)
        t_queue.queue = std::make_shared<Queue>();
    return t_queue.queue;
}

// The returned reference keeps the target valid after the registry is unlocked, but it may be
// destroyed at once, so Post, Send, RunModal and EndModal check alive again.
std::shared_ptr<Target> Lookup(HWND handle)
{
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.targets.find(handle);
    return it == registry.targets.end() ? nullptr : it->second;
}

bool CallHandler(const Target& target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    try {
        // A target with an empty handler answers 0 and counts as having handled the message.
        result = target.handler ? target.handler(message, wParam, lParam) : 0;
        return true;
    } catch (...) {
        // A handler's failure stays with the message; the queue goes on.
        result = 0;
        return false;
    }
}

void Complete(const std::shared_ptr<SendRecord>& record, bool ok, LRESULT result)
{
    {
        std::lock_guard lock(record->sender->mutex);
        record->done = true;
        record->ok = ok;
        record->result = result;
    }
    // The sender may see done and return before this call; the record still holds its queue, so
    // the condition variable exists.
    record->sender->wake.notify_all();
}

void FailAll(const std::vector<std::shared_ptr<SendRecord>>& records)
{
    for (const auto& record : records)
        Complete(record, false, 0);
}

// Called after work was queued, outside every lock.
void RequestService(std::function<void()>& request)
{
    if (request)
        request();
}

bool IsAlive(const Target& target)
{
    std::lock_guard lock(target.queue->mutex);
    return target.alive;
}

void ServeSend(const std::shared_ptr<SendRecord>& record)
{
    LRESULT result = 0;
    // The target can be destroyed after its record left the queue, so alive is read again.
    // Complete must run in either case, because the sender waits without time-out.
    bool ok = IsAlive(*record->target)
        && CallHandler(*record->target, record->message, record->wParam, record->lParam, result);
    Complete(record, ok, result);
}

// Takes the next message of the queue (a send before any post) and handles
// it with the lock released; false when there was none. Posts are taken
// only when `posts` is set.
bool ServeOne(Queue& queue, std::unique_lock<std::mutex>& lock, bool posts)
{
    if (!queue.sends.empty()) {
        auto record = std::move(queue.sends.front());
        queue.sends.pop_front();
        // Handlers may post, send or destroy targets, which can lock this same non-recursive
        // mutex. Callers must test their own conditions again after each call, as the state may
        // have changed meanwhile.
        lock.unlock();
        ServeSend(record);
        lock.lock();
        return true;
    }
    if (posts && !queue.posts.empty()) {
        Posted posted = std::move(queue.posts.front());
        queue.posts.pop_front();
        lock.unlock();
        LRESULT ignored = 0;
        CallHandler(*posted.target, posted.message, posted.wParam, posted.lParam, ignored);
        // This may be the last reference to the target. Dropping it before relocking lets
        // destructors of objects captured by the handler call back into this queue.
        posted.target.reset();
        lock.lock();
        return true;
    }
    return false;
}

// Notes that work arrived; answers the external loop's request to make, if any.
std::function<void()> TakeServiceRequest(Queue& queue)
{
    queue.wake.notify_all();
    if (!queue.requestService || queue.servicePending)
        return nullptr;
    queue.servicePending = true;
    return queue.requestService;
}

}  // namespace

HWND CreateTarget(MessageHandler handler)
{
    auto target = std::make_shared<Target>();
    target->queue = CurrentQueue();
    target->handler = std::move(handler);

    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    HWND handle;
    // Skips 0 and handles still in use. After handle 0xFFFFFFFF, next wraps to 0 and is set to 1;
    // if 1 is still registered, the loop goes on to 2.
    do {
        handle = registry.next++;
        if (registry.next == 0)
            registry.next = 1;
    } while (handle == 0 || registry.targets.count(handle) != 0);
    target->handle = handle;
    registry.targets.emplace(handle, target);
    std::lock_guard queueLock(target->queue->mutex);
    target->queue->targets.emplace(handle, target);
    return handle;
}

bool DestroyTarget(HWND handle)
{
    std::shared_ptr<Target> target;
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto it = registry.targets.find(handle);
        if (it == registry.targets.end())
            return false;
        target = std::move(it->second);
        registry.targets.erase(it);
    }
    std::vector<std::shared_ptr<SendRecord>> failed;
    Queue& queue = *target->queue;
    {
        std::lock_guard lock(queue.mutex);
        target->alive = false;
        queue.targets.erase(handle);
        // Failed sends are only collected here, because Complete locks the sender's mutex and two
        // threads destroying each other's targets could deadlock. A send that ServeOne has already
        // taken out is not found here; ServeSend answers it.
        std::erase_if(queue.sends, [&](const std::shared_ptr<SendRecord>& record) {
            if (record->target != target)
                return false;
            failed.push_back(record);
            return true;
        });
        std::erase_if(queue.posts, [&](const Posted& posted) { return posted.target == target; });
    }
    queue.wake.notify_all();  // a modal loop on the target ends
    FailAll(failed);
    return true;
}

bool IsTarget(HWND handle)
{
    return Lookup(handle) != nullptr;
}

bool Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto target = Lookup(handle);
    if (!target)
        return false;
    Queue& queue = *target->queue;
    std::function<void()> request;
    {
        std::lock_guard lock(queue.mutex);
        // Destruction clears alive and removes queued work under this same mutex, so a racing post
        // is either queued first and then dropped, or refused here.
        if (!target->alive)
            return false;
        queue.posts.push_back(Posted{target, message, wParam, lParam});
        request = TakeServiceRequest(queue);
    }
    RequestService(request);
    return true;
}

bool Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    LRESULT answer = 0;
    if (result)
        *result = 0;
    auto target = Lookup(handle);
    if (!target)
        return false;
    auto own = CurrentQueue();
    // Queuing to the own thread would make it wait for itself, so the handler is called directly,
    // ahead of anything already queued.
    if (target->queue == own) {
        if (!IsAlive(*target) || !CallHandler(*target, message, wParam, lParam, answer))
            return false;
        if (result)
            *result = answer;
        return true;
    }

    auto record = std::make_shared<SendRecord>();
    record->target = target;
    record->message = message;
    record->wParam = wParam;
    record->lParam = lParam;
    record->sender = own;
    Queue& queue = *target->queue;
    std::function<void()> request;
    {
        std::lock_guard lock(queue.mutex);
        if (!target->alive)
            return false;
        queue.sends.push_back(record);
        request = TakeServiceRequest(queue);
    }
    RequestService(request);

    // Wait for the answer, handling the sends that reach this thread meanwhile.
    std::unique_lock lock(own->mutex);
    // Since done is set under this mutex, an answer cannot slip in unnoticed between the test and
    // the wait. If it comes while another send is being handled, this call returns only after that
    // handler ends. Posts stay queued for RunModal or PumpMessages.
    while (!record->done) {
        if (!ServeOne(*own, lock, false))
            own->wake.wait(lock);
    }
    if (result)
        *result = record->result;
    return record->ok;
}

LRESULT RunModal(HWND handle)
{
    auto target = Lookup(handle);
    auto own = CurrentQueue();
    if (!target || target->queue != own)
        return -1;
    std::unique_lock lock(own->mutex);
    for (;;) {
        if (!target->alive)
            return -1;
        // Tested before each message, so whatever is queued behind an EndModal stays for the next
        // loop or pump. With nested loops, ending the outer target takes effect only once the
        // inner RunModal has returned. Clearing the flag keeps a later RunModal on this target
        // from ending with the old result.
        if (target->modalEnded) {
            target->modalEnded = false;
            return target->modalResult;
        }
        if (!ServeOne(*own, lock, true))
            own->wake.wait(lock);
    }
}

bool EndModal(HWND handle, LRESULT result)
{
    auto target = Lookup(handle);
    if (!target)
        return false;
    Queue& queue = *target->queue;
    {
        std::lock_guard lock(queue.mutex);
        if (!target->alive)
            return false;
        target->modalEnded = true;
        target->modalResult = result;
    }
    queue.wake.notify_all();
    return true;
}

void PumpMessages()
{
    // Read directly instead of through CurrentQueue, so pumping does not create a queue for a
    // thread that has none.
    auto own = t_queue.queue;
    if (!own)
        return;
    std::unique_lock lock(own->mutex);
    // Work queued from now on asks the external loop again.
    own->servicePending = false;
    // Because the flag is cleared before this loop, work arriving while a handler runs makes a new
    // request, even if that handler runs the external loop itself. Such a request may later find
    // the queue empty, and the pump then just returns.
    while (ServeOne(*own, lock, true)) {
    }
}

void ServeByExternalLoop(std::function<void()> requestService)
{
    auto own = CurrentQueue();
    std::function<void()> request;
    {
        std::lock_guard lock(own->mutex);
        own->requestService = std::move(requestService);
        own->servicePending = false;
        // Work queued before the function was installed has asked nobody, so one request is made
        // for all of it now.
        if (!own->sends.empty() || !own->posts.empty())
            request = TakeServiceRequest(*own);
    }
    RequestService(request);
}

void CloseThreadQueue()
{
    // Moving the queue out makes a second call return at once, unless a new queue was created in
    // between; the explicit call in ThreadMain and the thread-local destructor can therefore both
    // run.
    auto own = std::move(t_queue.queue);
    if (!own)
        return;
    {
        // Handles of the thread's targets go first, so no new work arrives.
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        std::lock_guard queueLock(own->mutex);
        for (const auto& entry : own->targets)
            registry.targets.erase(entry.first);
    }
    std::vector<std::shared_ptr<SendRecord>> failed;
    {
        std::lock_guard lock(own->mutex);
        for (auto& entry : own->targets)
            entry.second->alive = false;
        own->targets.clear();
        failed.assign(own->sends.begin(), own->sends.end());
        own->sends.clear();
        own->posts.clear();
        own->requestService = nullptr;
    }
    FailAll(failed);
}

}  // namespace msg
