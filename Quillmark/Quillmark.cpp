// The probe library's module-wide state and its exports. Nothing leaves an
// export but its answer: every exception is caught here.
#include "ProbePstSession.h"
#include "ProbeTexts.h"
#include "QuillmarkExports.h"
#include "engine/ComCall.h"

namespace {

// Built in this order when the library is loaded and destroyed in the reverse
// order when it is unloaded, so a session the host left open is logged off
// while the library goes.
CProbePstSession g_pstSession;
std::wstring g_errorText;

// An unexpected failure still answers with a text; if even that cannot be
// written, the text stays as it was.
void NoteUnexpectedFailure() noexcept {
  try {
    g_errorText = kProbeFailureText;
  } catch (...) {
  }
}

}  // namespace

QUILLMARK_EXPORT bool Quillmark() noexcept {
  try {
    g_errorText.clear();
    com::DispatchDriver session;
    try {
      com::OleException failure(com::S_OK);
      if (!session.CreateDispatch(kRedemptionSessionProgId, &failure))
        g_errorText = QuillmarkCreationMessage(failure.GetErrorMessage());
    } catch (const com::DispatchException& e) {
      g_errorText = DispatchExceptionText(&e);
    } catch (const com::OleException& e) {
      g_errorText = OleExceptionText(&e);
    } catch (...) {
    }
    // The class ID's own failure adds nothing: the ProgID's message is the one told.
    if (session.IsEmpty()) GuardedComCall([&] { session.CreateDispatch(kRedemptionSessionClassId); }, nullptr);
    if (!session.IsEmpty()) {
      SafeRelease(session);
      return true;
    }
    g_errorText = QuillmarkFailureText(g_errorText);
    return false;
  } catch (...) {
    NoteUnexpectedFailure();
    return false;
  }
}

QUILLMARK_EXPORT bool OpenPSTSession(std::wstring path) noexcept {
  try {
    g_errorText.clear();
    return g_pstSession.OpenTempPst(path, g_errorText);
  } catch (...) {
    g_pstSession.Close();
    NoteUnexpectedFailure();
    return false;
  }
}

QUILLMARK_EXPORT void ClosePSTSession() noexcept { g_pstSession.Close(); }

QUILLMARK_EXPORT void GetError(std::wstring& text) noexcept {
  try {
    if (g_errorText.empty()) g_errorText = kProbeSuccessText;
    text = g_errorText;
    g_errorText.clear();
  } catch (...) {
  }
}

// One function under two names.
QUILLMARK_EXPORT void GetPSTError(std::wstring& text) noexcept __attribute__((alias("GetError")));
