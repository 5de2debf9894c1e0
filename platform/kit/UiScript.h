#pragma once
// Answers message boxes and pickers in tests without showing a window, and
// records what was asked. While a UiScript exists it takes the place of the
// windowing layer's boxes.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kit/UiBackend.h"

namespace kit {

struct UiRequest {
  enum Kind { MessageBox, FilePicker, FolderPicker };
  Kind kind = MessageBox;
  MessageBoxRequest box;
  FilePickerRequest file;
  FolderPickerRequest folder;
  bool onUiThread = false;  // where the script was asked
};

struct UiAnswer {
  int button = IDOK;     // message boxes
  bool chosen = false;   // pickers: false is a cancelled picker
  std::wstring path;
};

class UiScript : public UiBackend {
 public:
  using Handler = std::function<UiAnswer(const UiRequest&)>;

  UiScript();  // installs itself
  ~UiScript() override;
  UiScript(const UiScript&) = delete;
  UiScript& operator=(const UiScript&) = delete;

  // Queues the answer to the next request, in order.
  void AnswerButton(int button);
  void AnswerPath(const std::wstring& path);
  void AnswerCancel();
  // The handler runs on the UI thread in place of the window; it may pump a
  // nested loop to act as a box that stays open for a while.
  void AnswerWith(Handler handler);

  // Every request so far, in order.
  std::vector<UiRequest> Requests() const;
  // Requests that found no queued answer: OK boxes got IDOK, Yes/No boxes IDNO,
  // pickers were cancelled.
  int UnansweredCount() const;
  size_t PendingAnswers() const;

  int ShowMessageBox(const MessageBoxRequest& request) override;
  bool PickFile(const FilePickerRequest& request, std::wstring& path) override;
  bool PickFolder(const FolderPickerRequest& request, std::wstring& path) override;

 private:
  UiAnswer Answer(const UiRequest& request);

  mutable std::mutex m_lock;
  std::deque<Handler> m_answers;
  std::vector<UiRequest> m_requests;
  int m_unanswered = 0;
};

}  // namespace kit
