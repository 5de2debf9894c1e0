/*
 * Serves boxes and pickers from a queue of handlers. The queueing methods wrap a reply in a
 * handler and append it; the UiBackend overrides pack their arguments into a UiRequest and pass it
 * to Answer, which records it and takes the handler at the front. Answer does not wait for a
 * reply, so a test queues its answers before the code under test asks. One mutex guards the queue,
 * the record and the count.
 */
#include "kit/UiScript.h"

#include "kit/UiThread.h"

namespace kit {

UiScript::UiScript() { detail::SetScriptBackend(this); }

UiScript::~UiScript() { detail::SetScriptBackend(nullptr); }

void UiScript::AnswerButton(int button) {
  AnswerWith([button](const UiRequest&) {
    UiAnswer answer;
    answer.button = button;
    return answer;
  });
}

void UiScript::AnswerPath(const std::wstring& path) {
  AnswerWith([path](const UiRequest&) {
    UiAnswer answer;
    answer.chosen = true;
    answer.path = path;
    return answer;
  });
}

void UiScript::AnswerCancel() {
  AnswerWith([](const UiRequest& request) {
    // The kind of box is known only when the request arrives, so the button is chosen here. For a
    // picker, chosen stays false, which is the cancel.
    UiAnswer answer;
    answer.button = request.box.buttons == MessageBoxButtons::YesNo ? IDNO : IDOK;
    return answer;
  });
}

void UiScript::AnswerWith(Handler handler) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_answers.push_back(std::move(handler));
}

std::vector<UiRequest> UiScript::Requests() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_requests;
}

int UiScript::UnansweredCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_unanswered;
}

size_t UiScript::PendingAnswers() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_answers.size();
}

UiAnswer UiScript::Answer(const UiRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Recorded before the handler runs, so boxes opened by the handler come later in the list.
    // Only this recorded copy gets onUiThread.
    m_requests.push_back(request);
    m_requests.back().onUiThread = IsUiThread();
    if (!m_answers.empty()) {
      // Taken off the queue before it is called, so that a nested request gets the next answer.
      handler = std::move(m_answers.front());
      m_answers.pop_front();
    } else {
      ++m_unanswered;
    }
  }
  if (!handler) {
    UiAnswer none;
    none.button = request.box.buttons == MessageBoxButtons::YesNo ? IDNO : IDOK;
    return none;
  }
  // Not under the lock: a handler may pump a loop in which more boxes open.
  return handler(request);
}

int UiScript::ShowMessageBox(const MessageBoxRequest& request) {
  UiRequest r;
  r.kind = UiRequest::MessageBox;
  r.box = request;
  return Answer(r).button;
}

bool UiScript::PickFile(const FilePickerRequest& request, std::wstring& path) {
  UiRequest r;
  r.kind = UiRequest::FilePicker;
  r.file = request;
  UiAnswer answer = Answer(r);
  // After a cancel the caller's path keeps its old value.
  if (answer.chosen) path = answer.path;
  return answer.chosen;
}

bool UiScript::PickFolder(const FolderPickerRequest& request, std::wstring& path) {
  UiRequest r;
  r.kind = UiRequest::FolderPicker;
  r.folder = request;
  UiAnswer answer = Answer(r);
  if (answer.chosen) path = answer.path;
  return answer.chosen;
}

}  // namespace kit
