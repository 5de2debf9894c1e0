#pragma once
// What the five export target panels hold and how each is checked before a
// run. No window here: the panels exchange these records with their controls.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/TargetSession.h"

// Each check answers the first message that applies, or an empty text when
// the record may go to the run; it trims the texts it trims and sets the
// derived fields, so the panel shows the record again afterwards.

struct MsgTargetFields {
  std::wstring targetFolder;
  int byFolderName = 1;  // "Folder Name"
};
std::wstring ValidateMsgTarget(MsgTargetFields& fields);

inline constexpr int64_t kMegabyte = int64_t{1} << 20;
inline constexpr int64_t kGigabyte = int64_t{1} << 30;

struct PstTargetFields {
  int64_t splitBytes = 0;  // set by the check when splitting is on
  int splitOn = 0;
  bool passwordOn = false;
  std::wstring targetFolder;
  int unicode = 1;
  std::wstring password;  // never trimmed, shown, logged or saved
  std::wstring storeName = L"Tovana";
  std::wstring fileName = L"Tovana_Mailvane";
  int sizeUnit = 0;  // 0 "MB", 1 "GB"
  std::wstring splitSizeText = L"0";  // the size edit as typed
  int32_t splitSize = 0;              // its value once it read as an integer
  int incremental = 0;

  // The password the run gets: only a checked "Password" box protects the file.
  std::wstring PasswordForRun() const { return passwordOn ? password : std::wstring(); }
};
std::wstring ValidatePstTarget(PstTargetFields& fields);

// The text of an integer edit as a 32-bit value; false when it is not one.
bool ParseIntegerText(const std::wstring& text, int32_t& value);
inline constexpr wchar_t kEnterAnInteger[] = L"Enter an integer.";

struct ExchangeTargetFields {
  TARGET_STORE_KIND storeKind = 0;  // set by the check: 1, 2 or 3
  std::wstring server;
  std::wstring mailbox;
  int hosted = 0;
  std::wstring password;  // never trimmed
  int storeRadio = 0;     // "Mailbox", "Public Folder", "Archive Mailbox"
  int incremental = 0;
};
std::wstring ValidateExchangeTarget(ExchangeTargetFields& fields);
// The label of the mailbox edit, which changes with "For Hosted Exchange".
std::wstring ExchangeMailboxLabel(bool hosted);

struct Office365TargetFields {
  TARGET_STORE_KIND storeKind = 0;  // set by the check: 4, 5 or 6
  std::wstring user;
  std::wstring password;  // never trimmed; blanks alone count as no password
  int storeRadio = 0;
  int incremental = 0;
};
std::wstring ValidateOffice365Target(Office365TargetFields& fields);

struct ProfileTargetFields {
  std::wstring profile;             // set by the check from the combo's text
  TARGET_STORE_KIND storeKind = 0;  // set by the check: 1 or 2
  bool defaultStore = false;        // set by the check
  std::wstring comboText;           // the profile chosen in the combo
  int storeRadio = 0;  // "Default Store", "Public Folder", "Selected Mailbox/Archive Store"
  int incremental = 0;
};
std::wstring ValidateProfileTarget(ProfileTargetFields& fields);

// The profile combo's items and its selection (-1 for none) for a listing:
// names in the listing's order without empty ones, the wanted name selected
// when it is there, else the first.
struct ProfileComboItems {
  std::vector<std::wstring> names;
  int selected = -1;
};
ProfileComboItems MakeProfileComboItems(const std::vector<std::wstring>& profiles, const std::wstring& wanted);

// A picked folder as the panels keep it: every trailing "/" removed, except
// that the root stays "/".
std::wstring PickedFolderPath(const std::wstring& path);

inline constexpr wchar_t kPickTargetFolderTitle[] = L"Select The Target Folder";
