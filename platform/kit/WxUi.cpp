/*
 * Lets wx's event loop pump the kit's message queue, and answers the kit's box and picker requests
 * with modal wx dialogs. A WxUi object switches both on for its lifetime: it registers a callback
 * that queues a pump on the application, and a backend that turns a request into a dialog and the
 * outcome back into the kit's values. The callback and the object share a flag under a lock, so no
 * new pump is queued once the flag is cleared.
 */
#include "kit/WxUi.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <mutex>

#include "kit/MsgUiDispatcher.h"
#include "kit/UiBackend.h"
#include "msg/MessageQueue.h"
#include "win/Text.h"

namespace kit {

namespace {

// Guards the wx application against calls from other threads while it goes.
std::mutex g_serviceLock;
bool g_serving = false;

// Only queues the pump: CallAfter runs it later, from the application's event loop. The lock is
// held across the call, so the destructor cannot clear the flag while a request is halfway
// through.
void RequestServiceFromWx() {
  std::lock_guard<std::mutex> hold(g_serviceLock);
  if (g_serving && wxTheApp != nullptr) {
    wxTheApp->CallAfter([] { msg::PumpMessages(); });
  }
}

// Texts that hold names show a byte that is no character as U+FFFD.
wxString ToWx(const std::wstring& text) { return wxString(win::DisplayText(text).c_str()); }

// The owner of a box: the innermost modal dialog, else the active window.
wxWindow* BoxOwner() {
  // New top-level windows are appended to the list, so walking back from its end meets the latest
  // modal dialog first.
  for (wxWindowList::compatibility_iterator node = wxTopLevelWindows.GetLast(); node; node = node->GetPrevious()) {
    wxWindow* win = node->GetData();
    wxDialog* dialog = wxDynamicCast(win, wxDialog);
    if (dialog != nullptr && dialog->IsModal() && dialog->IsShown()) return dialog;
  }
  wxWindow* active = wxGetActiveWindow();
  if (active != nullptr) return wxGetTopLevelParent(active);
  return wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
}

// "Description|pattern|..." as wx wants it.
wxString ToWxWildcard(const std::wstring& filter) {
  // "CSV File(*.csv)|*.csv" becomes "CSV File(*.csv)|*.[cC][sS][vV]"; a filter without pairs falls
  // back to wx's default wildcard.
  wxString wildcard;
  for (const auto& [description, pattern] : ParseFileFilter(filter)) {
    if (!wildcard.empty()) wildcard += "|";
    wildcard += ToWx(description) + "|" + ToWx(AnyCasePattern(pattern));
  }
  return wildcard.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wildcard;
}

}  // namespace

class WxBackend : public UiBackend {
 public:
  int ShowMessageBox(const MessageBoxRequest& request) override {
    const bool question = request.buttons == MessageBoxButtons::YesNo;
    wxMessageDialog box(BoxOwner(), ToWx(request.text), ToWx(request.caption),
                        question ? (wxYES_NO | wxICON_QUESTION) : (wxOK | wxICON_INFORMATION));
    const int answer = box.ShowModal();
    // A plain box answers OK however it was closed; for a question, whatever is not Yes counts as
    // No.
    if (!question) return IDOK;
    return answer == wxID_YES ? IDYES : IDNO;
  }

  bool PickFile(const FilePickerRequest& request, std::wstring& path) override {
    long style = request.mode == FilePickerMode::Save ? wxFD_SAVE : wxFD_OPEN;
    // Each flag has a meaning in one mode only, so a request that sets it in the other mode has it
    // ignored.
    if (request.overwritePrompt && request.mode == FilePickerMode::Save) style |= wxFD_OVERWRITE_PROMPT;
    if (request.fileMustExist && request.mode == FilePickerMode::Open) style |= wxFD_FILE_MUST_EXIST;
    wxFileDialog picker(BoxOwner(), request.title.empty() ? wxString(wxFileSelectorPromptStr) : ToWx(request.title),
                        ToWx(request.initialFolder), ToWx(request.initialName), ToWxWildcard(request.filter), style);
    // The request counts filters from 1 and wx from 0; 0 leaves wx's own choice.
    if (request.filterIndex > 0) picker.SetFilterIndex(request.filterIndex - 1);
    if (picker.ShowModal() != wxID_OK) return false;
    path = picker.GetPath().ToStdWstring();
    return true;
  }

  bool PickFolder(const FolderPickerRequest& request, std::wstring& path) override {
    wxDirDialog picker(BoxOwner(), ToWx(request.title), ToWx(request.initialFolder),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (picker.ShowModal() != wxID_OK) return false;
    path = picker.GetPath().ToStdWstring();
    return true;
  }
};

// The flag goes up before the callback is registered, so a request that arrives at once is not
// dropped.
WxUi::WxUi() : m_dispatcher(std::make_unique<MsgUiDispatcher>()), m_backend(std::make_unique<WxBackend>()) {
  {
    std::lock_guard<std::mutex> hold(g_serviceLock);
    g_serving = true;
  }
  msg::ServeByExternalLoop(RequestServiceFromWx);
  SetUiBackend(m_backend.get());
}

WxUi::~WxUi() {
  // The backend is unregistered while it still exists; m_backend itself goes only after this body,
  // with the members.
  SetUiBackend(nullptr);
  {
    std::lock_guard<std::mutex> hold(g_serviceLock);
    g_serving = false;
  }
  msg::ServeByExternalLoop(nullptr);
  m_dispatcher.reset();
}

}  // namespace kit
