#pragma once
// The program's settings under its registry key: a configuration file named
// after the key in the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config): "<folder>/<registry key>/<application>.conf".
#include <memory>
#include <string>

class wxFileConfig;

namespace kit {

class SettingsStore {
 public:
  SettingsStore(const std::wstring& registryKey, const std::wstring& appName);
  ~SettingsStore();  // writes what changed
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::wstring& GetPath() const { return m_path; }

  int GetProfileInt(const std::wstring& section, const std::wstring& entry, int defaultValue) const;
  std::wstring GetProfileString(const std::wstring& section, const std::wstring& entry,
                                const std::wstring& defaultValue) const;
  bool WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value);
  bool WriteProfileString(const std::wstring& section, const std::wstring& entry, const std::wstring& value);
  // Writes the file now; false with the reason when it cannot be written.
  bool Flush(std::wstring& error);

 private:
  std::wstring m_path;
  std::unique_ptr<wxFileConfig> m_config;
};

// The kit's own state under the key: the current visual theme
// ("RecentVisualTheme").
void SaveWorkspaceState(SettingsStore& store);
// Makes the saved theme current when it is one of the registered themes.
void LoadWorkspaceState(const SettingsStore& store);

}  // namespace kit
