#pragma once
// Runs a call that must not wait on the pipe at fifo. When it is still running
// after a few seconds, the pipe's other end is opened so that the call comes
// back and the test can fail instead of hanging.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

template <class Call>
bool ReturnsWithoutBlocking(const std::string& fifo, Call call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  // The call waits in open. A waiting reader is freed by a writer that comes
  // and goes (it then reads the end); a waiting writer by a reader that stays
  // until the call is done, so that its bytes have somewhere to go.
  int reader = -1;
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      ::close(writer);
    } else if (reader < 0) {
      reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    }
  }
  if (reader >= 0) ::close(reader);
  return false;
}
