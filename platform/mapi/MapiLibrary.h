#pragma once
// What the program and tests know of the mail-store library: its file, its
// classes, and the hooks it exports for the UI (the profile chooser) and for
// tests (faults, version text, home, PST cap).
#include <cstdint>
#include <string>

#include "mapi/LibrarySettings.h"

namespace mapi {

// The library's file, beside the program.
constexpr char kMapiLibraryFile[] = "libpelmapi.so";

constexpr wchar_t kSessionProgId[] = L"Redemption.RDOSession";
constexpr wchar_t kSessionClassId[] = L"{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}";
constexpr wchar_t kProfilesProgId[] = L"ProfMan.Profiles";
constexpr wchar_t kProfilesClassId[] = L"{EBC7A7B5-C614-47B3-A579-27A2C2C98A13}";

// The recordset that MAPITable.ExecSQL answers: RecordCount (get) and Close (method).
// Its failures are automation errors with a code, never dispatch exceptions.
constexpr int32_t kRecordsetRecordCount = 0x3F2;
constexpr int32_t kRecordsetClose = 0x3F6;

// The hooks, reached with dlsym on the loaded library under this name:
//   extern "C" mapi::MapiHooks* PelmarkMapiHooks();
constexpr char kHooksExport[] = "PelmarkMapiHooks";

class MapiHooks {
 public:
  // Logon's profile chooser (see LibrarySettings.h); an empty one means the user cancels.
  virtual void SetProfileChooser(ProfileChooser chooser) = 0;
  // Fails the next `count` calls of a member ("MAPITable.GetRows", "Message.Save",
  // "Folders.Add", "Message.GetIDsFromNames", "Message.Fields", ...) with a MAPI code.
  virtual void InjectFault(const std::wstring& member, int count, uint32_t code) = 0;
  virtual void ClearFaults() = 0;
  // Session.Version; empty restores "6.3.0.0".
  virtual void SetVersionText(const std::wstring& text) = 0;
  // The mail-store home to use instead of $PELMARK_MAPI_HOME; empty restores it.
  virtual void SetHome(const std::wstring& path) = 0;
  // The size cap of PST stores opened from now on; 0 restores the home's setting.
  virtual void SetPstCap(uint64_t bytes) = 0;

 protected:
  ~MapiHooks() = default;
};

// The hooks of the library at `path` when it is loaded; null otherwise.
MapiHooks* FindMapiHooks(const std::string& path);

}  // namespace mapi
