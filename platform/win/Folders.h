#pragma once
// The program folder and the user's private temporary folder. Folders come back
// without a trailing "/"; the root folder itself is "/".
#include <string>

namespace win {

// The folder of the running executable, or the folder that
// SetProgramFolderForTesting set. Empty when the executable cannot be found.
std::wstring GetProgramFolder();
// Tests point the program folder at a folder of their own; empty restores the real one.
void SetProgramFolderForTesting(const std::wstring& folder);

// The user's private temporary folder: "pelmark-<user>" under $TMPDIR (when it
// is an absolute path) or /tmp, created with mode 0700. A folder there that is
// a symbolic link, not a folder or owned by someone else is refused: the answer
// is then empty and errorText says why; nothing is created elsewhere instead.
std::wstring GetTempFolder(std::wstring& errorText);
std::wstring GetTempFolder();

// Creates path as a folder with mode 0700 unless it exists; answers true when it
// is now a real folder (no symbolic link) owned by this user, made private if it
// was open to others. Otherwise false with the reason in errorText.
bool EnsurePrivateFolder(const std::wstring& path, std::wstring& errorText);

}  // namespace win
