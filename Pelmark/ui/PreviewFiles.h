#pragma once
// The folder "PelmPreview" in the temporary folder, which holds the copy of
// the previewed message and its HTML body.
#include <string>

inline constexpr wchar_t kPreviewFolderName[] = L"PelmPreview";
// Said on the default page when no preview can be made.
inline constexpr wchar_t kPreviewNotMade[] = L"The message cannot be previewed. ";

// Deletes the folder with everything in it and makes it again, at every
// call, so one preview's files never outlive the next; answers its path.
// Without a private temporary folder, or when the folder cannot be made as
// a real folder in it, answers empty with the reason: a preview file never
// goes anywhere else.
std::wstring PreparePreviewFile(std::wstring& errorText);
std::wstring PreparePreviewFile();
