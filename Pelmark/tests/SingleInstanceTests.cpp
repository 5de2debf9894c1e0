/*
 * Checks that a name can be held by one SingleInstanceMutex at a time, that a different name is
 * independent, and that the name becomes free when its holder is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "SingleInstance.h"
#include "win/tests/TestFolder.h"

namespace {

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstEnds) {
  // The lock files go to a runtime folder of the test's own.
  win::testing::TestFolder runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards the pointer is
  // only compared with null, to tell an unset variable from an empty one.
  const std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.NativePath().c_str(), 1);

  const std::wstring name = L"TOVANA_MAILVANE-82CA-4f81-97C5-006FF4A4E302";
  auto first = std::make_unique<SingleInstanceMutex>(name);
  ASSERT_EQ(first->GetCreationError(), 0u);
  EXPECT_TRUE(std::filesystem::exists(runtime.NativePath() + "/TOVANA_MAILVANE-82CA-4f81-97C5-006FF4A4E302.lock"));
  {
    SingleInstanceMutex second(name);
    EXPECT_EQ(second.GetCreationError(), ERROR_ALREADY_EXISTS);
  }
  // Another name is another program.
  EXPECT_EQ(SingleInstanceMutex(name + L"-other").GetCreationError(), 0u);
  // Destroys the holder, so the next construction must report 0 again.
  first.reset();
  EXPECT_EQ(SingleInstanceMutex(name).GetCreationError(), 0u);

  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
