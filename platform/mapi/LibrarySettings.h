#pragma once
// Process-wide settings of the library: its version text, where the home is,
// the size cap of PST stores, and the profile chooser that Logon asks when it
// is to show its dialog. The UI sets the chooser; tests script all of them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mapi {

constexpr wchar_t kDefaultVersionText[] = L"6.3.0.0";

// Answers true with the chosen profile, or false when the user cancelled. It runs
// on the thread that called Logon; showing a dialog is the chooser's business.
using ProfileChooser = std::function<bool(const std::vector<std::wstring>& profiles,
                                          const std::wstring& defaultProfile, int32_t parentWindow,
                                          std::wstring& chosen)>;

void SetProfileChooser(ProfileChooser chooser);  // an empty one removes it
ProfileChooser GetProfileChooser();

void SetVersionText(const std::wstring& text);  // empty restores the default
std::wstring GetVersionText();

// The home to use instead of Home::DefaultPath(); empty restores the default.
void SetHomeOverride(const std::wstring& path);
std::wstring GetHomePath();

// A cap for PST stores opened from now on instead of the home's setting; 0 removes it.
void SetPstCapOverride(uint64_t bytes);
uint64_t GetPstCapOverride();

}  // namespace mapi
