/*
 * Loads a compound file through libgsf into an Object tree and notes layout errors as text, going
 * on after most of them so that one run can report several. ReadMsgLayout opens the file and
 * drives a Reader over the root. Storage splits a storage into streams and substorages, has
 * Entries parse the property table and Values match it against the streams, then calls itself for
 * recipients, attachments and embedded messages. NameMapping works on the root alone and fills the
 * named properties. The problem list belongs to the caller and must outlive the Reader.
 */
#include "MsgLayoutReader.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstdio>
#include <cstring>

namespace layout {
namespace {

// Little-endian: the bytes 34 12 give 0x1234. Where char is signed, a byte of 0xFF would widen to
// -1 and set the high bits, hence the casts. The caller must have checked that at + 1 lies inside
// the string.
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
uint32_t U32(const std::string& s, size_t at) { return U16(s, at) | (uint32_t(U16(s, at + 2)) << 16); }
uint64_t U64(const std::string& s, size_t at) { return U32(s, at) | (uint64_t(U32(s, at + 4)) << 32); }

std::string ReadAll(GsfInput* input) {
  std::string data(static_cast<size_t>(gsf_input_size(input)), '\0');
  if (!data.empty()) gsf_input_read(input, data.size(), reinterpret_cast<guint8*>(data.data()));
  return data;
}

// Names are compared exactly, so the digits must be upper case and padded to eight: 1 gives
// "00000001". The ninth byte of the buffer is the terminator.
std::string Hex8(uint32_t v) {
  char buf[9];
  snprintf(buf, sizeof(buf), "%08X", v);
  return buf;
}

// The CRC of the named-property lookup: the usual polynomial, started at 0, not inverted.
uint32_t NameCrc(const std::string& bytes) {
  uint32_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Types whose value lies outside the 16-byte entry: 8-bit text, UTF-16 text, bytes, and an object
// that has a storage of its own.
bool IsVariable(uint16_t type) { return type == 0x001E || type == 0x001F || type == 0x0102 || type == 0x000D; }

class Reader {
 public:
  explicit Reader(std::vector<std::string>& problems) : problems_(problems) {}

  // headerSize is the length of the property stream's header: 32 for the root, 24 for an embedded
  // message, 8 for a recipient or an attachment. where is the path put before each problem text.
  void Storage(GsfInfile* dir, Object& obj, size_t headerSize, const std::string& where) {
    guint8 clsid[16];
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(dir), clsid)) obj.classId.assign(reinterpret_cast<char*>(clsid), 16);
    std::map<std::string, GsfInfile*> storages;
    int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
      GsfInput* child = gsf_infile_child_by_index(dir, i);
      std::string name = gsf_infile_name_by_index(dir, i);
      // libgsf hands out the streams of a compound file as infile objects too, with a child count
      // of -1, so the type check alone would take them for storages. An empty storage has 0
      // children and still counts as one.
      if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
        storages[name] = GSF_INFILE(child);
        continue;
      }
      obj.streams[name] = ReadAll(child);
      g_object_unref(child);
    }
    uint32_t counts[2] = {0, 0};
    auto props = obj.streams.find("__properties_version1.0");
    bool hasProps = props != obj.streams.end();
    if (!hasProps) {
      Problem(where + ": no property stream");
    } else {
      Entries(props->second, obj, headerSize, where, counts);
      // Values expects only value streams in obj.streams and would report the property stream as
      // unexpected if it stayed.
      obj.streams.erase(props);
    }
    Values(obj, storages, where);

