#pragma once
// The error texts of the probe library.
#include <string>

#include "com/Exceptions.h"

inline constexpr wchar_t kProbeSuccessText[] = L"Success";
inline constexpr wchar_t kNoPstPathText[] = L"No path was given for the PST file.";
inline constexpr wchar_t kSessionNotCreatedText[] = L"The Redemption session object could not be created.";
inline constexpr wchar_t kPstNotDeletedText[] = L"The file \"<<PST>>\" could not be replaced: <<ERROR>>";
inline constexpr wchar_t kPstNotOpenedText[] = L"The PST file \"<<PST>>\" could not be created.";
inline constexpr wchar_t kProbeFailureText[] = L"The probe library met an unexpected failure.";

// The creation message of a failed ProgID, cleaned, with the advice that
// Outlook must be installed after ". " (the library's own wording).
std::wstring ProbeOutlookMissingText(const com::OleException& e);

// The answer of a failed Quillmark: the creation message cleaned, then the
// request to verify the installation and the advice.
std::wstring QuillmarkFailureText(const std::wstring& creationMessage);

// A creation message as Quillmark reads it: into a buffer of 255 units.
std::wstring QuillmarkCreationMessage(const std::wstring& message);
