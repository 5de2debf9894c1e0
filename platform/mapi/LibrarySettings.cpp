/*
 * Keeps one set of process-wide settings behind a single mutex. Setters and getters hold it for
 * one copy or move, so a thread reads whole values, though two calls in a row are not one atomic
 * step. Getters return copies, so a caller keeps what it read when a setting changes later.
 */
#include "mapi/LibrarySettings.h"

#include <mutex>

#include "mapi/Home.h"

namespace mapi {
namespace {

struct State {
  std::mutex lock;
  ProfileChooser chooser;
  std::wstring version = kDefaultVersionText;
  std::wstring home;
  uint64_t pstCap = 0;
};

// Allocated on first use and never destroyed, so the settings stay usable while other static
// objects are being torn down.
State& Get() {
  static auto* state = new State();
  return *state;
}

}  // namespace

void SetProfileChooser(ProfileChooser chooser) {
  std::lock_guard<std::mutex> guard(Get().lock);
  Get().chooser = std::move(chooser);
}

ProfileChooser GetProfileChooser() {
  std::lock_guard<std::mutex> guard(Get().lock);
  return Get().chooser;
}

void SetVersionText(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(Get().lock);
  Get().version = text.empty() ? std::wstring(kDefaultVersionText) : text;
}

std::wstring GetVersionText() {
  std::lock_guard<std::mutex> guard(Get().lock);
  return Get().version;
}

void SetHomeOverride(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(Get().lock);
  Get().home = path;
}

std::wstring GetHomePath() {
  {
    // The inner block drops the lock before DefaultPath runs.
    std::lock_guard<std::mutex> guard(Get().lock);
    if (!Get().home.empty()) return Get().home;
  }
  return Home::DefaultPath();
}

void SetPstCapOverride(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(Get().lock);
  Get().pstCap = bytes;
}

uint64_t GetPstCapOverride() {
  std::lock_guard<std::mutex> guard(Get().lock);
  return Get().pstCap;
}

}  // namespace mapi
