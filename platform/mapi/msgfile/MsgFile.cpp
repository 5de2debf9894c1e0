/*
 * Turns a message held in memory into an Outlook message file, with Unicode or 8-bit strings.
 * WriteMsgFile has a Writer translate the message, its recipients, attachments and embedded
 * messages into storages and streams of a CompoundFile, then adds the table of named properties.
 * Only after that is anything written to disk: to a temporary file beside the target, which is
 * renamed over it at the end. Binary values are passed on as views, so the message and the Writer
 * must live until the compound file has been written.
 */
#include "MsgFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "CompoundFile.h"
#include "win/CodePage.h"
#include "win/ErrorText.h"
#include "win/Text.h"

namespace mapi {
namespace {

constexpr uint32_t kFlagsReadWrite = 0x00000006;
// The same property id as kPrAttachDataBin under another type: an embedded message is stored as an
// object, other attachment data as bytes.
constexpr uint32_t kPrAttachDataObj = 0x3701000D;
constexpr uint32_t kPrAttachDataBin = 0x37010102;
constexpr uint32_t kPrHtml = 0x10130102;
constexpr uint32_t kPrInternetCpid = 0x3FDE0003;
constexpr uint32_t kPrMessageCodepage = 0x3FFD0003;
constexpr uint32_t kPrStoreSupportMask = 0x340D0003;
constexpr uint32_t kStoreUnicodeOk = 0x00040000;

// The class of the root storage of a message file: {00020D0B-0000-0000-C000-000000000046}.
const uint8_t kMessageClassId[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The property sets every file knows without listing them: PS_MAPI and PS_PUBLIC_STRINGS.
const uint8_t kPsMapi[16] = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const uint8_t kPsPublicStrings[16] = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

void PutU16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Stream and storage names are built from these eight upper-case digits, zero-padded: 10 gives
// "0000000A".
std::string Hex8(uint32_t v) {
  char buf[9];
  snprintf(buf, sizeof(buf), "%08X", v);
  return buf;
}

uint32_t Crc32(const std::string& data) {
  static uint32_t table[256];
  static std::once_flag once;
  // The table is shared by all threads and built only once, whichever call comes first.
  std::call_once(once, [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  });
  uint32_t crc = 0;  // the mapping streams use a CRC without the usual inversion
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

// HTML bytes in the ANSI code page: what it lacks becomes a character reference, so
// the body loses nothing in an 8-bit file.
std::string AnsiHtml(const std::wstring& html) {
  // The reverse of the code page's upper half, built on first use. Bytes that decode to nothing
  // usable are left out, and where two bytes give the same character the lower one is kept.
  static const std::unordered_map<wchar_t, char> ansi = [] {
    std::unordered_map<wchar_t, char> m;
    for (int b = 0x80; b < 0x100; ++b) {
      std::wstring c = win::MultiByteToText(win::kCodePageAnsi, std::string(1, static_cast<char>(b)));
      if (c.size() == 1 && c[0] != 0xFFFD) m.emplace(c[0], static_cast<char>(b));
    }
    return m;
  }();
  std::string out;
  out.reserve(html.size());
  for (wchar_t c : html) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (auto it = ansi.find(c); it != ansi.end()) {
      out += it->second;
    } else {
      // A decimal reference: U+4E2D, if the code page lacks it, becomes "&#20013;". The bytes are
      // plain ASCII, so they read the same in any ANSI code page.
      out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    }
  }
  return out;
}

// The properties of one message as an 8-bit file holds them: the 8-bit strings and
// both bodies in the ANSI code page, which the code-page properties then name.
std::vector<PropValue> AnsiMessageProps(std::vector<PropValue> props) {
  // Looked up in a pass of its own, since the code page may stand after the HTML body in the list.
  // It stays 0 when the message names none, and DecodeHtmlBody then takes the ANSI code page.
  int32_t cpid = 0;
  for (const PropValue& p : props) {
    if (p.tag == kPrInternetCpid) cpid = static_cast<int32_t>(p.number);
  }
  std::vector<PropValue> out;
  for (PropValue& p : props) {
    // Dropped here and added again below, so that each appears once and names the code page the
    // bytes are now in.
    if (p.tag == kPrInternetCpid || p.tag == kPrMessageCodepage) continue;
    if (p.tag == kPrHtml) p.bytes = AnsiHtml(DecodeHtmlBody(p.bytes, cpid));
    out.push_back(std::move(p));
  }
  out.push_back(PropValue::Long(kPrInternetCpid, win::kCodePageAnsi));
  out.push_back(PropValue::Long(kPrMessageCodepage, win::kCodePageAnsi));
  return out;
}

// Translates message objects into entries of the compound file; nothing reaches the disk here. The
// 8-bit copies in kept_ are referred to by views in the file, so the Writer must not go before
// CompoundFile::Write has returned.
class Writer {
 public:
  Writer(CompoundFile& file, bool unicode) : file_(file), unicode_(unicode) {}

  // The property stream of one object and the streams of its variable-length values:
  // props (but those `skip` names), then extra.
  template <typename Skip>
  void Properties(CompoundFile::Id dir, const std::vector<PropValue>& props, Skip skip,
                  const std::vector<PropValue>& extra, std::string table) {
    // The table arrives with the object's header already in it, and each property adds 16 bytes:
    // tag, flags and an 8-byte value or size field.
    table.reserve(table.size() + (props.size() + extra.size()) * 16);
    for (const std::vector<PropValue>* list : {&props, &extra}) {
      for (const PropValue& p : *list) {
        if (list == &props && skip(p)) continue;
        Property(dir, p, table);
      }
    }
    file_.AddStream(dir, "__properties_version1.0", std::move(table));
  }

  // Adds one property to the table and, for strings and binary values, a stream with the contents.
  // An oversized value is only noted in tooLarge_ and processing goes on, so the caller has to ask
  // TooLarge before writing the file.
  void Property(CompoundFile::Id dir, const PropValue& p, std::string& table) {
    // A size field has 32 bits; a larger value would make a corrupt file.
    if (p.bytes.size() >= 0xFFFFFFF0u || p.text.size() >= 0x7FFFFFF0u) tooLarge_ = true;
    uint16_t type = p.Type();
    uint32_t tag = p.tag;
    // All strings of a file have one type, whatever the property came with: in an 8-bit file the
    // tag 0x0037001F becomes 0x0037001E. The stream name is made from the changed tag, so the two
    // agree.
    if (type == PT_UNICODE || type == PT_STRING8) {
      type = unicode_ ? PT_UNICODE : PT_STRING8;
      tag = (tag & 0xFFFF0000u) | type;
    }
    PutU32(table, tag);
    PutU32(table, kFlagsReadWrite);
    // A string's stream holds no terminator; its size field counts one.
    switch (type) {
      case PT_UNICODE: {
        std::string data = win::EncodeUtf16LE(p.text);
        // "Hi" makes a stream of 4 bytes and a size of 6; in the 8-bit case below it is 2 bytes
        // and a size of 3.
        PutU32(table, static_cast<uint32_t>(data.size() + 2));
        PutU32(table, 0);
        file_.AddStream(dir, StreamName(tag), std::move(data));
        break;
      }
      case PT_STRING8: {
        std::string data = win::TextToMultiByte(win::kCodePageAnsi, p.text);
        PutU32(table, static_cast<uint32_t>(data.size() + 1));
        PutU32(table, 0);
        file_.AddStream(dir, StreamName(tag), std::move(data));
        break;
      }
      case PT_BINARY:
        PutU32(table, static_cast<uint32_t>(p.bytes.size()));
        PutU32(table, 0);
        // Not copied, so `p` must outlive the write. The `extra` lists are locals of Message and
        // may therefore hold no binary value.
        file_.AddStreamView(dir, StreamName(tag), p.bytes);
        break;
      // An object has no stream of its own; Message adds a storage named after the same tag for
      // its contents.
      case PT_OBJECT:
        PutU32(table, 0xFFFFFFFFu);
        PutU32(table, 0);
        break;
      case PT_DOUBLE: {
        uint64_t bits;
        std::memcpy(&bits, &p.real, sizeof(bits));
        PutU64(table, bits);
        break;
      }
      case PT_I8:
      case PT_SYSTIME:
        PutU64(table, static_cast<uint64_t>(p.number));
        break;
      case PT_BOOLEAN:
        PutU64(table, p.number ? 1 : 0);
        break;
      case PT_SHORT:
        // Narrowed to unsigned first, so that a negative value does not spread into the unused
        // bytes: -1 is stored as FFFF followed by zeros. The default case does the same at 32
        // bits.
        PutU64(table, static_cast<uint16_t>(p.number));
        break;
      default:
        PutU64(table, static_cast<uint32_t>(p.number));
        break;
    }
  }

  // A message: top level (32-byte header) or embedded (24-byte header).
  void Message(CompoundFile::Id dir, const MsgContent& msg, bool topLevel) {
    const std::vector<PropValue>* props = &msg.props;
    // Growing the deque leaves its elements in place, so this pointer holds even when an embedded
    // message adds its own copy further down.
    if (!unicode_) props = &kept_.emplace_back(AnsiMessageProps(msg.props));
    std::vector<PropValue> extra;
    if (topLevel) {
      bool hasMask = false;
      for (auto& p : *props) hasMask = hasMask || p.tag == kPrStoreSupportMask;
      // Tells readers whether the strings are Unicode; a mask that the message already brings is
      // kept instead.
      if (!hasMask) extra.push_back(PropValue::Long(kPrStoreSupportMask, unicode_ ? kStoreUnicodeOk : 0));
    }
    uint32_t nRecip = static_cast<uint32_t>(msg.recipients.size());
    uint32_t nAttach = static_cast<uint32_t>(msg.attachments.size());
    // Eight reserved bytes, the next free recipient and attachment numbers, then the two counts.
    // Numbering starts at 0 without gaps, so next number and count are equal.
    std::string header(8, '\0');
    PutU32(header, nRecip);
    PutU32(header, nAttach);
    PutU32(header, nRecip);
    PutU32(header, nAttach);
    if (topLevel) header += std::string(8, '\0');
    auto none = [](const PropValue&) { return false; };
    Properties(dir, *props, none, extra, std::move(header));

    for (uint32_t i = 0; i < nRecip; ++i) {
      CompoundFile::Id sub = file_.AddStorage(dir, "__recip_version1.0_#" + Hex8(i));
      // Recipients and attachments have a header of just 8 bytes, unlike messages.
      Properties(sub, msg.recipients[i], none, {PropValue::Long(0x30000003, static_cast<int32_t>(i))},  // PR_ROWID
                 std::string(8, '\0'));
    }
    for (uint32_t i = 0; i < nAttach; ++i) {
      const MsgAttachment& a = msg.attachments[i];
      CompoundFile::Id sub = file_.AddStorage(dir, "__attach_version1.0_#" + Hex8(i));
      std::vector<PropValue> extra = {PropValue::Long(0x0E210003, static_cast<int32_t>(i))};  // PR_ATTACH_NUM
      if (a.embedded) {
        PropValue obj;
        obj.tag = kPrAttachDataObj;
        extra.push_back(obj);
      }
      // An attached message is its storage; the bytes it came from stay out of the file.
      bool embedded = a.embedded != nullptr;
      // Without this skip an embedded message would be stored twice, as raw bytes and as a
      // storage.
      Properties(sub, a.props, [embedded](const PropValue& p) { return embedded && p.tag == kPrAttachDataBin; },
                 extra, std::string(8, '\0'));
      // The recursion goes as deep as messages are nested. The storage name carries the same tag
      // as the object property added above, which is how a reader finds it.
      if (embedded) Message(file_.AddStorage(sub, "__substg1.0_" + Hex8(kPrAttachDataObj)), *a.embedded, false);
    }
  }

  // Written once, below the root: embedded messages get no table of their own, so `named` must
  // cover the property ids used in them too.
  void NamedProperties(const std::vector<MsgNamedProperty>& named) {
    CompoundFile::Id dir = file_.AddStorage(CompoundFile::kRoot, "__nameid_version1.0");
    std::string guids, entries, strings;
    std::vector<std::string> buckets(0x1F);
    for (const MsgNamedProperty& n : named) {
      // Numbers 1 and 2 are reserved for the two well-known sets, which are not listed in the GUID
      // stream. Others count from 3 in order of first use: the set at byte 16 of `guids` has
      // number 4.
      uint16_t guidIndex;
      if (std::memcmp(n.guid, kPsMapi, 16) == 0) {
        guidIndex = 1;
      } else if (std::memcmp(n.guid, kPsPublicStrings, 16) == 0) {
        guidIndex = 2;
      } else {
        std::string g(reinterpret_cast<const char*>(n.guid), 16);
        size_t at = 0;
        for (; at < guids.size(); at += 16) {
          if (guids.compare(at, 16, g) == 0) break;
        }
        if (at == guids.size()) guids += g;
        guidIndex = static_cast<uint16_t>(3 + at / 16);
      }
      uint32_t nameId;
      uint32_t hash;
      if (n.isString) {
        std::string name = win::EncodeUtf16LE(n.name);
        // A string name is identified by its byte offset in the string stream, where it stands
        // behind its length and is padded to a multiple of 4. "abc" takes 4 + 6 bytes and 2 of
        // padding, so the next name starts 12 further on.
        nameId = static_cast<uint32_t>(strings.size());
        PutU32(strings, static_cast<uint32_t>(name.size()));
        strings += name;
        while (strings.size() % 4) strings += '\0';
        hash = Crc32(name);
      } else {
        nameId = n.lid;
        hash = n.lid;
      }
      // The lowest bit tells string names from numeric ones: set 3 gives 7 for a string and 6 for
      // a number.
      uint16_t indexAndKind = static_cast<uint16_t>((guidIndex << 1) | (n.isString ? 1 : 0));
      // Named properties have ids from 0x8000 up, so 0x8003 gives 3; a smaller id would wrap
      // around in the 16 bits.
      uint16_t propIndex = static_cast<uint16_t>(n.propId - 0x8000);
      PutU32(entries, nameId);
      PutU16(entries, indexAndKind);
      PutU16(entries, propIndex);
      // The lookup streams, keyed by a hash of the name and its property set.
      std::string& bucket = buckets[(hash ^ indexAndKind) % 0x1F];
      // Same layout as in the entry stream, but with the hash in place of the name id. The number
      // 0x8554 in set 3 gives 0x8552, or 34130, which modulo 31 is bucket 30 and ends up in stream
      // "__substg1.0_101E0102".
      PutU32(bucket, hash);
      PutU16(bucket, indexAndKind);
      PutU16(bucket, propIndex);
    }
    // These three streams are added even when no property is named; a bucket gets a stream only if
    // it holds something.
    file_.AddStream(dir, "__substg1.0_00020102", std::move(guids));
    file_.AddStream(dir, "__substg1.0_00030102", std::move(entries));
    file_.AddStream(dir, "__substg1.0_00040102", std::move(strings));
    for (uint32_t i = 0; i < buckets.size(); ++i) {
      if (!buckets[i].empty()) file_.AddStream(dir, StreamName(((0x1000 + i) << 16) | PT_BINARY), std::move(buckets[i]));
    }
  }

  bool TooLarge() const { return tooLarge_; }

 private:
  static std::string StreamName(uint32_t tag) { return "__substg1.0_" + Hex8(tag); }

  CompoundFile& file_;
  bool unicode_;
  bool tooLarge_ = false;
  std::deque<std::vector<PropValue>> kept_;  // 8-bit properties, alive until the file is written
};

// A new file beside the target, made exclusively under a random short name (never
// through a link, never one that someone else made), so that it fits wherever the
// target's name fits.
int CreateTempBeside(const std::string& target, std::string& temp) {
  size_t slash = target.rfind('/');
  // The folder is the target's own, so the later rename stays within one file system. A target
  // without a slash gives a name in the working directory.
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[10];
    if (::getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) return -1;
    temp = folder + ".msg-";
    for (unsigned char b : random) temp += kDigits[b % 36];
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name already taken leads to another try; any other error goes back to the caller at
    // once, with errno as open left it.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::wstring DecodeHtmlBody(const std::string& bytes, int32_t codePage) {
  // A missing, negative or unsupported code page falls back to ANSI, so the body is decoded in any
  // case.
  unsigned cp = codePage > 0 && win::IsCodePageSupported(static_cast<unsigned>(codePage))
                    ? static_cast<unsigned>(codePage)
                    : win::kCodePageAnsi;
  return win::MultiByteToText(cp, bytes);
}

std::wstring HtmlFromPlainText(const std::wstring& plain) {
  // Kept as written, but a long line wraps at the window's edge instead of
  // asking for a scroll to the side.
  std::wstring out = L"<html><body><pre style=\"white-space: pre-wrap\">";
  out.reserve(plain.size() + 64);
  // Only characters with a meaning in HTML are replaced; line breaks and blanks pass through, as
  // the pre element keeps them.
  for (wchar_t c : plain) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out + L"</pre></body></html>";
}

// FILETIME counts 100-nanosecond steps from 1601, which lies 11644473600 seconds before the Unix
// epoch; 0 gives 116444736000000000.
int64_t FileTimeFromUnix(int64_t seconds) { return (seconds + 11644473600LL) * 10000000LL; }

bool WriteMsgFile(const std::wstring& path, const MsgContent& message,
                  const std::vector<MsgNamedProperty>& named, bool unicode, std::wstring& error) {
  error.clear();
  CompoundFile file(kMessageClassId);
  Writer w(file, unicode);
  w.Message(CompoundFile::kRoot, message, true);
  w.NamedProperties(named);
  // Checked before any file is made, so a message that is too large leaves the disk untouched.
  if (w.TooLarge()) {
    error = L"Cannot write the file " + path + L": a value is larger than a message file can hold (4 GB).";
    return false;
  }

  // Written beside the target first, so that a failure never leaves half a file
  // in place of an existing one.
  std::string target = win::ToUtf8(path), temp;
  // Reads errno for its text, so no call that may change errno should come between the failure and
  // this one.
  auto fail = [&](const std::wstring& what) {
    std::wstring text = win::Trim(win::GetSystemErrorText(win::ErrorFromErrno(errno)));
    error = what + path + L": " + (text.empty() ? L"unknown error." : text);
    return false;
  };
  int fd = CreateTempBeside(target, temp);
  if (fd < 0) return fail(L"Cannot create the file ");
  bool written = file.Write(fd);
  int saved = errno;
  // The close comes first in the condition so that it runs after a failed write as well; an error
  // that shows only at the close also counts as a failure.
  written = ::close(fd) == 0 && written;
  if (!written) {
    if (saved) errno = saved;
    ::unlink(temp.c_str());
    return fail(L"Cannot write the file ");
  }
  // The rename replaces an existing target in one step: other programs see the old file or the
  // complete new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Removing the temporary file may change errno, so the reason for the failed rename is put
    // back before it is reported.
    saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return fail(L"Cannot replace the file ");
  }
  return true;
}

}  // namespace mapi
