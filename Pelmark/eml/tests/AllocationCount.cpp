#include "AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {
thread_local size_t t_allocated = 0;
}

size_t emltest::AllocatedBytes() { return t_allocated; }

// The test program's own global allocation functions; the other forms of
// new and delete of the library forward to these.
void* operator new(size_t size) {
  t_allocated += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
