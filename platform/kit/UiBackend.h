#pragma once
// What shows message boxes and pickers. The windowing layer installs its
// implementation at start-up; a test installs a UiScript, which takes
// precedence. The calls arrive on the UI thread.
#include <functional>
#include <string>

#include "kit/MessageBox.h"
#include "kit/Pickers.h"

namespace kit {

class UiBackend {
 public:
  virtual ~UiBackend() = default;
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
  virtual bool PickFile(const FilePickerRequest& request, std::wstring& path) = 0;
  virtual bool PickFolder(const FolderPickerRequest& request, std::wstring& path) = 0;
};

// The windowing layer's backend (nullptr removes it). Not owned.
void SetUiBackend(UiBackend* backend);

// Number of message boxes and pickers open right now (UI thread only).
int OpenBoxCount();

// Runs the call on the UI thread once no box or picker is open, from the UI
// thread's own loop (so after the nested loop of the last box has returned).
void CallWhenNoBoxOpen(std::function<void()> call);

namespace detail {
// The test script's hook; see UiScript.
void SetScriptBackend(UiBackend* script);
}  // namespace detail

}  // namespace kit
