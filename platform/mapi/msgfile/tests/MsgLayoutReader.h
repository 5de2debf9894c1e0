#pragma once
// A strict reader of message files for tests: it reads the compound file back with
// libgsf and lists every place where the layout departs from the published format
// (property stream headers and entries, value streams and their size fields,
// recipient and attachment storages, embedded messages, the named-property mapping),
// where the lenient readers of other programs would look past it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace layout {

struct Entry {
  uint32_t flags = 0;
  uint32_t size = 0;     // variable-length types: the size field
  uint64_t value = 0;    // fixed-length types: the 8 value bytes
};

struct Object {
  std::map<uint32_t, Entry> entries;        // by tag
  std::map<std::string, std::string> streams;  // value streams by name
  std::vector<Object> recipients, attachments;
  std::unique_ptr<Object> embedded;         // an attachment's message
  std::string classId;                      // 16 bytes of the storage's class

  // The bytes of a value stream of this tag, or nullptr.
  const std::string* Value(uint32_t tag) const;
};

struct Named {
  std::string guid;  // 16 bytes
  bool isString = false;
  std::u16string name;
  uint32_t lid = 0;
  uint16_t propId = 0;
};

struct File {
  Object message;
  std::vector<Named> named;
};

// Reads path; false when it is no compound file. Every departure from the layout
// is appended to problems, one line each.
bool ReadMsgLayout(const std::string& path, File& file, std::vector<std::string>& problems);

}  // namespace layout
