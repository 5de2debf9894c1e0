#pragma once
// Message targets and the per-thread message queues behind them.
//
// A target (a window handle) belongs to the thread that created it and has a
// handler. Post queues a message for the target's thread and returns; Send
// answers the handler's result: directly when the target belongs to the
// calling thread, else it waits for the target's thread and meanwhile
// answers sends made to the calling thread's own targets, so two threads
// that send to each other cannot deadlock. A target's thread handles its
// messages in RunModal, in PumpMessages or while it waits in a Send (sends
// only). Sent messages are handled before posted ones; posts keep their order.
// A post or send to a handle that was destroyed, or whose thread has ended,
// fails; so does a send that is waiting when that happens.
//
// UI thread hook: the thread that runs the wx event loop calls
// ServeByExternalLoop once with a function that asks that loop to serve the
// queue soon (the kit passes one that calls wxTheApp->CallAfter). The queue
// calls it from any thread whenever work arrives and no request is pending;
// the loop then calls PumpMessages on its thread, which empties the queue.
// Sends to UI targets are therefore answered inside every wx modal dialog
// and message box as well. RunModal and a waiting Send on the UI thread
// still serve the queue themselves (they do not run the wx loop).
#include "msg/Messages.h"

#include <functional>

namespace msg {

using MessageHandler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

// A new target of the calling thread (which gets a queue if it has none).
HWND CreateTarget(MessageHandler handler);
// Removes the target: its queued messages are dropped, waiting senders fail,
// and a modal loop running on it ends with -1. False when there is no such target.
bool DestroyTarget(HWND target);
bool IsTarget(HWND target);

// Queues the message for the target's thread; false when there is no target.
bool Post(HWND target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Has the target handle the message and waits for it; the handler's answer
// goes to *result. False when there is no target, it went away before
// answering, or its handler raised an exception (which is dropped).
bool Send(HWND target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr);

// Serves the calling thread's queue until EndModal is called for the target
// and answers EndModal's result. -1 when the target is not one of the calling
// thread's or is destroyed while the loop runs. An EndModal made before the
// loop starts ends it at once.
LRESULT RunModal(HWND target);
// Ends the target's modal loop with the result; callable from any thread.
bool EndModal(HWND target, LRESULT result);

// Handles every message waiting in the calling thread's queue, those queued
// meanwhile included, and returns once it is empty; never blocks.
void PumpMessages();

// Marks the calling thread's queue as served by an external event loop (see
// above). requestService must be callable from any thread.
void ServeByExternalLoop(std::function<void()> requestService);

// Closes the calling thread's queue: its targets are destroyed. Runs by itself
// when a thread ends; WorkerThread calls it before it reports the end.
void CloseThreadQueue();

}  // namespace msg
