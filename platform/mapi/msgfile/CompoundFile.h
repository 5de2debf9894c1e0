#pragma once
// Writing an OLE compound file (version 3, 512-byte sectors) in one pass: the
// storages and streams are collected first, then laid out and written in order.
// Building takes time in proportion to the entries and bytes, whatever their number.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

class CompoundFile {
 public:
  using Id = uint32_t;
  static constexpr Id kRoot = 0;

  explicit CompoundFile(const uint8_t rootClassId[16]);

  // Names are ASCII, at most 31 characters, unique within their storage.
  Id AddStorage(Id parent, std::string name);
  void AddStream(Id parent, std::string name, std::string data);
  // The bytes are not copied: they must stay as they are until Write returns.
  void AddStreamView(Id parent, std::string name, std::string_view data);

  // Writes the whole file at the descriptor's position. False with errno set when
  // a write fails.
  bool Write(int fd);

 private:
  struct Entry {
    std::string name;
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::string_view data;
    std::vector<Id> children;
    uint32_t left = 0xFFFFFFFFu, right = 0xFFFFFFFFu, child = 0xFFFFFFFFu;
    bool red = false;
    uint32_t start = 0;
    uint64_t size = 0;
  };
  Id Add(Id parent, std::string name, uint8_t type, std::string_view data);
  Id Tree(std::vector<Id>& sorted, size_t begin, size_t end, int depth, int lastDepth);

  uint8_t classId_[16];
  std::vector<Entry> entries_;
  std::deque<std::string> owned_;  // the bytes of streams given by value
};

}  // namespace mapi
