/*
 * Keeps a locked table of armed failures by member name; CheckFault looks up its member, uses up
 * one count and throws.
 */
#include "mapi/FaultInjector.h"

#include <map>
#include <mutex>

#include "mapi/MapiError.h"

namespace mapi {
namespace {

struct Fault {
  int count = 0;
  uint32_t code = 0;
};

std::mutex g_lock;
std::map<std::wstring, Fault>& Faults() {
  // Never freed, so the table stays usable during program exit.
  static auto* faults = new std::map<std::wstring, Fault>();
  return *faults;
}

}  // namespace

void InjectFault(const std::wstring& member, int count, uint32_t code) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (count <= 0)
    Faults().erase(member);
  else
    Faults()[member] = Fault{count, code};
}

void ClearFaults() {
  std::lock_guard<std::mutex> guard(g_lock);
  Faults().clear();
}

void CheckFault(const std::wstring& member) {
  uint32_t code = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Faults().find(member);
    if (it == Faults().end()) return;
    code = it->second.code;
    // With a count of 2, two calls throw and the third returns normally.
    if (--it->second.count <= 0) Faults().erase(it);
  }
  throw MapiError(member, code);
}

}  // namespace mapi
