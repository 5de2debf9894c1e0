#pragma once
// The exports of the probe library libTovanaMsOutlook.so, as its host calls
// them. The names are unmangled (C linkage); the texts are the host's own
// wide strings, so the host is built with the same C++ library.
#include <string>

#define QUILLMARK_EXPORT extern "C" __attribute__((visibility("default")))

// Whether a Redemption session object can be created at all.
QUILLMARK_EXPORT bool Quillmark() noexcept;
// Creates the PST file at the path (an existing file is replaced) and logs on
// to it; true while a store is held for that path.
QUILLMARK_EXPORT bool OpenPSTSession(std::wstring path) noexcept;
// Logs the PST session off and releases it; nothing to report.
QUILLMARK_EXPORT void ClosePSTSession() noexcept;
// Hands out the last error text ("Success" when there is none) and empties it.
QUILLMARK_EXPORT void GetError(std::wstring& text) noexcept;
// The same function as GetError, under the name that older hosts call.
QUILLMARK_EXPORT void GetPSTError(std::wstring& text) noexcept;

// The names, for dlsym.
inline constexpr const char* kQuillmarkExportNames[] = {"Quillmark", "ClosePSTSession", "GetError", "GetPSTError",
                                                       "OpenPSTSession"};
using QuillmarkFunction = bool() noexcept;
using OpenPSTSessionFunction = bool(std::wstring) noexcept;
using ClosePSTSessionFunction = void() noexcept;
using GetErrorFunction = void(std::wstring&) noexcept;
