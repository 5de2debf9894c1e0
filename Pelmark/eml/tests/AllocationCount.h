#pragma once
// Counts the bytes that the calling thread asks of operator new, so that a test
// can tell work that grows with its input from work that grows with its square
// without timing anything.
#include <cstddef>

namespace emltest {

// Bytes allocated by this thread since it started.
size_t AllocatedBytes();

template <typename F>
size_t BytesAllocatedBy(F&& f) {
  const size_t before = AllocatedBytes();
  f();
  return AllocatedBytes() - before;
}

}  // namespace emltest
