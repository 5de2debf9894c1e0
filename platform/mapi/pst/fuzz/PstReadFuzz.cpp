// Fuzzes the store's own layer over a PST: open, folders, messages with their tables.
#include "PstFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return psttest::FuzzOnePst(data, size, psttest::ReadWholePstStore);
}
