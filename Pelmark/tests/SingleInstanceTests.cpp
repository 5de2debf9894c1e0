#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "SingleInstance.h"
#include <unistd.h>

namespace {

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstEnds) {
  const std::wstring name = L"pelmark-test-instance-" + std::to_wstring(::getpid());
  auto first = std::make_unique<SingleInstanceMutex>(name);
  ASSERT_EQ(first->GetCreationError(), 0u);
  {
    SingleInstanceMutex second(name);
    EXPECT_EQ(second.GetCreationError(), ERROR_ALREADY_EXISTS);
  }
  // Another name is another program.
  EXPECT_EQ(SingleInstanceMutex(name + L"-other").GetCreationError(), 0u);
  first.reset();
  EXPECT_EQ(SingleInstanceMutex(name).GetCreationError(), 0u);
}

}  // namespace
