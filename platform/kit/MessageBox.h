#pragma once
// The program's message boxes. Callable from any thread: the box runs on the
// UI thread and the caller waits for the answer.
#include <string>

namespace kit {

// The application title: the caption of every plain message box.
inline constexpr wchar_t kAppTitle[] = L"Tovana Mailvane";
inline constexpr wchar_t kConfirmationCaption[] = L"Confirmation";

// Answer codes, with the values the program compares against.
enum DialogAnswer { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum class MessageBoxButtons { Ok, YesNo };

struct MessageBoxRequest {
  std::wstring text;
  std::wstring caption;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
};

// A message with the application title as caption and an OK button.
void ShowMessage(const std::wstring& text);

// A question captioned "Confirmation" with Yes and No. True only for Yes:
// Escape and the close box count as No.
bool AskYesNo(const std::wstring& question);

// The general form; answers IDOK, IDYES or IDNO.
int ShowMessageBox(const MessageBoxRequest& request);

}  // namespace kit
