#pragma once
// For window tests: linking kit_wx_testing into a gtest program starts a wx
// application (with the kit bound to it) before the first test and ends it
// after the last. Tests run on the UI thread. Each test process has a
// temporary folder ($TMPDIR) and a display server of its own, so programs
// run side by side share no scratch files, no pointer and no screen.
#include <chrono>
#include <functional>

namespace kit::testing {

// Runs a nested event loop until the condition holds or the time is up;
// answers the condition. The condition is tested on the UI thread.
bool RunLoopUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// Lets pending events and repaints through (a short loop of its own).
void Settle();

}  // namespace kit::testing
