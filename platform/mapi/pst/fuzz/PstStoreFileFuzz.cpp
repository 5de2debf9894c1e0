// Fuzzes a PST through the store-file interface the program uses, closing included
// (which writes the tables that a damaged file left behind).
#include "PstFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return psttest::FuzzOnePst(data, size, psttest::ReadWholeStoreFile);
}
