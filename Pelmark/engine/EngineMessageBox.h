#pragma once
// Message boxes that the engine shows (with an OK button). They reach the user
// through the UI kit once it is wired in; until then every text is recorded, so
// that callers and tests see what the user would have been told.
#include <string>
#include <vector>

void ShowEngineMessageBox(const std::wstring& text);

// The texts shown since the last call, oldest first; the record is emptied.
std::vector<std::wstring> TakeShownEngineMessages();
