/*
 * Gives each test a home in a temporary folder and drives the registered library through
 * automation calls. SetUp registers the library, finds its hooks and points it at that home;
 * TearDown resets what tests may have changed through the hooks. The helpers run the command-line
 * tool on the same home and turn expected exceptions into values that a test can compare.
 */
#include "DispatchFixture.h"

#include <cstdio>
#include <cstdlib>

#include "com/ClassRegistry.h"
#include "mapi/PasswordHash.h"
#include "win/Text.h"

void MapiDispatchTest::SetUp() {
  // Homes here get many mailboxes: their passwords are hashed with a low count
  // (by the library and by mapihome, which inherits it).
  ::setenv(mapi::kTestHashIterationsVariable, "1000", 1);
  std::wstring error;
  ASSERT_TRUE(com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) << win::ToUtf8(error);
  hooks_ = mapi::FindMapiHooks(MAPI_LIBRARY_PATH);
  ASSERT_NE(hooks_, nullptr);
  hooks_->SetHome(HomePath());
}

void MapiDispatchTest::TearDown() {
  // GoogleTest calls TearDown even after a fatal failure in SetUp, and then there may be no hooks
  // to reset.
  if (!hooks_) return;
  hooks_->ClearFaults();
  hooks_->SetProfileChooser({});
  hooks_->SetVersionText(L"");
  hooks_->SetPstCap(0);
  hooks_->SetHome(L"");
}

com::DispatchDriver MapiDispatchTest::NewSession() {
  com::DispatchDriver session;
  com::OleException error(com::S_OK);
  EXPECT_TRUE(session.CreateDispatch(mapi::kSessionProgId, &error)) << std::hex << error.Code();
  return session;
}

void MapiDispatchTest::Tool(const std::string& arguments, const std::string& password) {
  std::string command = std::string(MAPIHOME_TOOL_PATH) + " --home '" + win::ToUtf8(HomePath()) + "' " + arguments;
  if (!password.empty()) command += " --password-stdin";
  FILE* pipe = popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  if (!password.empty()) std::fputs((password + "\n").c_str(), pipe);
  // Closing the pipe ends the tool's input and waits for its exit. A failed assertion here leaves
  // only Tool; the calling test runs on.
  ASSERT_EQ(pclose(pipe), 0) << command;
}

std::wstring DispatchErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const com::DispatchException& e) {
    return e.Description();
  } catch (const com::OleException& e) {
    ADD_FAILURE() << "automation exception " << std::hex << e.Code() << " instead of a dispatch exception";
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

com::HRESULT OleErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const com::OleException& e) {
    return e.Code();
  } catch (const com::DispatchException& e) {
    ADD_FAILURE() << "dispatch exception: " << win::ToUtf8(e.Description());
    return com::E_FAIL;
  }
  return com::S_OK;
}

com::Variant Tags(std::initializer_list<uint32_t> tags) {
  com::VariantArray array;
  // A tag with its top bit set keeps its 32 bits but turns negative: 0x80000000 is passed as
  // -2147483648.
  for (uint32_t t : tags) array.emplace_back(int32_t(t));
  return com::Variant(std::move(array));
}
