#pragma once
// The folder "PelmPreview" in the temporary folder, which holds the copy of
// the previewed message and its HTML body.
#include <string>

inline constexpr wchar_t kPreviewFolderName[] = L"PelmPreview";

// Deletes the folder with everything in it and makes it again, at every
// call, so one preview's files never outlive the next; answers its path
// (empty when the temporary folder cannot be had).
std::wstring PreparePreviewFile();
