/*
 * Keeps message texts in one process-wide list whose every access holds the same mutex, so showing
 * and taking may overlap.
 */
#include "engine/EngineMessageBox.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::wstring> g_shown;

}  // namespace

void ShowEngineMessageBox(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_shown.push_back(text);
}

std::vector<std::wstring> TakeShownEngineMessages() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<std::wstring> shown;
  shown.swap(g_shown);
  return shown;
}
