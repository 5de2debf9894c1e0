/*
 * Checks the rules that decide whether the fields of an export target are good enough to start a
 * run, without any window. Each test fills a plain struct of fields, calls its validator and
 * compares the message returned, where an empty string means valid. The validators also write into
 * the struct they are given: trimmed folders, the split size in bytes, the store kind. So the
 * tests look at those fields after the call as well, including after a refusal. Most cases stand
 * in tables, with a fresh struct for each row.
 */
#include <gtest/gtest.h>

#include "ui/ExportTargetRules.h"

namespace {

const std::wstring kMbMessage = L"PST file size should be between \"100 MB\" to \"51200 MB\".";
const std::wstring kGbMessage = L"PST file size should be between \"1 GB\" to \"50 GB\".";

// The folder is the one field that has to be filled in; the defaults of the others pass
// validation.
PstTargetFields FilledPst() {
  PstTargetFields pst;
  pst.targetFolder = L"/data/out";
  return pst;
}

TEST(PstTargetRules, SplitSizeRangesByUnit) {
  struct Case {
    // Unit 0 counts in MB and unit 1 in GB: 100 in unit 0 gives 100 * 1024 * 1024 = 104857600
    // bytes. Both ends of a range are allowed, and the upper ends are equal, since 51200 MB and 50
    // GB are both 53687091200 bytes.
    int unit;
    // Text that is empty, has letters in it or is too large a number, such as 99999999999, gets
    // the integer message and not the range message.
    const wchar_t* size;
    std::wstring message;
    int64_t bytes;
  } cases[] = {
      {0, L"99", kMbMessage, 7},
      {0, L"100", L"", 104857600},
      {0, L"51200", L"", 53687091200},
      {0, L"51201", kMbMessage, 7},
      {1, L"0", kGbMessage, 7},
      {1, L"1", L"", 1073741824},
      {1, L"50", L"", 53687091200},
      {1, L"51", kGbMessage, 7},
      {0, L"", kEnterAnInteger, 7},
      {0, L"12a", kEnterAnInteger, 7},
      {0, L"99999999999", kEnterAnInteger, 7},
  };
  for (const Case& c : cases) {
    PstTargetFields pst = FilledPst();
    pst.splitOn = 1;
    pst.sizeUnit = c.unit;
    pst.splitSizeText = c.size;
    // A value no valid size can give. It must still be there after a refusal, which shows that
    // splitBytes is written only when the size is accepted.
    pst.splitBytes = 7;
    EXPECT_EQ(ValidatePstTarget(pst), c.message) << c.unit << " " << c.size;
    EXPECT_EQ(pst.splitBytes, c.bytes) << c.unit << " " << c.size;
  }
}

TEST(PstTargetRules, SplitOffSkipsTheRangeButStillNeedsAnInteger) {
  PstTargetFields pst = FilledPst();
  // Five is below the 100 MB minimum and passes because splitting is off. The byte count keeps its
  // 42, yet an empty text is still refused.
  pst.splitSizeText = L"5";
  pst.splitBytes = 42;
  EXPECT_EQ(ValidatePstTarget(pst), L"");
  EXPECT_EQ(pst.splitBytes, 42);
  pst.splitSizeText = L"";
  EXPECT_EQ(ValidatePstTarget(pst), kEnterAnInteger);
}

TEST(PstTargetRules, FirstFailingFieldGivesItsMessage) {
  struct Case {
    // The rows show the order of the checks and what counts as empty. A folder of blanks is
    // refused because it is trimmed first, while names made of blanks pass. With both names empty,
    // the message for the file name wins over the one for the store name.
    void (*change)(PstTargetFields&);
    std::wstring message;
  } cases[] = {
      {[](PstTargetFields& p) { p.targetFolder = L"  \t"; }, L"Please select the target folder to create a PST file."},
      {[](PstTargetFields& p) { p.fileName.clear(); }, L"Please enter the PST file name for further process."},
      {[](PstTargetFields& p) { p.storeName.clear(); }, L"Please enter the PST store name for  further process."},
      {[](PstTargetFields& p) { p.passwordOn = true; }, L"Please enter the password to protect the PST file."},
      {[](PstTargetFields& p) { p.fileName = L"  "; p.storeName = L" "; }, L""},
      {[](PstTargetFields& p) { p.fileName.clear(); p.storeName.clear(); }, L"Please enter the PST file name for further process."},
  };
  for (const Case& c : cases) {
    // Starting from valid fields each time ties the message to the one change made by the row.
    PstTargetFields pst = FilledPst();
    c.change(pst);
    EXPECT_EQ(ValidatePstTarget(pst), c.message);
  }
}

TEST(PstTargetRules, TrimsOnlyTheFolderAndPassesThePasswordOnlyWhenChecked) {
  PstTargetFields pst = FilledPst();
  pst.targetFolder = L"  /data/out ";
  pst.fileName = L" name ";
  pst.password = L" secret ";
  EXPECT_EQ(ValidatePstTarget(pst), L"");
  EXPECT_EQ(pst.targetFolder, L"/data/out");
  EXPECT_EQ(pst.fileName, L" name ");
  EXPECT_EQ(pst.password, L" secret ");
  // The typed password stays in its field, but a run gets an empty one until the box is checked;
  // then it gets the text with its blanks.
  EXPECT_EQ(pst.PasswordForRun(), L"");
  pst.passwordOn = true;
  EXPECT_EQ(ValidatePstTarget(pst), L"");
  EXPECT_EQ(pst.PasswordForRun(), L" secret ");
}

TEST(MsgTargetRules, NeedsAFolder) {
  MsgTargetFields msg;
  msg.targetFolder = L" ";
  EXPECT_EQ(ValidateMsgTarget(msg), L"Please select the target folder to save EML Items To MSG Items.");
  msg.targetFolder = L" /out ";
  EXPECT_EQ(ValidateMsgTarget(msg), L"");
  EXPECT_EQ(msg.targetFolder, L"/out");
}

TEST(ExchangeTargetRules, HostedNeedsAnAddressAndPassword) {
  const std::wstring example = L"Please Enter User Email Id like \"user@example.com\"";
  struct Case {
    const wchar_t* server;
    const wchar_t* mailbox;
    // Without hosting any mailbox name that isn't blank will do and no password is needed. With
    // hosting the mailbox must look like an address and the password must not be empty, though a
    // single blank is accepted.
    int hosted;
    const wchar_t* password;
    int radio;
    std::wstring message;
    // The kind is the radio index plus one, and it is set even when the fields are refused: the
    // first row has radio 0 and kind 1 along with its message.
    TARGET_STORE_KIND kind;
  } cases[] = {
      {L" ", L"bob", 0, L"", 0, L"Please Enter Exchange Name.", 1},
      {L"mx", L" ", 0, L"", 1, L"Please Enter User Name.", 2},
      {L"mx", L"bob", 0, L"", 2, L"", 3},
      {L"mx", L"", 1, L"pw", 0, L"Please Enter User Email Id.", 1},
      {L"mx", L"bob", 1, L"pw", 1, example, 2},
      {L"mx", L"bob@corp.test", 1, L"", 2, L"Please Enter Hosted Password.", 3},
      {L"mx", L"bob@corp.test", 1, L" ", 0, L"", 1},
  };
  for (const Case& c : cases) {
    ExchangeTargetFields exchange;
    exchange.server = c.server;
    exchange.mailbox = c.mailbox;
    exchange.hosted = c.hosted;
    exchange.password = c.password;
    exchange.storeRadio = c.radio;
    EXPECT_EQ(ValidateExchangeTarget(exchange), c.message) << c.mailbox;
    EXPECT_EQ(exchange.storeKind, c.kind) << c.mailbox;
    EXPECT_EQ(exchange.password, c.password);
  }
  EXPECT_EQ(ExchangeMailboxLabel(true), L"Email");
  EXPECT_EQ(ExchangeMailboxLabel(false), L"Mailbox Name");
}

TEST(Office365TargetRules, UserAddressAndPassword) {
  const std::wstring example = L"Please Enter the office365 User Name like \"user@yourdomain.onmicrosoft.com\"";
  const std::wstring noPassword = L"Please Enter Office365 User Password.";
  struct Case {
    const wchar_t* user;
    // Unlike the hosted Exchange password, one made only of blanks is refused here. A password
    // with blanks around it passes and keeps them.
    const wchar_t* password;
    int radio;
    std::wstring message;
    // The kind is the radio index plus four, so 0, 1 and 2 give 4, 5 and 6, again also on a
    // refusal.
    TARGET_STORE_KIND kind;
  } cases[] = {
      {L"  ", L"pw", 0, L"Please Enter the office365 User Name.", 4},
      {L"bob", L"pw", 1, example, 5},
      {L"bob@corp.test", L"", 2, noPassword, 6},
      {L"bob@corp.test", L"   ", 0, noPassword, 4},
      {L" bob@corp.test ", L" pw ", 0, L"", 4},
  };
  for (const Case& c : cases) {
    Office365TargetFields office;
    office.user = c.user;
    office.password = c.password;
    office.storeRadio = c.radio;
    EXPECT_EQ(ValidateOffice365Target(office), c.message) << c.user;
    EXPECT_EQ(office.storeKind, c.kind) << c.user;
    EXPECT_EQ(office.password, c.password) << "a password is never trimmed";
  }
}

TEST(ProfileTargetRules, RadioGivesKindAndDefaultStore) {
  struct Case {
    // Radios 0 and 2 both give kind 1 and differ in the default store flag, which is true for
    // radio 0 alone. So the kind by itself doesn't tell these two choices apart.
    int radio;
    const wchar_t* combo;
    std::wstring message;
    TARGET_STORE_KIND kind;
    bool defaultStore;
  } cases[] = {
      {0, L"Work", L"", 1, true},
      {1, L"Work", L"", 2, false},
      {2, L"Work", L"", 1, false},
      {2, L"", L"Please Select a profile name from the combo box.", 1, false},
  };
  for (const Case& c : cases) {
    ProfileTargetFields profile;
    // Starts as true so that a false afterwards must have been written by the validator.
    profile.defaultStore = true;
    profile.storeRadio = c.radio;
    profile.comboText = c.combo;
    EXPECT_EQ(ValidateProfileTarget(profile), c.message);
    EXPECT_EQ(profile.storeKind, c.kind);
    EXPECT_EQ(profile.defaultStore, c.defaultStore);
    EXPECT_EQ(profile.profile, c.combo);
  }
}

TEST(ProfileTargetRules, ComboKeepsListOrderAndSelectsTheWantedName) {
  // The empty name is dropped, so the selected index counts the names kept: "Mid" is at 3 in this
  // list and at 2 in the combo.
  const std::vector<std::wstring> listed = {L"Zed", L"", L"Alpha", L"Mid"};
  ProfileComboItems items = MakeProfileComboItems(listed, L"Mid");
  EXPECT_EQ(items.names, (std::vector<std::wstring>{L"Zed", L"Alpha", L"Mid"}));
  EXPECT_EQ(items.selected, 2);
  // The match is case-sensitive. An unknown or empty wanted name falls back to the first entry,
  // and an empty list gives -1 for no selection.
  EXPECT_EQ(MakeProfileComboItems(listed, L"mid").selected, 0);
  EXPECT_EQ(MakeProfileComboItems(listed, L"").selected, 0);
  EXPECT_EQ(MakeProfileComboItems({}, L"Mid").selected, -1);
}

TEST(TargetFolderPick, TrailingSeparatorsGo) {
  EXPECT_EQ(PickedFolderPath(L"/data/out//"), L"/data/out");
  // The root keeps its separator, as removing it would leave an empty path.
  EXPECT_EQ(PickedFolderPath(L"/"), L"/");
}

}  // namespace
