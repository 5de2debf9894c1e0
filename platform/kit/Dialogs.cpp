// Message boxes and pickers: each request goes to the UI thread, to the test
// script when one is installed, else to the windowing layer's backend.
#include <atomic>
#include <iostream>
#include <mutex>
#include <vector>

#include "kit/MessageBox.h"
#include "kit/Pickers.h"
#include "kit/UiBackend.h"
#include "kit/UiThread.h"
#include "win/Text.h"

namespace kit {

namespace {

std::atomic<UiBackend*> g_backend{nullptr};
std::atomic<UiBackend*> g_script{nullptr};
std::atomic<int> g_openBoxes{0};
std::mutex g_waitersLock;
std::vector<std::function<void()>> g_waiters;

// Without a display nobody can answer: a message goes to the error stream,
// a question is answered No and a picker is cancelled.
class HeadlessBackend : public UiBackend {
 public:
  int ShowMessageBox(const MessageBoxRequest& request) override {
    std::cerr << win::ToUtf8(request.caption) << ": " << win::ToUtf8(request.text) << '\n';
    return request.buttons == MessageBoxButtons::YesNo ? IDNO : IDOK;
  }
  bool PickFile(const FilePickerRequest&, std::wstring&) override { return false; }
  bool PickFolder(const FolderPickerRequest&, std::wstring&) override { return false; }
};

UiBackend& CurrentBackend() {
  static HeadlessBackend headless;
  if (UiBackend* script = g_script.load()) return *script;
  if (UiBackend* backend = g_backend.load()) return *backend;
  return headless;
}

void ReleaseWaiters() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> hold(g_waitersLock);
    ready.swap(g_waiters);
  }
  for (auto& call : ready) PostToUiThread(std::move(call));
}

// Runs one box on the UI thread, counted as open while it runs.
template <class Show>
void RunBox(Show show) {
  RunOnUiThread([&] {
    ++g_openBoxes;
    struct Closing {
      ~Closing() {
        if (--g_openBoxes == 0) ReleaseWaiters();
      }
    } closing;
    show(CurrentBackend());
  });
}

}  // namespace

void SetUiBackend(UiBackend* backend) { g_backend.store(backend); }

namespace detail {
void SetScriptBackend(UiBackend* script) { g_script.store(script); }
}  // namespace detail

int OpenBoxCount() { return g_openBoxes.load(); }

void CallWhenNoBoxOpen(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> hold(g_waitersLock);
    if (g_openBoxes.load() > 0) {
      g_waiters.push_back(std::move(call));
      return;
    }
  }
  PostToUiThread(std::move(call));
}

int ShowMessageBox(const MessageBoxRequest& request) {
  int answer = request.buttons == MessageBoxButtons::YesNo ? IDNO : IDOK;
  RunBox([&](UiBackend& backend) { answer = backend.ShowMessageBox(request); });
  // Anything but Yes to a question (Escape, the close box) is No.
  if (request.buttons == MessageBoxButtons::YesNo && answer != IDYES) answer = IDNO;
  if (request.buttons == MessageBoxButtons::Ok) answer = IDOK;
  return answer;
}

void ShowMessage(const std::wstring& text) {
  ShowMessageBox({text, kAppTitle, MessageBoxButtons::Ok});
}

bool AskYesNo(const std::wstring& question) {
  return ShowMessageBox({question, kConfirmationCaption, MessageBoxButtons::YesNo}) == IDYES;
}

std::vector<std::pair<std::wstring, std::wstring>> ParseFileFilter(const std::wstring& filter) {
  std::vector<std::wstring> parts = win::Split(win::TrimRightChars(filter, L"|"), L"|");
  if (parts.size() == 1 && !parts[0].empty()) parts.push_back(parts[0]);
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
  return pairs;
}

std::wstring AnyCasePattern(const std::wstring& pattern) {
  std::wstring out;
  bool inClass = false;  // a "[...]" class is the pattern's own: kept as it is
  for (wchar_t c : pattern) {
    if (inClass) {
      out += c;
      inClass = c != L']';
      continue;
    }
    const wchar_t lower = win::ToLowerChar(c), upper = win::ToUpperChar(c);
    if (c == L'[') {
      inClass = true;
      out += c;
    } else if (lower != upper) {
      out += std::wstring(L"[") + lower + upper + L"]";
    } else {
      out += c;
    }
  }
  return out;
}

bool PickFile(const FilePickerRequest& request, std::wstring& path) {
  bool chosen = false;
  std::wstring result;
  RunBox([&](UiBackend& backend) { chosen = backend.PickFile(request, result); });
  if (chosen) path = result;
  return chosen;
}

bool PickFolder(const FolderPickerRequest& request, std::wstring& path) {
  bool chosen = false;
  std::wstring result;
  RunBox([&](UiBackend& backend) { chosen = backend.PickFolder(request, result); });
  if (chosen) path = result;
  return chosen;
}

}  // namespace kit