    size_t recips = 0, attachs = 0;
    // The map is sorted by name, and fixed-width upper-case hex sorts like the numbers. The
    // running count is therefore the number each name must carry: storages 0 and 2 without 1 make
    // the second one fail against 00000001.
    for (auto& [name, sub] : storages) {
      if (name.rfind("__recip_version1.0_#", 0) == 0) {
        if (name != "__recip_version1.0_#" + Hex8(static_cast<uint32_t>(recips))) Problem(where + ": recipient storage " + name + " out of order");
        obj.recipients.emplace_back();
        Storage(sub, obj.recipients.back(), 8, where + "/" + name);
        ++recips;
      } else if (name.rfind("__attach_version1.0_#", 0) == 0) {
        if (name != "__attach_version1.0_#" + Hex8(static_cast<uint32_t>(attachs))) Problem(where + ": attachment storage " + name + " out of order");
        obj.attachments.emplace_back();
        Storage(sub, obj.attachments.back(), 8, where + "/" + name);
        ++attachs;
      } else if (name == "__substg1.0_3701000D") {
        obj.embedded = std::make_unique<Object>();
        Storage(sub, *obj.embedded, 24, where + "/" + name);
      } else if (name != "__nameid_version1.0") {
        // The named-property storage is let through here because NameMapping reads it from the
        // root.
        Problem(where + ": unexpected storage " + name);
      }
      g_object_unref(sub);
    }
    // Only the longer headers hold counts. Without a property stream the counts are still zero,
    // and comparing them would add a second report for the same cause.
    if (headerSize >= 24 && hasProps) {
      if (counts[0] != recips || counts[1] != attachs) Problem(where + ": header counts differ from the storages");
    }
  }

  void NameMapping(GsfInfile* root, File& file) {
    GsfInput* dirInput = gsf_infile_child_by_name(root, "__nameid_version1.0");
    if (!dirInput || !GSF_IS_INFILE(dirInput)) {
      Problem("no __nameid_version1.0 storage");
      if (dirInput) g_object_unref(dirInput);
      return;
    }
    GsfInfile* dir = GSF_INFILE(dirInput);
    std::map<std::string, std::string> s;
    for (int i = 0; i < gsf_infile_num_children(dir); ++i) {
      GsfInput* child = gsf_infile_child_by_index(dir, i);
      s[gsf_infile_name_by_index(dir, i)] = ReadAll(child);
      g_object_unref(child);
    }
    g_object_unref(dirInput);
    for (const char* required : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"}) {
      if (!s.count(required)) Problem(std::string("named properties: no stream ") + required);
    }
    // operator[] makes an empty string for a stream already reported as missing, so the loops
    // below simply find nothing. These references stay valid when s[bucket] inserts later, as
    // std::map does not move its elements.
    const std::string& guids = s["__substg1.0_00020102"];
    const std::string& entries = s["__substg1.0_00030102"];
    const std::string& strings = s["__substg1.0_00040102"];
    if (guids.size() % 16) Problem("named properties: GUID stream not a multiple of 16");
    if (entries.size() % 8) Problem("named properties: entry stream not a multiple of 8");
    std::map<std::string, size_t> bucketEntries;
    // An entry is 8 bytes: the number or string offset, then the GUID index shifted left over the
    // kind bit, then the offset of the property ID from 0x8000. A second field of 7 means a string
    // name with GUID index 3.
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
      Named n;
      uint32_t id = U32(entries, at);
      uint16_t indexAndKind = U16(entries, at + 4);
      uint16_t guidIndex = indexAndKind >> 1;
      n.isString = indexAndKind & 1;
      n.propId = static_cast<uint16_t>(0x8000 + U16(entries, at + 6));
      // Indexes 1 and 2 stand for two fixed GUIDs that are not in the stream. The stream starts at
      // index 3, so index 4 reads bytes 16 to 31. The explicit length keeps the zero bytes in the
      // string.
      if (guidIndex == 1) n.guid = std::string("\x28\x03\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16);
      else if (guidIndex == 2) n.guid = std::string("\x29\x03\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16);
      else if (guidIndex >= 3 && (guidIndex - 3) * 16u + 16 <= guids.size()) n.guid = guids.substr((guidIndex - 3) * 16, 16);
      else Problem("named properties: GUID index out of range");
      uint32_t hash = id;
      if (n.isString) {
        // For a string name, id is the offset of a 4-byte length followed by the UTF-16 bytes, and
        // it must be a multiple of 4. A bad offset or length drops the entry from file.named.
        if (id + 4 > strings.size() || id % 4) {
          Problem("named properties: bad string offset");
          continue;
        }
        uint32_t len = U32(strings, id);
        if (id + 4 + len > strings.size() || len % 2) {
          Problem("named properties: bad string length");
          continue;
        }
        std::string raw = strings.substr(id + 4, len);
        for (size_t k = 0; k + 1 < raw.size(); k += 2) n.name += static_cast<char16_t>(U16(raw, k));
        // The hash is taken over the stored bytes, so it must use raw and not the decoded name.
        hash = NameCrc(raw);
      } else {
        n.lid = id;
      }
      // The lookup stream is one of 31, chosen by hash and second field. For number 0x8501 with
      // GUID index 3, 0x8501 ^ 6 is 34055, its remainder by 31 is 17, and the stream is
      // __substg1.0_10110102.
      std::string bucket = "__substg1.0_" + Hex8(((0x1000 + (hash ^ indexAndKind) % 0x1F) << 16) | 0x0102);
      const std::string& b = s[bucket];
      bool found = false;
      for (size_t k = 0; k + 8 <= b.size(); k += 8) {
        // A lookup record repeats the entry, except that a string name has its hash where the
        // entry has the offset.
        found = found || (U32(b, k) == hash && U16(b, k + 4) == indexAndKind && U16(b, k + 6) == U16(entries, at + 6));
      }
      if (!found) Problem("named properties: entry missing from its lookup stream " + bucket);
      file.named.push_back(n);
    }
  }

 private:
  void Entries(const std::string& table, Object& obj, size_t headerSize, const std::string& where,
               uint32_t counts[2]) {
    // The first test keeps the subtraction from wrapping. With a 32-byte header, 64 bytes are two
    // entries, while 70 leave a remainder of 6 and nothing is parsed.
    if (table.size() < headerSize || (table.size() - headerSize) % 16) {
      Problem(where + ": property stream of " + std::to_string(table.size()) + " bytes for a header of " +
              std::to_string(headerSize));
      return;
    }
    if (headerSize >= 24) {
      counts[0] = U32(table, 16);
      counts[1] = U32(table, 20);
      if (U32(table, 8) < counts[0] || U32(table, 12) < counts[1]) Problem(where + ": next IDs below the counts");
    }
    for (size_t at = headerSize; at < table.size(); at += 16) {
      uint32_t tag = U32(table, at);
      Entry e;
      e.flags = U32(table, at + 4);
      // The same eight bytes are read both ways; the type in the tag tells which reading has a
      // meaning. A repeated tag is reported and its last entry wins.
      e.value = U64(table, at + 8);
      e.size = U32(table, at + 8);
      if (obj.entries.count(tag)) Problem(where + ": tag " + Hex8(tag) + " twice");
      obj.entries[tag] = e;
    }
  }

  void Values(Object& obj, const std::map<std::string, GsfInfile*>& storages, const std::string& where) {
    for (const auto& [tag, e] : obj.entries) {
      uint16_t type = tag & 0xFFFF;
      if (!IsVariable(type)) continue;
      std::string name = "__substg1.0_" + Hex8(tag);
      if (type == 0x000D) {
        if (!storages.count(name)) Problem(where + ": object " + name + " without its storage");
        continue;
      }
      auto it = obj.streams.find(name);
      if (it == obj.streams.end()) {
        Problem(where + ": no value stream " + name);
        continue;
      }
      size_t len = it->second.size();
      // The size field counts a text's terminator, which the stream leaves out. "IPM.Note" takes
      // 16 bytes in UTF-16 with a size of 18, or 8 bytes in 8-bit text with a size of 9.
      size_t want = type == 0x001F ? len + 2 : type == 0x001E ? len + 1 : len;
      if (e.size != want) {
        Problem(where + ": " + name + " has " + std::to_string(len) + " bytes but the size field says " +
                std::to_string(e.size));
      }
      if (type == 0x001F && len % 2) Problem(where + ": " + name + " odd length");
    }
    for (const auto& [name, data] : obj.streams) {
      // A value stream's name is the 12-character prefix and eight hex digits of the tag, 20 in
      // all.
      if (name.rfind("__substg1.0_", 0) != 0 || name.size() != 20) {
        Problem(where + ": unexpected stream " + name);
        continue;
      }
      uint32_t tag = static_cast<uint32_t>(std::stoul(name.substr(12), nullptr, 16));
      if (!obj.entries.count(tag)) Problem(where + ": stream " + name + " without a property entry");
    }
  }

  void Problem(const std::string& text) { problems_.push_back(text); }

  std::vector<std::string>& problems_;
};

}  // namespace

// The type is part of the tag, so the 8-bit and the Unicode form of one property are different
// streams. The pointer leads into this object's map and lives no longer than it.
const std::string* Object::Value(uint32_t tag) const {
  auto it = streams.find("__substg1.0_" + Hex8(tag));
  return it == streams.end() ? nullptr : &it->second;
}

bool ReadMsgLayout(const std::string& path, File& file, std::vector<std::string>& problems) {
  gsf_init();
  GError* err = nullptr;
  GsfInput* input = gsf_input_stdio_new(path.c_str(), &err);
  if (!input) {
    if (err) g_error_free(err);
    return false;
  }
  GsfInfile* root = gsf_infile_msole_new(input, &err);
  // The compound file holds its own reference to the input, so this one can go whether or not the
  // open succeeded.
  g_object_unref(input);
  if (!root) {
    if (err) g_error_free(err);
    return false;
  }
  Reader reader(problems);
  reader.Storage(root, file.message, 32, "root");
  reader.NameMapping(root, file);
  g_object_unref(root);
  // True means that the file could be opened as a compound file; the layout is sound only if
  // nothing was added to problems.
  return true;
}

}  // namespace layout
