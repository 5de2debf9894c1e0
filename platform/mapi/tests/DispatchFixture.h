#pragma once
// Tests of the library as the program meets it: created through the class
// registry, called only through DispatchDriver.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "win/tests/TestFolder.h"
#include "com/DispatchDriver.h"
#include "mapi/MapiLibrary.h"

class MapiDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new "Redemption.RDOSession".
  com::DispatchDriver NewSession();
  // Runs mapihome on this test's home; the password, if any, goes to its standard input.
  void Tool(const std::string& arguments, const std::string& password = "");

  mapi::MapiHooks& Hooks() { return *hooks_; }
  const win::testing::TestFolder& Temp() const { return temp_; }
  std::wstring HomePath() const { return temp_.Path() + L"/home"; }

 private:
  win::testing::TestFolder temp_;
  mapi::MapiHooks* hooks_ = nullptr;
};

// The description of the dispatch exception that f raises; a failure of the test otherwise.
std::wstring DispatchErrorText(const std::function<void()>& f);
// The code of the automation exception (not a dispatch exception) that f raises; S_OK when none.
com::HRESULT OleErrorCode(const std::function<void()>& f);

// Often used calls.
com::Variant Tags(std::initializer_list<uint32_t> tags);
inline com::Args A(std::initializer_list<com::Variant> args) { return com::Args(args); }
