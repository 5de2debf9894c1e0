/*
 * Checks that classes registered with a factory can be created by name through DispatchDriver or
 * CreateInstance, and that each way of failing gives its own code and text. The fixture's tests
 * share one class ID and answer with fakes whose default member tells which factory made them. The
 * ServerLibrary tests load a real shared library instead and create the class it registers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "com/ClassRegistry.h"
#include "com/DispatchDriver.h"
#include "com/testing/FakeDispatch.h"
#include "win/Text.h"

using namespace com;
using com::testing::FakeDispatch;

namespace {

const wchar_t kClassId[] = L"{6F1D2E3C-4B5A-4968-8776-A5B4C3D2E1F0}";

// Each creation makes a new fake. The closure keeps only the pointer to the name, so the text must
// outlive the registration; the callers pass literals.
ClassFactory FakeFactory(const wchar_t* name) {
  return [name] {
    auto [fake, object] = FakeDispatch::Make();
    fake->Answer(0, InvokeKind::Get, Variant(name));
    return object;
  };
}

class ClassRegistryTest : public ::testing::Test {
 protected:
  // Registrations outlive the driver and the test body, so the shared class ID is cleared here,
  // also when an ASSERT ends a test early.
  void TearDown() override { UnregisterClass(kClassId); }
};

}  // namespace

TEST_F(ClassRegistryTest, CreatesByProgIdOrClassIdInAnyLetterCase) {
  ASSERT_EQ(RegisterClass(L"Test.Session", kClassId, FakeFactory(L"made")), S_OK);
  for (const wchar_t* name : {L"Test.Session", L"TEST.session", kClassId,
                              L"{6f1d2e3c-4b5a-4968-8776-a5b4c3d2e1f0}"}) {
    DispatchDriver driver;
    EXPECT_TRUE(driver.CreateDispatch(name)) << name;
    EXPECT_EQ(driver.GetText(0), L"made");
  }
  std::wstring classId;
  EXPECT_EQ(ClassIdFromProgId(L"test.session", classId), S_OK);
  // The ID comes back in the spelling it was registered with, in capitals.
  EXPECT_EQ(classId, kClassId);
}

TEST_F(ClassRegistryTest, UnregisteredClassesFailWithTheSystemTexts) {
  // An empty ProgID registers the class under its ID alone; the empty name among the cases below
  // must still find nothing.
  ASSERT_EQ(RegisterClass(L"", kClassId, FakeFactory(L"by id only")), S_OK);
  struct Case {
    std::wstring name;
    HRESULT code;
    std::wstring text;
  };
  // The last ID differs from kClassId only in its final digit, 1 for 0. It is well formed but
  // unknown, hence a different code from the malformed names.
  const Case cases[] = {
      {L"Test.Missing", CO_E_CLASSSTRING, L"Invalid class string\r\n"},
      {L"", CO_E_CLASSSTRING, L"Invalid class string\r\n"},
      {L"{0000-bad}", CO_E_CLASSSTRING, L"Invalid class string\r\n"},
      {L"{6F1D2E3C-4B5A-4968-8776-A5B4C3D2E1F1}", REGDB_E_CLASSNOTREG, L"Class not registered\r\n"},
  };
  for (const Case& c : cases) {
    DispatchDriver driver;
    // Starts as a success code, so the check below passes only if CreateDispatch filled in the
    // failure.
    OleException error(S_OK);
    EXPECT_FALSE(driver.CreateDispatch(c.name, &error)) << win::ToUtf8(c.name);
    EXPECT_TRUE(driver.IsEmpty());
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_EQ(error.GetErrorMessage(), c.text);
  }
  // The class itself is there by its class ID.
  DispatchDriver driver;
  EXPECT_TRUE(driver.CreateDispatch(kClassId));
  UnregisterClass(kClassId);
  // The driver still holds the object made two lines up; a failed creation must drop it and leave
  // the driver empty.
  EXPECT_FALSE(driver.CreateDispatch(kClassId));
  EXPECT_TRUE(driver.IsEmpty());
}

TEST_F(ClassRegistryTest, AFailingFactoryAnswersItsCode) {
  ASSERT_EQ(RegisterClass(L"Test.Broken", kClassId, [] () -> DispatchPtr {
              throw OleException(E_NOTIMPL);
            }), S_OK);
  DispatchPtr object;
  EXPECT_EQ(CreateInstance(L"Test.Broken", object), E_NOTIMPL);
  // Registering the same names again replaces the factory. One that returns a null pointer without
  // throwing counts as a failure, E_FAIL.
  ASSERT_EQ(RegisterClass(L"Test.Broken", kClassId, [] { return DispatchPtr(); }), S_OK);
  EXPECT_EQ(CreateInstance(L"Test.Broken", object), E_FAIL);
  EXPECT_FALSE(object);
  EXPECT_EQ(RegisterClass(L"Test.Bad", L"not a class id", FakeFactory(L"")), CO_E_CLASSSTRING);
}

TEST_F(ClassRegistryTest, CreationFromManyThreads) {
  ASSERT_EQ(RegisterClass(L"Test.Session", kClassId, FakeFactory(L"made")), S_OK);
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&made] {
      for (int i = 0; i < 200; ++i) {
        DispatchDriver driver;
        if (driver.CreateDispatch(L"Test.Session") && driver.GetText(0) == L"made") ++made;
        // Runs at i = 0, 50, 100 and 150, so the factory is replaced 32 times while other threads
        // create from it.
        if (i % 50 == 0) RegisterClass(L"Test.Session", kClassId, FakeFactory(L"made"));
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 200 creations each: not one may fail during a replacement.
  EXPECT_EQ(made, 1600);
}

TEST(ServerLibrary, RegistersItsClassesWhenLoaded) {
  DispatchDriver driver;
  OleException error(S_OK);
  // Holds only while nothing in this process has loaded the library yet; it shows that the later
  // success comes from loading it.
  EXPECT_FALSE(driver.CreateDispatch(L"Pelcom.TestServer", &error));
  EXPECT_EQ(error.Code(), CO_E_CLASSSTRING);

  std::wstring text;
  ASSERT_TRUE(RegisterServerLibrary(win::FromUtf8(PELCOM_TEST_SERVER), &text)) << win::ToUtf8(text);
  ASSERT_TRUE(driver.CreateDispatch(L"Pelcom.TestServer"));
  EXPECT_EQ(driver.GetText(1), L"served");
  EXPECT_TRUE(driver.CreateDispatch(L"{0B6C1A52-3F1E-4C55-9D7A-2E8F4A6B1C90}"));
  // Loading it again is harmless.
  EXPECT_TRUE(RegisterServerLibrary(win::FromUtf8(PELCOM_TEST_SERVER)));
}

TEST(ServerLibrary, AMissingFileRegistersNothing) {
  std::wstring text;
  EXPECT_FALSE(RegisterServerLibrary(L"/nonexistent/libPelcomMissing.so", &text));
  // The error text must name the file that could not be loaded.
  EXPECT_NE(text.find(L"libPelcomMissing.so"), std::wstring::npos) << win::ToUtf8(text);
  DispatchDriver driver;
  OleException error(S_OK);
  EXPECT_FALSE(driver.CreateDispatch(L"Pelcom.Missing", &error));
  EXPECT_EQ(error.GetErrorMessage(), L"Invalid class string\r\n");
}
