/*
 * Checks the records of the export target panels before a run, working on the text alone: a record
 * that passes is complete and well formed, but no folder, server or account has been tried. A
 * check stops at its first message, so the values it derives can be relied on only when it returns
 * an empty text. ParseIntegerText serves the PST check, and the last two functions prepare what
 * the panels show.
 */
#include "ui/ExportTargetRules.h"

#include <climits>
#include <cwctype>

#include "win/Text.h"

namespace {

bool HasAtSign(const std::wstring& text) { return text.find(L'@') != std::wstring::npos; }

}  // namespace

std::wstring ValidateMsgTarget(MsgTargetFields& fields) {
  fields.targetFolder = win::Trim(fields.targetFolder);
  if (fields.targetFolder.empty()) return L"Please select the target folder to save EML Items To MSG Items.";
  return {};
}

// Accepts blanks around the number and one leading sign. On failure the caller's value is left
// untouched.
bool ParseIntegerText(const std::wstring& text, int32_t& value) {
  const std::wstring digits = win::Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < digits.size() && (digits[i] == L'+' || digits[i] == L'-')) negative = digits[i++] == L'-';
  if (i == digits.size()) return false;
  int64_t number = 0;
  for (; i < digits.size(); ++i) {
    if (digits[i] < L'0' || digits[i] > L'9') return false;
    number = number * 10 + (digits[i] - L'0');
    // Stops a long run of digits before it can overflow 64 bits. One above INT32_MAX must still
    // pass here, so that "-2147483648" can be read; without the minus the range check below
    // rejects it.
    if (number > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<int32_t>(number);
  return true;
}

std::wstring ValidatePstTarget(PstTargetFields& fields) {
  // The size edit is read even while splitting is off, as every field is.
  if (!ParseIntegerText(fields.splitSizeText, fields.splitSize)) return kEnterAnInteger;
  fields.targetFolder = win::Trim(fields.targetFolder);
  if (fields.targetFolder.empty()) return L"Please select the target folder to create a PST file.";
  if (fields.fileName.empty()) return L"Please enter the PST file name for further process.";
  if (fields.storeName.empty()) return L"Please enter the PST store name for  further process.";
  if (fields.passwordOn && fields.password.empty()) return L"Please enter the password to protect the PST file.";
  // With splitting off the size limits do not apply, and splitBytes keeps whatever it held.
  if (fields.splitOn != 1) return {};
  if (fields.sizeUnit == 0) {
    if (fields.splitSize < 100 || fields.splitSize > 51200)
      return L"PST file size should be between \"100 MB\" to \"51200 MB\".";
    // Widened before the multiplication: 2048 MB is already 2147483648 bytes, one more than 32
    // bits can hold. The upper limits agree, as 51200 MB is 50 GB.
    fields.splitBytes = int64_t{fields.splitSize} * kMegabyte;
  } else {
    if (fields.splitSize < 1 || fields.splitSize > 50) return L"PST file size should be between \"1 GB\" to \"50 GB\".";
    fields.splitBytes = int64_t{fields.splitSize} * kGigabyte;
  }
  return {};
}

std::wstring ValidateExchangeTarget(ExchangeTargetFields& fields) {
  fields.server = win::Trim(fields.server);
  fields.mailbox = win::Trim(fields.mailbox);
  // Set ahead of the checks, so the kind follows the radio button even when a message is returned.
  // Any radio value other than 1 or 2 counts as the first choice.
  fields.storeKind = fields.storeRadio == 1 ? 2 : fields.storeRadio == 2 ? 3 : 1;
  if (fields.server.empty()) return L"Please Enter Exchange Name.";
  if (fields.hosted == 0) {
    if (fields.mailbox.empty()) return L"Please Enter User Name.";
    return {};
  }
  if (fields.mailbox.empty()) return L"Please Enter User Email Id.";
  if (!HasAtSign(fields.mailbox)) return L"Please Enter User Email Id like \"user@example.com\"";
  if (fields.password.empty()) return L"Please Enter Hosted Password.";
  return {};
}

std::wstring ExchangeMailboxLabel(bool hosted) { return hosted ? L"Email" : L"Mailbox Name"; }

std::wstring ValidateOffice365Target(Office365TargetFields& fields) {
  fields.user = win::Trim(fields.user);
  fields.storeKind = fields.storeRadio == 1 ? 5 : fields.storeRadio == 2 ? 6 : 4;
  if (fields.user.empty()) return L"Please Enter the office365 User Name.";
  if (!HasAtSign(fields.user)) return L"Please Enter the office365 User Name like \"user@yourdomain.onmicrosoft.com\"";
  // A password may begin or end with a blank; one of blanks alone is none.
  if (win::Trim(fields.password).empty()) return L"Please Enter Office365 User Password.";
  return {};
}

std::wstring ValidateProfileTarget(ProfileTargetFields& fields) {
  fields.defaultStore = false;
  if (fields.storeRadio == 1) {
    fields.storeKind = 2;
  } else if (fields.storeRadio == 2) {
    fields.storeKind = 1;
  } else {
    // Shares kind 1 with the public folder choice; defaultStore alone tells the two apart, which
    // is why it is cleared at the top.
    fields.storeKind = 1;
    fields.defaultStore = true;
  }
  fields.profile = fields.comboText;
  if (fields.comboText.empty()) return L"Please Select a profile name from the combo box.";
  return {};
}

ProfileComboItems MakeProfileComboItems(const std::vector<std::wstring>& profiles, const std::wstring& wanted) {
  ProfileComboItems items;
  if (profiles.empty()) return items;
  int selected = 0;
  for (const std::wstring& name : profiles) {
    if (name.empty()) continue;
    // The index counts the names kept so far, not the place in the listing: for "", "A", "B" and
    // wanted "B" it is 1. If the wanted name occurs twice, the later one is selected.
    if (name == wanted) selected = static_cast<int>(items.names.size());
    items.names.push_back(name);
  }
  items.selected = items.names.empty() ? -1 : selected;
  return items;
}

std::wstring PickedFolderPath(const std::wstring& path) {
  // The size test keeps the root and also guards back() against an empty path; "/home/a//" becomes
  // "/home/a".
  std::wstring folder = path;
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  return folder;
}
