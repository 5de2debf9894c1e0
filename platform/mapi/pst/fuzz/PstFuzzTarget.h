#pragma once
// One fuzzing input as a PST file: its checksums made right (so that the reader
// meets what the input changed, not a checksum failure), written to a file of
// its own in memory-backed space, and read whole by `read`.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "../tests/PstDamage.h"

namespace psttest {

template <typename Read>
int FuzzOnePst(const uint8_t* data, size_t size, Read read) {
  static const std::string path = "/dev/shm/pst-fuzz-" + std::to_string(::getpid()) + ".pst";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FixChecksums(bytes);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  read(path);
  return 0;
}

}  // namespace psttest
