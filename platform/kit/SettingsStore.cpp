/*
 * Keeps integers and strings, grouped in sections, in a wxFileConfig. The constructor works out
 * the path and loads the file; reads and writes then use the copy in memory, and changes reach the
 * disk through Flush, which the destructor also calls. The two workspace functions move the
 * current theme code between a store and VisualThemes, so the themes must be registered before
 * LoadWorkspaceState runs.
 */
#include "kit/SettingsStore.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/VisualTheme.h"
#include "win/Text.h"

namespace kit {

namespace {

constexpr wchar_t kWorkspaceSection[] = L"Workspace";
constexpr wchar_t kRecentVisualTheme[] = L"RecentVisualTheme";

std::wstring ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over: "conf" with HOME "/home/u" gives "/home/u/.config".
  if (xdg != nullptr && xdg[0] == '/') return win::FromUtf8(xdg);
  const char* home = std::getenv("HOME");
  return win::FromUtf8(home != nullptr ? home : "") + L"/.config";
}

// "Section/entry" as the file keeps it; a "/" inside a name would open a
// deeper group, so it is not allowed to.
wxString Key(const std::wstring& section, const std::wstring& entry) {
  std::wstring s = section, e = entry;
  win::Replace(s, L"/", L"_");
  win::Replace(e, L"/", L"_");
  // The leading slash makes the key absolute; section "A/B" with entry "C" gives "/A_B/C".
  return wxString(L"/" + s + L"/" + e);
}

}  // namespace

SettingsStore::SettingsStore(const std::wstring& registryKey, const std::wstring& appName) {
  std::wstring key = registryKey, app = appName;
  win::Replace(key, L"/", L"_");
  win::Replace(app, L"/", L"_");
  m_path = ConfigFolder() + L"/" + key + L"/" + app + L".conf";
  wxLogNull quiet;  // a damaged file is read as far as it goes, without a box
  m_config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, wxString(m_path), wxEmptyString,
                                            wxCONFIG_USE_LOCAL_FILE);
}

SettingsStore::~SettingsStore() {
  // A destructor cannot hand the reason on; a caller who needs it calls Flush first.
  std::wstring ignored;
  Flush(ignored);
}

int SettingsStore::GetProfileInt(const std::wstring& section, const std::wstring& entry, int defaultValue) const {
  long value = defaultValue;
  // The default also comes back when the stored text is not a number.
  m_config->Read(Key(section, entry), &value, defaultValue);
  return static_cast<int>(value);
}

std::wstring SettingsStore::GetProfileString(const std::wstring& section, const std::wstring& entry,
                                             const std::wstring& defaultValue) const {
  return m_config->Read(Key(section, entry), wxString(defaultValue)).ToStdWstring();
}

bool SettingsStore::WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value) {
  return m_config->Write(Key(section, entry), static_cast<long>(value));
}

bool SettingsStore::WriteProfileString(const std::wstring& section, const std::wstring& entry,
                                       const std::wstring& value) {
  return m_config->Write(Key(section, entry), wxString(value));
}

bool SettingsStore::Flush(std::wstring& error) {
  wxLogNull quiet;  // the caller reports the failure
  const wxFileName file(m_path);
  // The folder must exist before the configuration can write its file. This step also runs when
  // nothing has changed, so destroying a store is enough to create it.
  if (!file.DirExists() && !wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL)) {
    error = L"Cannot create the folder of " + m_path + L": " + win::FromUtf8(std::strerror(errno));
    return false;
  }
  if (!m_config->Flush()) {
    error = L"Cannot write " + m_path;
    return false;
  }
  return true;
}

void SaveWorkspaceState(SettingsStore& store) {
  store.WriteProfileInt(kWorkspaceSection, kRecentVisualTheme, VisualThemes::GetCurrent());
}

void LoadWorkspaceState(const SettingsStore& store) {
  const int theme = store.GetProfileInt(kWorkspaceSection, kRecentVisualTheme, 0);
  // 0 means that no theme was saved, or that none was current when the state was saved.
  if (theme != 0) VisualThemes::SetCurrent(theme);
}

}  // namespace kit
