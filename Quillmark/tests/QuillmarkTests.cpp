#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ProbeHost.h"
#include "com/ClassRegistry.h"
#include "mapi/MapiLibrary.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

const std::wstring kAdvice =
    L"\n\r\n\rSeems like Outlook is not installed in your system before installing Tovana Software."
    L"\n\rPlease install any version of Outlook 32 or 64 bit."
    L"\n\r\n\rIn case if Outlook is installed after Tovana Software installation, please reinstall Tovana Software."
    L"\n\rIn case if you still face any problem, please contact " +
    win::FromUtf8(PELMARK_SUPPORT_EMAIL) + L".";

bool IsPstFile(const std::wstring& path) {
  std::ifstream in(win::ToUtf8(path), std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string(magic, 4) == "!BDN";
}

// Whether this process holds the file open.
bool IsOpenInProcess(const std::wstring& path) {
  std::error_code ignored;
  const auto wanted = std::filesystem::canonical(win::ToUtf8(path), ignored);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    if (std::filesystem::read_symlink(fd.path(), ignored) == wanted) return true;
  }
  return false;
}

class QuillmarkProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PELMARK_MAPI_HOME", win::ToUtf8(temp_.Path() + L"/home").c_str(), 1);
    std::string error;
    ASSERT_TRUE(host_.Load(error)) << error;
  }

  // The mail-store library is installed on the machine, or it is not.
  static void InstallMailStore() { ASSERT_TRUE(com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH))); }
  static void RemoveMailStore() {
    com::UnregisterClass(mapi::kSessionClassId);
    com::UnregisterClass(mapi::kProfilesClassId);
  }

  std::wstring Path(const std::wstring& name) const { return temp_.Path() + L"/" + name; }

  win::testing::TestFolder temp_;
  ProbeHost host_{QUILLMARK_LIBRARY_PATH};
};

TEST_F(QuillmarkProbe, ExportsResolveAndTheErrorStartsAsSuccess) {
  for (const char* name : kQuillmarkExportNames) EXPECT_NE(host_.Symbol(name), nullptr) << name;
  EXPECT_EQ(host_.Symbol("GetPSTError"), host_.Symbol("GetError"));
  EXPECT_EQ(host_.Symbol("g_errorText"), nullptr);  // nothing else leaves the library
  EXPECT_EQ(host_.GetError(), L"Success");
  EXPECT_EQ(host_.GetPSTError(), L"Success");
}

TEST_F(QuillmarkProbe, WithoutTheMailStoreLibraryEveryFalseAnswerSaysWhy) {
  RemoveMailStore();
  EXPECT_FALSE(host_.Quillmark());
  EXPECT_EQ(host_.GetError(), L"Invalid class string. Please verify Outlook installed or not." + kAdvice);
  EXPECT_EQ(host_.GetError(), L"Success");  // the text is handed out once

  const std::wstring pst = Path(L"probe.pst");
  EXPECT_FALSE(host_.OpenPSTSession(pst));
  EXPECT_EQ(host_.GetPSTError(), L"Invalid class string. " + kAdvice);
  EXPECT_FALSE(std::filesystem::exists(win::ToUtf8(pst)));

  InstallMailStore();
  EXPECT_FALSE(host_.OpenPSTSession(L""));
  EXPECT_EQ(host_.GetError(), L"No path was given for the PST file.");
}

TEST_F(QuillmarkProbe, OpensANewPstForEveryPathAskedAndRecoversFromAFailedLogon) {
  InstallMailStore();
  EXPECT_TRUE(host_.Quillmark());
  EXPECT_EQ(host_.GetError(), L"Success");

  const std::wstring first = Path(L"first.pst"), second = Path(L"second.pst");
  std::ofstream(win::ToUtf8(first)) << "an old file in the way";
  ASSERT_TRUE(host_.OpenPSTSession(first));
  EXPECT_EQ(host_.GetError(), L"Success");
  EXPECT_TRUE(IsPstFile(first));
  EXPECT_TRUE(host_.OpenPSTSession(first));  // held already

  // Another path is a new store, not the first one answered again.
  ASSERT_TRUE(host_.OpenPSTSession(second));
  EXPECT_TRUE(IsPstFile(second));

  // A logon that fails leaves nothing held and says why; the next path opens.
  EXPECT_FALSE(host_.OpenPSTSession(Path(L"no-such-folder/third.pst")));
  EXPECT_NE(host_.GetError().find(L"MAPI_E_DISK_ERROR"), std::wstring::npos);
  std::filesystem::create_directory(win::ToUtf8(Path(L"folder.pst")));
  EXPECT_FALSE(host_.OpenPSTSession(Path(L"folder.pst")));
  EXPECT_EQ(host_.GetError(), L"The file \"" + Path(L"folder.pst") + L"\" could not be replaced: Access is denied.");
  std::filesystem::remove(win::ToUtf8(first));
  ASSERT_TRUE(host_.OpenPSTSession(first));
  EXPECT_TRUE(IsPstFile(first));

  host_.ClosePSTSession();
  host_.ClosePSTSession();  // nothing left to close
  EXPECT_EQ(host_.GetError(), L"Success");
}

TEST_F(QuillmarkProbe, HeldStoreAnswersOnlyWhileItsFileIsThereAndAnEmptyPathLetsItGo) {
  InstallMailStore();
  const std::wstring pst = Path(L"held.pst");
  ASSERT_TRUE(host_.OpenPSTSession(pst));
  ASSERT_TRUE(IsOpenInProcess(pst));

  // Deleted, or replaced by another file, behind the held store: a new store.
  for (const bool replace : {false, true}) {
    std::filesystem::remove(win::ToUtf8(pst));
    if (replace) std::ofstream(win::ToUtf8(pst)) << "someone else's file";
    ASSERT_TRUE(host_.OpenPSTSession(pst)) << replace;
    EXPECT_TRUE(IsPstFile(pst)) << replace;
    EXPECT_TRUE(IsOpenInProcess(pst)) << replace;
  }

  EXPECT_FALSE(host_.OpenPSTSession(L""));
  EXPECT_EQ(host_.GetError(), L"No path was given for the PST file.");
  EXPECT_FALSE(IsOpenInProcess(pst));  // the refusal let the earlier store go
}

TEST_F(QuillmarkProbe, UnloadingLogsAnOpenSessionOffAndTheLibraryLoadsAgain) {
  InstallMailStore();
  const std::wstring pst = Path(L"left-open.pst");
  ASSERT_TRUE(host_.OpenPSTSession(pst));
  ASSERT_TRUE(IsOpenInProcess(pst));  // the store keeps its file open while logged on

  host_.Unload();
  EXPECT_FALSE(host_.IsResident());  // hidden symbols let the library really go
  EXPECT_FALSE(IsOpenInProcess(pst));  // so its session was logged off on the way

  std::string error;
  ASSERT_TRUE(host_.Load(error)) << error;
  EXPECT_EQ(host_.GetError(), L"Success");
  ASSERT_TRUE(host_.OpenPSTSession(pst));
  EXPECT_TRUE(IsPstFile(pst));
  host_.ClosePSTSession();
}

}  // namespace
