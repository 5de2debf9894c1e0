/*
 * Checks password hashes, the home directory and session logons against real files in a temporary
 * folder. A global environment lowers the hash count before the first test, and the tests that
 * change environment variables put them back themselves. Refusals are compared by error code
 * through CodeOf, or by the exception's text where the reason given matters. Session tests point
 * the home override at their own folder and must clear it at the end, because it outlives the
 * Session objects.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win/tests/TestFolder.h"
#include "mapi/Home.h"
#include "mapi/MapiError.h"
#include "mapi/LibrarySettings.h"
#include "mapi/PasswordHash.h"
#include "mapi/Session.h"
#include "win/Text.h"

using namespace mapi;

namespace {

// 0 stands for a call that threw nothing. Exceptions of other types pass through and fail the test
// in GoogleTest.
uint32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MapiError& e) {
    return e.Code();
  }
  return 0;
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(win::ToUtf8(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The homes these tests build hash with a low count; the hash test below
// puts the real one back for itself.
class LowHashCount : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv(kTestHashIterationsVariable, "1000", 1); }
};
// The constant is there for its initializer, which registers the environment before main runs the
// tests. GoogleTest owns the object and deletes it.
const auto* const g_lowHashCount = ::testing::AddGlobalTestEnvironment(new LowHashCount);

}  // namespace

TEST(PasswordHash, SaltedAndVerified) {
  const char* set = std::getenv(kTestHashIterationsVariable);
  // Copied at once: the pointer from getenv may no longer hold once the variable is changed below.
  const std::string lowered = set ? set : "";
  // The real count, once: a new hash carries it and verifies with it.
  ::unsetenv(kTestHashIterationsVariable);
  EXPECT_EQ(PasswordHashIterations(), 600000);
  const std::wstring real = HashPassword(L"S3cret!");
  // rfind with position 0 can match only at the start, so this tests for a prefix without
  // searching the rest.
  EXPECT_EQ(real.rfind(L"pbkdf2-sha256$600000$", 0), 0u) << win::ToUtf8(real);
  EXPECT_TRUE(VerifyPassword(L"S3cret!", real));
  EXPECT_FALSE(VerifyPassword(L"s3cret!", real));

  // The test count lowers new hashes only, and only within bounds.
  for (const char* value : {"0", "999", "600000", "9000000", "12x", ""}) {
    ::setenv(kTestHashIterationsVariable, value, 1);
    // 999 and 9000000 lie outside the bounds, 12x is not wholly a number and the last value is
    // empty; each falls back to the real count.
    EXPECT_EQ(PasswordHashIterations(), 600000) << value;
  }
  ::setenv(kTestHashIterationsVariable, "2500", 1);
  std::wstring a = HashPassword(L"S3cret!");
  std::wstring b = HashPassword(L"S3cret!");
  // The variable is put back before the hashes are verified. They were made with 2500 and are
  // checked under another setting, so verification has to take the count from the hash itself.
  if (lowered.empty()) {
    ::unsetenv(kTestHashIterationsVariable);
  } else {
    ::setenv(kTestHashIterationsVariable, lowered.c_str(), 1);
  }
  EXPECT_EQ(a.rfind(L"pbkdf2-sha256$2500$", 0), 0u) << win::ToUtf8(a);
  EXPECT_NE(a, b);  // salted
  EXPECT_EQ(a.find(L"S3cret"), std::wstring::npos);
  EXPECT_TRUE(VerifyPassword(L"S3cret!", a));
  EXPECT_TRUE(VerifyPassword(L"S3cret!", b));
  EXPECT_FALSE(VerifyPassword(L"s3cret!", a));
  EXPECT_FALSE(VerifyPassword(L"", a));
  EXPECT_FALSE(VerifyPassword(L"S3cret!", L""));
  // A count that is not a number makes the hash match nothing; it must not throw.
  EXPECT_FALSE(VerifyPassword(L"S3cret!", L"pbkdf2-sha256$x$00$00"));

  // A home made before the count was raised: its hashes carry 60,000 and still verify.
  const std::wstring old =
      L"pbkdf2-sha256$60000$5eed0f1a2b3c4d5e6f708192a3b4c5d6$"
      L"e4b735318e0fa8f848d175e51914fc250d40730eb0d3f7faee50ad19e3a82139";
  EXPECT_TRUE(VerifyPassword(L"Pa55w\u00F6rd", old));
  // The passwords differ only in the umlaut. The check after this one swaps the first 19
  // characters, "pbkdf2-sha256$60000", for a count of 6000 and keeps the salt and digest, so a
  // mismatch can come only from the count.
  EXPECT_FALSE(VerifyPassword(L"Pa55word", old));
  // The count is part of what is verified.
  EXPECT_FALSE(VerifyPassword(L"Pa55w\u00F6rd", L"pbkdf2-sha256$6000" + old.substr(19)));
}

TEST(Home, BuildsADirectoryOfServersMailboxesArchivesAndProfiles) {
  win::testing::TestFolder temp;
  std::wstring path = temp.Path() + L"/home";
  // Without the create flag a missing home is an error, and nothing is made in its place.
  EXPECT_EQ(CodeOf([&] { Home(path).Open(false); }), MAPI_E_NOT_FOUND);
  Home home(path);
  home.Open(true);
  struct stat st {};
  ASSERT_EQ(::stat(win::ToUtf8(path).c_str(), &st), 0);
  // The mask drops the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  home.AddServer(L"ex1.corp");
  EXPECT_EQ(CodeOf([&] { home.AddServer(L"EX1.corp"); }), MAPI_E_COLLISION);
  home.AddMailbox(L"ex1.corp", L"john@corp.test", L"john", L"John Smith", L"Pa55word", 0);
  // The user name j2 is new, so the collision comes from the address, which is compared without
  // regard to case.
  EXPECT_EQ(CodeOf([&] { home.AddMailbox(L"ex1.corp", L"JOHN@corp.test", L"j2", L"", L"x", 0); }), MAPI_E_COLLISION);
  EXPECT_EQ(CodeOf([&] { home.AddMailbox(L"nowhere", L"a@b", L"a", L"", L"x", 0); }), MAPI_E_NOT_FOUND);
  // With an empty name the archive is named after the mailbox's display name, as checked below:
  // "Online Archive - John Smith".
  home.AddArchive(L"john@corp.test", L"");
  home.AddPublicFolder(L"ex1.corp", L"Shared");
  home.AddProfile(L"Outlook", false);
  home.AddProfile(L"Second", true);
  home.AddProfileStore(L"Outlook", {L"mailbox", L"john@corp.test"});
  // A personal-folders file must be given by its full path.
  EXPECT_EQ(CodeOf([&] { home.AddProfileStore(L"Outlook", {L"pst", L"relative.pst"}); }), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(CodeOf([&] { home.AddProfileStore(L"None", {L"mailbox", L"john@corp.test"}); }), MAPI_E_NOT_FOUND);

  // The password is kept only as a hash.
  EXPECT_EQ(ReadAll(path + L"/home.sqlite").find("Pa55word"), std::string::npos);

  // The mailbox is found by its display name here, with case and surrounding blanks ignored in the
  // lookup.
  auto m = home.FindMailbox(L"EX1.CORP", L" JOHN SMITH ");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->smtp, L"john@corp.test");
  EXPECT_TRUE(VerifyPassword(L"Pa55word", m->passwordHash));
  EXPECT_EQ(m->archiveName, L"Online Archive - John Smith");
  EXPECT_FALSE(home.FindMailbox(L"ex1.corp", L"jane").has_value());
  EXPECT_EQ(home.OpenArchiveStore(*m)->Name(), L"Online Archive - John Smith");
  auto pub = home.OpenPublicStore(L"ex1.corp");
  EXPECT_EQ(pub->Kind(), kStoreKindPublicFolders);
  EXPECT_EQ(pub->SubfolderAt(pub->IpmRootFolder().id, 1).name, L"Shared");

  auto profiles = home.Profiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_FALSE(profiles[0].isDefault);  // the last one asked for is the default
  EXPECT_TRUE(profiles[1].isDefault);
  ASSERT_EQ(profiles[0].stores.size(), 1u);
  EXPECT_EQ(profiles[0].stores[0].ref, L"john@corp.test");
  EXPECT_EQ(home.PstCap(), kDefaultPstCapBytes);
  home.SetPstCap(1000);
  EXPECT_EQ(home.PstCap(), 1000u);
}

TEST(Home, RefusesAFolderOrFileThatOthersCouldSteer) {
  win::testing::TestFolder temp;
  std::string base = win::ToUtf8(temp.Path());
  // This home is sound in itself, so a refusal through the link to it can come only from the link.
  Home(win::FromUtf8(base + "/real")).Open(true);
  std::filesystem::create_symlink(base + "/real", base + "/linked");
  std::filesystem::create_directories(base + "/dangling/stores");
  // The link's target does not exist. Opening with create would make that file if the link were
  // followed, which the check after the loop rules out.
  std::filesystem::create_symlink(base + "/elsewhere.sqlite", base + "/dangling/home.sqlite");
  Home(win::FromUtf8(base + "/foreign")).Open(true);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((base + "/foreign").c_str(), 65534, 65534), 0);
  }
  struct Case {
    const char* home;
    const wchar_t* why;
  } cases[] = {
      {"linked", L"is a symbolic link"},
      {"linked/", L"is a symbolic link"},  // a trailing "/" would follow the link
      {"linked/./", L"is a symbolic link"},
      {"dangling", L"is a link or not a file"},
      {"foreign", L"belongs to another user"},
  };
  for (const Case& c : cases) {
    if (std::string(c.home) == "foreign" && !root) continue;  // only root can give a folder away
    // Asking to create must not get around a refusal, so both ways of opening have to fail with
    // the same reason.
    for (bool create : {false, true}) {
      try {
        Home(win::FromUtf8(base + "/" + c.home)).Open(create);
        ADD_FAILURE() << c.home << " was used";
      } catch (const MapiError& e) {
        EXPECT_EQ(e.Code(), MAPI_E_NO_ACCESS) << c.home;
        EXPECT_NE(e.Text().find(c.why), std::wstring::npos) << e.what();
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(base + "/elsewhere.sqlite"));

  // A home open to others is closed; a dangling link where a store goes makes nothing.
  std::wstring path = temp.Path() + L"/open";
  // The temporary Home is gone at the end of this statement, so the mode is changed while no
  // object has the home open.
  Home(path).Open(true);
  ::chmod(win::ToUtf8(path).c_str(), 0777);
  Home home(path);
  home.Open(false);
  struct stat st {};
  ASSERT_EQ(::stat(win::ToUtf8(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  home.AddServer(L"ex1.corp");
  // The first mailbox of a new home gets its store under this name, so AddMailbox meets the link
  // exactly where it would make the file.
  std::filesystem::create_symlink(base + "/planted.store", win::ToUtf8(path) + "/stores/mailbox-1.store");
  EXPECT_EQ(CodeOf([&] { home.AddMailbox(L"ex1.corp", L"a@corp", L"a", L"", L"pw", 0); }), MAPI_E_NO_ACCESS);
  EXPECT_FALSE(std::filesystem::exists(base + "/planted.store"));
  // The failed call must leave no entry behind either, or the directory would list a mailbox
  // without a store.
  EXPECT_FALSE(home.FindMailboxBySmtp(L"a@corp").has_value());
}

// A refused home is no missing home: logons and the profile list say why.
TEST(Session, ARefusedHomeGivesItsReason) {
  win::testing::TestFolder temp;
  std::string base = win::ToUtf8(temp.Path());
  {
    // The inner block ends this Home before sessions open the same files.
    Home real(win::FromUtf8(base + "/real"));
    real.Open(true);
    real.AddServer(L"ex1.corp");
    real.AddMailbox(L"ex1.corp", L"john@corp.test", L"john", L"", L"", 0);
    real.AddProfile(L"Outlook", true);
    real.AddProfileStore(L"Outlook", ProfileStore{L"mailbox", L"john@corp.test"});
  }
  std::filesystem::create_symlink(base + "/real", base + "/linked");
  std::filesystem::create_directories(base + "/dangling/stores");
  // Unlike in the test above, this link leads to an existing database, so it is refused for being
  // a link and not for a missing target.
  std::filesystem::create_symlink(base + "/real/home.sqlite", base + "/dangling/home.sqlite");
  struct Case {
    const char* home;
    const wchar_t* why;
  } cases[] = {
      {"linked", L"is a symbolic link"},
      {"linked/", L"is a symbolic link"},
      {"dangling", L"is a link or not a file"},
      {"missing", L"there is no mail-store home at"},
  };
  for (const Case& c : cases) {
    SetHomeOverride(win::FromUtf8(base + "/" + c.home));
    // Both stay empty unless the matching call throws, so an empty text below means that no error
    // was raised.
    std::wstring logon, list;
    try {
      Session().Logon(L"Outlook", false, 0);
    } catch (const MapiError& e) {
      logon = e.Text();
    }
    try {
      // A missing home has no profiles; a refused one is no empty list.
      EXPECT_EQ(Session::ProfileNames(), std::vector<std::wstring>{}) << c.home;
      // Reached only when ProfileNames did not throw. For a refused home the reason comes from
      // that first call.
      EXPECT_EQ(Session::DefaultProfileName(), L"") << c.home;
    } catch (const MapiError& e) {
      list = e.Text();
    }
    EXPECT_NE(logon.find(L"MAPI_E_LOGON_FAILED"), std::wstring::npos) << c.home << ": " << win::ToUtf8(logon);
    EXPECT_NE(logon.find(c.why), std::wstring::npos) << c.home << ": " << win::ToUtf8(logon);
    if (std::string(c.home) == "missing") {
      EXPECT_EQ(list, L"");
    } else {
      EXPECT_NE(list.find(c.why), std::wstring::npos) << c.home << ": " << win::ToUtf8(list);
    }
  }
  // The same home opened by its real path lists its profile, so the refusals above came from the
  // way it was reached.
  SetHomeOverride(win::FromUtf8(base + "/real"));
  EXPECT_EQ(Session::ProfileNames(), std::vector<std::wstring>{L"Outlook"});
  SetHomeOverride(L"");
}

TEST(Home, WithoutHomeThereIsNoDefaultHome) {
  struct SavedEnv {
    const char* name;
    std::string value;
    bool set;
  } saved[] = {{"PELMARK_MAPI_HOME", "", false}, {"XDG_DATA_HOME", "", false}, {"HOME", "", false}};
  for (auto& v : saved) {
    // The value is copied into the array before the variable is removed. Variables that were not
    // set keep set as false and are not created again afterwards.
    if (const char* now = std::getenv(v.name)) v = {v.name, now, true};
    ::unsetenv(v.name);
  }
  std::wstring path = Home::DefaultPath();
  std::wstring text;
  try {
    // Even with create there is no path to make a home at, so this has to throw.
    Home().Open(true);
  } catch (const MapiError& e) {
    text = e.Text();
  }
  // Restored before the expectations, so that the later tests find their environment whatever the
  // outcome here.
  for (auto& v : saved)
    if (v.set) ::setenv(v.name, v.value.c_str(), 1);
  EXPECT_EQ(path, L"");
  EXPECT_NE(text.find(L"neither PELMARK_MAPI_HOME nor HOME is set"), std::wstring::npos) << win::ToUtf8(text);
}

// Wrong password, wrong user, unknown address and mailbox without a password must all cost the
// same single derivation as a successful logon, so the time spent does not tell these cases apart.
TEST(Session, EveryHostedLogonCostsOneHash) {
  win::testing::TestFolder temp;
  Home home(temp.Path() + L"/home");
  home.Open(true);
  home.AddServer(L"ex1.corp");
  home.AddMailbox(L"ex1.corp", L"john@corp.test", L"john", L"John Smith", L"J0hn-pass", 0);
  // A mailbox without a password cannot be logged on to this way, not even with an empty one.
  home.AddMailbox(L"ex1.corp", L"nopw@corp.test", L"nopw", L"", L"", 0);
  SetHomeOverride(home.Path());
  struct Case {
    const wchar_t* smtp;
    const wchar_t* user;
    const wchar_t* password;
    bool accepted;
  } cases[] = {
      {L"john@corp.test", L"john", L"J0hn-pass", true},
      {L"john@corp.test", L"john", L"wrong", false},
      {L"john@corp.test", L"mary", L"J0hn-pass", false},
      {L"jane@corp.test", L"jane", L"J0hn-pass", false},
      {L"nopw@corp.test", L"nopw", L"", false},
      // Address and user are read alike, blanks around them dropped; the password is taken as typed.
      {L" john@corp.test  ", L" john@corp.test  ", L"J0hn-pass", true},
      {L"john@corp.test", L"\tjohn ", L"J0hn-pass", true},
      {L"john@corp.test", L"john", L"J0hn-pass ", false},
  };
  for (const Case& c : cases) {
    Session session;
    // The counter is a running total that already includes the hashes made while building the
    // home, so only the difference across the logon counts.
    uint64_t before = PasswordDerivations();
    uint32_t code = CodeOf([&] { session.LogonHostedExchangeMailbox(c.smtp, c.user, c.password); });
    EXPECT_EQ(PasswordDerivations() - before, 1u) << win::ToUtf8(c.smtp) << " " << win::ToUtf8(c.user);
    EXPECT_EQ(code, c.accepted ? 0u : MAPI_E_LOGON_FAILED);
  }
  SetHomeOverride(L"");
}

TEST(Home, AMailServerThatTheToolRefusesIsNotAddedAtAll) {
  win::testing::TestFolder temp;
  const std::wstring path = temp.Path() + L"/home";
  auto tool = [&](const std::string& arguments) {
    // std::system gives 0 only when the shell ran and the tool exited with 0. The tool's error
    // output is hidden because the refusals are expected.
    return std::system((std::string(MAPIHOME_TOOL_PATH) + " --home '" + win::ToUtf8(path) + "' " + arguments +
                        " 2>/dev/null")
                           .c_str());
  };
  ASSERT_EQ(tool("init"), 0);
  // In order: a scheme other than imaps, a path after the host, a port above 65535, and a
  // certificate file given by a relative path.
  const char* refused[] = {"--imap https://mail.test", "--imap imaps://mail.test/INBOX",
                           "--imap imaps://mail.test:99999", "--imap imaps://mail.test --ca-file ca.pem"};
  for (const char* arguments : refused) {
    SCOPED_TRACE(arguments);
    EXPECT_NE(tool(std::string("add-server mail.test ") + arguments), 0);
    // A fresh Home reads what the tool's own process left on disk. A leftover entry would also
    // make the valid command below collide, since all of them use the same server name.
    Home home(path);
    home.Open(false);
    EXPECT_TRUE(home.ServerNames().empty()) << "a refused server would keep its mail in a store of the home";
  }
  // The command put right then works, as the first one it is.
  ASSERT_EQ(tool("add-server mail.test --imap imaps://mail.test --ca-file /etc/ssl/mail.pem"), 0);
  Home home(path);
  home.Open(false);
  auto imap = home.ServerImap(L"mail.test");
  ASSERT_TRUE(imap.has_value());
  EXPECT_EQ(imap->caFile, L"/etc/ssl/mail.pem");
}
