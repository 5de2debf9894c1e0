/*
 * Checks the helpers that stand between the engine and COM: the texts made from exceptions, the
 * release that swallows failures, the guarded call and the creation of a Redemption session. Fake
 * dispatch objects and factories registered by the tests take the place of real servers, so each
 * failure is set up where it is expected. The session tests share one class registration, which
 * has to be cleared between cases.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "com/ClassRegistry.h"
#include "com/testing/FakeDispatch.h"
#include "engine/ComCall.h"
#include "win/Text.h"

using com::DispatchDriver;
using com::DispatchException;
using com::InvokeKind;
using com::OleException;
using com::Variant;
using com::testing::FakeDispatch;

namespace {

// Follows the system text directly, so it opens with the point that ends that sentence. Its breaks
// are \n\r, not the \r\n of system texts, and the comparison is exact: tidying them here alone
// would fail the tests.
const std::wstring kAdvice =
    L".\n\r\n\rSeems like Outlook is not installed in your system before installing Tovana Software."
    L"\n\rPlease install any version of Outlook 32 or 64 bit."
    L"\n\r\n\rIn case if Outlook is installed after Tovana Software installation, please reinstall Tovana "
    L"Software."
    L"\n\rIn case if you still face any problem, please contact support@tovana-software.example.";

TEST(ComCall, OutlookMissingTextFromSystemTexts) {
  struct Case {
    com::HRESULT code;
    std::wstring message;
  };
  const Case cases[] = {
      {com::CO_E_CLASSSTRING, L"Invalid class string"},
      {com::REGDB_E_CLASSNOTREG, L"Class not registered"},
      // The closing point and the line break go; the advice brings its own point.
      {com::DISP_E_MEMBERNOTFOUND, L"Member not found"},
      // Breaks inside are removed, not replaced by blanks.
      {com::MakeHResult(0x800703EDu),
       L"The volume does not contain a recognized file system.Please make sure that all required file "
       L"system drivers are loaded and that the volume is not corrupted"},
      // A code without a system text gives the advice alone.
      {com::MakeHResult(0x80041234u), L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutlookMissingText(OleException(c.code)), c.message + kAdvice) << com::HResultHex(c.code);
  }
}

TEST(ComCall, ExceptionTextsAreCutTo499Units) {
  // Lengths count UTF-16 units whatever the size of wchar_t: where that has 32 bits, this literal
  // is one element but still counts as two. So 497 + 2 = 499 fits and the emoji stays, while 498 +
  // 2 = 500 is one too many and the whole emoji goes, leaving 498 letters.
  const std::wstring emoji = L"\U0001F600";  // two UTF-16 units
  struct Case {
    std::wstring description;
    std::wstring text;
  };
  const Case cases[] = {
      {std::wstring(800, L'x'), std::wstring(499, L'x')},
      {std::wstring(499, L'y'), std::wstring(499, L'y')},
      {std::wstring(500, L'z'), std::wstring(499, L'z')},
      {std::wstring(497, L'a') + emoji, std::wstring(497, L'a') + emoji},  // 499 units
      {std::wstring(498, L'a') + emoji, std::wstring(498, L'a')},          // would split the pair
      {L"", L""},
  };
  for (const Case& c : cases) {
    DispatchException e(c.description);
    EXPECT_EQ(DispatchExceptionText(&e), c.text) << c.description.size();
  }
  EXPECT_EQ(DispatchExceptionText(nullptr), L"");
  EXPECT_EQ(OleExceptionText(nullptr), L"");
  OleException ole(com::REGDB_E_CLASSNOTREG);
  // Unlike the Outlook text above, this one keeps the system text's closing line break.
  EXPECT_EQ(OleExceptionText(&ole), L"Class not registered\r\n");
}

TEST(ComCall, SafeReleaseNeverThrowsAndEmptiesTheDriver) {
  const std::function<void()> throwers[] = {
      nullptr,
      [] { throw DispatchException(L"release failed"); },
      [] { throw OleException(com::E_UNEXPECTED); },
      [] { throw std::runtime_error("release failed"); },
  };
  for (const auto& thrower : throwers) {
    int destroyed = 0;
    auto [fake, object] = FakeDispatch::Make();
    fake->OnDestroy([&destroyed] { ++destroyed; });
    if (thrower) fake->ThrowOnNextRelease(thrower);
    // The object is moved in, so the driver is left with the one reference and a single release
    // must destroy the fake, even when that release throws. The fake pointer must not be used
    // after it.
    DispatchDriver driver(std::move(object));
    SafeRelease(driver);
    EXPECT_TRUE(driver.IsEmpty());
    EXPECT_EQ(destroyed, 1);
    SafeRelease(driver);  // an empty driver: nothing happens
  }
}

TEST(ComCall, GuardedCallsKeepTheLastFailureText) {
  auto [fake, object] = FakeDispatch::Make();
  fake->Fail(1, InvokeKind::Method, L"first failure")
      .Fail(2, InvokeKind::Method, L"second failure")
      .FailCode(3, InvokeKind::Method, com::DISP_E_TYPEMISMATCH)
      .Answer(4, InvokeKind::Get, Variant(7));
  DispatchDriver driver(object);
  // One text runs through all the calls below, so each check also depends on what the calls before
  // it left there.
  std::wstring error = L"earlier";

  EXPECT_FALSE(GuardedComCall([&] { driver.CallMethod(1); }, &error));
  EXPECT_FALSE(GuardedComCall([&] { driver.CallMethod(2); }, &error));
  EXPECT_EQ(error, L"second failure");

  // An automation exception without a description from the object: swallowed
  // unless the call site keeps those texts.
  EXPECT_FALSE(GuardedComCall([&] { driver.CallMethod(3); }, &error));
  EXPECT_EQ(error, L"second failure");
  EXPECT_FALSE(GuardedComCall([&] { driver.CallMethod(3); }, &error, OleClause::KeepText));
  EXPECT_EQ(error, L"Type mismatch.\r\n");

  // Anything else is swallowed; a success does not clear the text.
  EXPECT_FALSE(GuardedComCall([] { throw std::runtime_error("other"); }, &error, OleClause::KeepText));
  int value = 0;
  EXPECT_TRUE(GuardedComCall([&] { value = driver.GetInt(4); }, &error));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(error, L"Type mismatch.\r\n");
  // A call site that drops the text.
  EXPECT_FALSE(GuardedComCall([&] { driver.CallMethod(1); }, nullptr));
}

class RedemptionSessionTest : public ::testing::Test {
 protected:
  void TearDown() override { com::UnregisterClass(kRedemptionSessionClassId); }

  // Static, so that the lambdas in the case table can call it without a fixture object. An empty
  // ProgID leaves the class reachable by its class ID alone.
  static void Register(const std::wstring& progId, com::ClassFactory factory) {
    ASSERT_EQ(com::RegisterClass(progId, kRedemptionSessionClassId, std::move(factory)), com::S_OK);
  }
  static com::DispatchPtr NewSession() { return FakeDispatch::Make().second; }
};

TEST_F(RedemptionSessionTest, CreationByProgIdThenClassId) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    bool created;
    std::wstring error;
  };
  // The ProgID is tried first, then the class ID. Success at the first try leaves the error text
  // alone; success at the second still reports the first failure, so a filled error does not mean
  // that no session was made.
  const Case cases[] = {
      {"registered", [] { Register(L"Redemption.RDOSession", NewSession); }, true, L"earlier"},
      {"class ID only", [] { Register(L"", NewSession); }, true, L"Invalid class string" + kAdvice},
      {"nothing registered", [] {}, false, L"Invalid class string" + kAdvice},
      {"creation fails",
       [] {
         Register(L"Redemption.RDOSession", []() -> com::DispatchPtr { throw OleException(com::E_NOTIMPL); });
       },
       false, L"Not implemented" + kAdvice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left its class registered, and "nothing registered" would then find
    // a session.
    com::UnregisterClass(kRedemptionSessionClassId);
    c.setUp();
    DispatchDriver driver;
    std::wstring error = L"earlier";
    EXPECT_EQ(CreateRedemptionSession(driver, error), c.created);
    EXPECT_EQ(driver.IsEmpty(), !c.created);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
