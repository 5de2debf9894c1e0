/*
 * Presents the folders and messages of an IMAP account as a message store. Start lists the
 * server's folders once into an in-memory tree, while messages stay on the server and are searched
 * or fetched when asked for. Server work borrows a connection with Acquire and gives it back with
 * Release, mostly through WithMailbox, which repeats the work once after a lost connection. An
 * item id is the folder id shifted left by 32 bits with the message's UID below it. Named
 * properties travel as sealed header lines that StampLines writes and OwnStamps reads. poolLock_
 * guards the pool, lock_ the folders, UIDVALIDITY values, property names and saves in question.
 */
#include "mapi/imap/ImapStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "mapi/MapiError.h"
#include "mapi/MessageFiles.h"
#include "mapi/StoreFile.h"
#include "win/Text.h"

namespace mapi::imap {
namespace {

// Messages per FETCH of a table or lookup: the most held at once.
constexpr size_t kFetchBatch = 500;
const std::wstring kOp = L"Store";

// The cast keeps bytes above 0x7F from reaching tolower as negative values, for which its
// behaviour is undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The digits must stay lower case: OwnStamps lower-cases a stamp line before it splits it, and
// HeaderColumn looks its keys up as text by what StampKey makes here.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes digits of either case. An odd length fails with out untouched; a character that is no hex
// digit fails with the bytes before it already in out, so out counts only on true. Empty text
// decodes to empty bytes and succeeds.
bool Unhex(const std::string& hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    int a = v(hex[i]), b = v(hex[i + 1]);
    if (a < 0 || b < 0) return false;
    out += char(a * 16 + b);
  }
  return true;
}

// "1:3,7" for a sorted list of UIDs.
std::string UidSet(const std::vector<uint32_t>& uids, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to;) {
    // j runs to the last UID of an unbroken stretch. For 1, 2, 3, 7 the first pass ends with j at
    // index 2 and writes "1:3", the second starts at index 3 and adds ",7". Only a step of exactly
    // one extends a stretch, so the list must be sorted for the set to come out short.
    size_t j = i;
    while (j + 1 < to && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ":" + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

// Reads the decimal number right after the first place where word stands. The word must be given
// in upper case, since only the line is raised, and with its trailing space: "UID " in "12 FETCH
// (UID 34 RFC822.SIZE 560)" gives 34. The result is 0 both when the word is missing and when no
// digit follows; found tells the two apart.
uint64_t NumberAfter(const std::string& line, const std::string& word, bool& found) {
  std::string upper = line;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  size_t at = upper.find(word);
  found = at != std::string::npos;
  if (!found) return 0;
  at += word.size();
  uint64_t v = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) v = v * 10 + uint64_t(line[at++] - '0');
  return v;
}

// The internal date of an APPEND from a FILETIME, in UTC.
std::string ImapDate(int64_t fileTime) {
  // IMAP wants English month names, and a table gives them whatever the locale.
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A FILETIME counts steps of 100 ns from 1601; the subtracted constant is the distance from
  // there to 1970, and the division leaves seconds.
  time_t t = time_t((fileTime - 116444736000000000LL) / 10000000LL);
  tm u{};
  // Dates before 1970 give an empty string, which SaveOne hands to Append as it is. A FILETIME of
  // 0 lands in 1601, where tm_year is -299, and so takes this way.
  if (!gmtime_r(&t, &u) || u.tm_year < 70) return {};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d +0000", u.tm_mday, months[u.tm_mon], u.tm_year + 1900,
                u.tm_hour, u.tm_min, u.tm_sec);
  return buf;
}

// Compares the start of the line text[at, end) with the field name, ignoring case. The colon
// belongs to the comparison, so a longer field name that merely begins alike does not match, and
// neither does a name cut off by the line's end.
bool IsStampField(const std::string& text, size_t at, size_t end) {
  static const std::string field = Lower(ImapStore::kStampField) + ":";
  if (end - at < field.size()) return false;
  for (size_t i = 0; i < field.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != field[i]) return false;
  return true;
}

// The APPEND literal, built in one buffer of its final size: the program's stamp
// lines, then the message in network form (bare line feeds become CRLF) without
// any stamp line of its header. A message saved from a folder this program
// filled brings the stamps it had there; they name another item and must never
// be taken for this one's.
std::string AppendLiteral(const std::string& stamps, const std::string& source) {
  // Each line feed without a carriage return before it grows by one byte in the copy. Counting
  // them first lets reserve cover the whole result: "a\nb\r\n" has 5 bytes and one bare line feed,
  // so 6 bytes are kept for it. Dropped stamp lines can only make the result shorter.
  size_t bare = 0;
  for (size_t i = source.find('\n'); i != std::string::npos; i = source.find('\n', i + 1))
    if (i == 0 || source[i - 1] != '\r') ++bare;
  std::string out;
  out.reserve(stamps.size() + source.size() + bare);
  out += stamps;
  // dropping outlives its line, because the folded lines that follow a stamp have to go with it.
  bool header = true, dropping = false;
  for (size_t at = 0; at < source.size();) {
    size_t end = source.find('\n', at);
    size_t next = end == std::string::npos ? source.size() : end + 1;
    // lineEnd leaves out the line feed and a carriage return before it, so that both kinds of line
    // end are written alike below. For "Subject: x\r\n" at 0, end is 11, next is 12 and lineEnd is
    // 10.
    size_t lineEnd = end == std::string::npos ? source.size() : end > at && source[end - 1] == '\r' ? end - 1 : end;
    if (header) {
      if (lineEnd == at) {
        // From here on nothing is dropped: a body line that looks like a stamp is part of the
        // message's text.
        header = false;  // the blank line: the body follows
      } else if (source[at] == ' ' || source[at] == '\t') {
        if (dropping) {  // a folded stamp line goes with its first line
          at = next;
          continue;
        }
      } else if ((dropping = IsStampField(source, at, lineEnd))) {
        // The assignment in the condition also clears dropping at the next field that is no stamp,
        // so that the folded lines of that field are kept.
        at = next;
        continue;
      }
    }
    out.append(source, at, lineEnd - at);
    // A last line without a line end gets none, so the message does not grow by an empty line.
    if (end != std::string::npos) out += "\r\n";
    at = next;
  }
  return out;
}

// Turns three bytes at a time into four characters and breaks the line after 76 of them, that is
// after 57 bytes. Missing bytes of the last group count as zero and their characters become '=':
// "Ma" gives n = 0x4D6100 and so "TWE=". Text that is not empty ends with a line end; empty input
// gives an empty string.
std::string Base64Lines(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[n & 63] : '=';
    if ((line += 4) >= 76) {
      out += "\r\n";
      line = 0;
    }
  }
  if (line) out += "\r\n";
  return out;
}

// A property that is missing and one with empty text give the same answer, which lets the callers
// try the next property with a plain empty() test.
std::wstring TextOf(const PropMap& props, uint16_t id) {
  auto it = props.find(id);
  return it == props.end() ? std::wstring() : it->second.text;
}

// A message built in the store rather than imported: its plain form.
std::string ComposeRfc822(const MessageContent& content) {
  // Printable ASCII goes out as it is; anything else becomes a base64 encoded word. Line ends
  // count as not printable, so a subject that holds one cannot start a header line of its own. The
  // line breaks that Base64Lines puts in are taken out again for the same reason.
  auto header = [](const std::wstring& text) {
    std::string utf8 = win::ToUtf8(text);
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (ascii) return utf8;
    std::string b = Base64Lines(utf8);
    b.erase(std::remove(b.begin(), b.end(), '\r'), b.end());
    b.erase(std::remove(b.begin(), b.end(), '\n'), b.end());
    return "=?utf-8?B?" + b + "?=";
  };
  std::string out;
  std::wstring from = TextOf(content.props, 0x0C1F);
  if (from.empty()) from = TextOf(content.props, 0x0065);
  if (!from.empty()) out += "From: <" + win::ToUtf8(from) + ">\r\n";
  std::string to, cc;
  for (const PropMap& r : content.recipients) {
    // The second property is asked only when the first has no text, and a recipient with neither
    // is left out, since an address line needs something between the angle brackets.
    std::wstring address = TextOf(r, 0x39FE);
    if (address.empty()) address = TextOf(r, 0x3003);
    if (address.empty()) continue;
    auto type = r.find(0x0C15);
    std::string& list = type != r.end() && type->second.number == 2 ? cc : to;
    list += (list.empty() ? "" : ", ") + std::string("<") + win::ToUtf8(address) + ">";
  }
  if (!to.empty()) out += "To: " + to + "\r\n";
  if (!cc.empty()) out += "Cc: " + cc + "\r\n";
  out += "Subject: " + header(TextOf(content.props, 0x0037)) + "\r\n";
  // The second date serves only when the first is missing; with neither, the message gets no Date
  // line.
  const PropValue* when = content.Find(0x0039);
  if (!when) when = content.Find(0x0E06);
  if (when) {
    time_t t = time_t((when->number - 116444736000000000LL) / 10000000LL);
    tm u{};
    char buf[64];
    if (gmtime_r(&t, &u) && std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &u))
      out += std::string("Date: ") + buf + "\r\n";
  }
  std::wstring id = TextOf(content.props, 0x1035);
  if (!id.empty()) out += "Message-ID: " + win::ToUtf8(id) + "\r\n";
  // Base64 keeps the body in short ASCII lines whatever characters or line lengths the text holds.
  out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += Base64Lines(win::ToUtf8(TextOf(content.props, 0x1000)));
  return out;
}

// The key is the hex of "set|name|type", the type as four hex digits, so a '=' or ';' in a name
// cannot be taken for the signs that divide a stamp line. LoadMessage splits it again at the first
// and the last bar: a bar inside the name survives, one inside the set would not.
std::string StampKey(const std::wstring& set, const std::wstring& name, uint16_t type) {
  char t[8];
  std::snprintf(t, sizeof t, "%04x", type);
  return Hex(win::ToUtf8(set + L"|" + name) + "|" + t);
}

// A property's value as a stamp holds it, before it is sealed.
std::string StampRaw(const PropValue& p) {
  // Must stay the mirror of StampProp. Both string types go out as UTF-8, and every type not named
  // here is written as the decimal of the number field.
  switch (p.Type()) {
    case PT_STRING8: case PT_UNICODE: return win::ToUtf8(p.text);
    case PT_BINARY: return p.bytes;
    case PT_DOUBLE: return std::to_string(p.real);
    default: return std::to_string(p.number);
  }
}

// Rebuilds the property from the text that StampRaw made. The type comes from the key, not from
// the text, so it must be the one the stamp was written with; text that is no number reads as 0.
PropValue StampProp(uint16_t id, uint16_t type, const std::string& raw) {
  PropValue p;
  p.tag = MakeTag(id, type);
  switch (type) {
    case PT_STRING8: case PT_UNICODE: p.text = win::FromUtf8(raw); break;
    case PT_BINARY: p.bytes = raw; break;
    case PT_DOUBLE: p.real = std::strtod(raw.c_str(), nullptr); break;
    default: p.number = std::strtoll(raw.c_str(), nullptr, 10);
  }
  return p;
}

std::string RandomToken() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  // As 24 hex digits the token holds no semicolon, quote or space, so it can stand in a stamp line
  // and in a quoted search text without any escaping.
  return Hex(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// Returns the 32 raw bytes, not their hex. A failure throws instead of giving an empty result that
// would pass for a key or an IV; Unseal catches it, because one unreadable stamp must not stop a
// read.
std::string HmacSha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            out, &n))
    throw MapiError(L"Message.Save", MAPI_E_CALL_FAILED, L"the stamp of the message cannot be made (HMAC)");
  return std::string(reinterpret_cast<char*>(out), n);
}

// AES-256-CTR, which encrypts and decrypts alike.
bool Ctr(const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
  // The key must hold 32 bytes and the iv 16: OpenSSL reads that many from the pointers and is
  // told no length. Start makes the key as an HMAC-SHA256, which has just that size.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  out.assign(in.size(), '\0');
  int n = 0, tail = 0;
  // The chain stops at the first step that fails, and the context is freed after it on either
  // outcome.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                              reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // CTR works as a stream, without padding, so the output must be as long as the input.
  return ok && size_t(n + tail) == in.size();
}

// The size of an AES block, which CTR takes as its IV; Seal takes these bytes from the front of a
// 32-byte HMAC.
constexpr size_t kSealIv = 16;

// Whether the server said in an untagged ENABLED answer that it enabled UTF-8:
// a tagged OK alone also answers an ENABLE of something the server does not know.
bool EnabledUtf8(const Reply& reply) {
  if (!reply.Ok()) return false;
  for (const auto& u : reply.untagged) {
    std::string line = Lower(u.line);
    if (line.rfind("enabled", 0) != 0) continue;
    // Starts behind the word "enabled", seven characters long. The line was lower-cased first, so
    // the capability is compared in lower case too.
    size_t p = 7;
    for (std::string t = NextToken(line, p); !t.empty(); t = NextToken(line, p))
      if (t == "utf8=accept") return true;
  }
  return false;
}

// Characters that no folder level may hold: C0 controls (line ends and NUL among
// them), DEL and C1 controls. A name comes from folder names on disk and from what
// the user typed; none of them belongs in a mailbox name or a command line.
bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// --- Modified UTF-7 ---

std::string EncodeModifiedUtf7(const std::wstring& text) {
  // Follows modified UTF-7: the last character of the table is a comma, not the slash of ordinary
  // base64, since a slash often divides folder levels. Characters outside printable ASCII gather
  // in run as UTF-16 units and go out together between '&' and '-': "Entwürfe" becomes
  // "Entw&APw-rfe", the ü being the unit 0x00FC.
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out;
  std::vector<uint16_t> run;
  auto flush = [&] {
    if (run.empty()) return;
    std::string bytes;
    for (uint16_t u : run) {
      bytes += char(u >> 8);
      bytes += char(u & 0xFF);
    }
    out += '&';
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
      // acc is never cleared within a run. Its upper bits are finished characters that shift out
      // of the 32 bits, and the mask takes only the six wanted ones.
      acc = (acc << 8) | c;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += table[(acc >> bits) & 63];
      }
    }
    // The bits left over are filled with zeros to a whole character; DecodeModifiedUtf7 drops such
    // a rest.
    if (bits) out += table[(acc << (6 - bits)) & 63];
    out += '-';
    run.clear();
  };
  for (wchar_t w : text) {
    if (w >= 0x20 && w < 0x7F) {
      flush();
      // An ampersand would open an encoded run, so it is written as "&-".
      out += w == L'&' ? std::string("&-") : std::string(1, char(w));
    } else if (uint32_t(w) > 0xFFFF) {
      // A character beyond 16 bits becomes a surrogate pair. For U+1F600, v is 0xF600, which gives
      // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      uint32_t v = uint32_t(w) - 0x10000;
      run.push_back(uint16_t(0xD800 + (v >> 10)));
      run.push_back(uint16_t(0xDC00 + (v & 0x3FF)));
    } else {
      run.push_back(uint16_t(w));
    }
  }
  // A name that ends in encoded characters still has its last run waiting here.
  flush();
  return out;
}

// Reads names leniently, because they come from the server and are mostly shown: nothing here
// throws on a malformed one.
std::wstring DecodeModifiedUtf7(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += wchar_t(static_cast<unsigned char>(text[i]));
      continue;
    }
    size_t end = text.find('-', i);
    // A run without its closing '-' is taken to reach the end of the name.
    if (end == std::string::npos) end = text.size();
    if (end == i + 1) {
      out += L'&';
      i = end;
      continue;
    }
    uint32_t acc = 0;
    int bits = 0;
    std::vector<uint16_t> units;
    std::string bytes;
    for (size_t k = i + 1; k < end; ++k) {
      char c = text[k];
      int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == ',' ? 63 : -1;
      // Characters outside the alphabet are passed over and add no bits.
      if (v < 0) continue;
      acc = (acc << 6) | uint32_t(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += char((acc >> bits) & 0xFF);
      }
    }
    // Bytes pair up into UTF-16 units, high byte first; an odd last byte is dropped.
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
      units.push_back(uint16_t((uint8_t(bytes[k]) << 8) | uint8_t(bytes[k + 1])));
    for (size_t k = 0; k < units.size(); ++k) {
      uint16_t u = units[k];
      // A high surrogate is joined with the unit after it: 0xD83D and 0xDE00 give 0x10000 + (0x3D
      // << 10) + 0x200 = 0x1F600. One that ends the run has no partner and is kept as it stands.
      if (u >= 0xD800 && u < 0xDC00 && k + 1 < units.size()) {
        out += wchar_t(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (units[k + 1] - 0xDC00));
        ++k;
      } else {
        out += wchar_t(u);
      }
    }
    i = end;
  }
  return out;
}

// --- the pool ---

ImapStore::ImapStore(Account account) : account_(std::move(account)) {}

// The connections close without LOGOUT: a server that stopped answering would hold the close for its timeout.
ImapStore::~ImapStore() = default;

// Hands out an idle connection, or opens one if the pool may still grow, and otherwise waits.
// open_ counts connections that are idle, lent out or just being opened, so each one taken here
// must go back through Release; a slot that is not given back leaves later callers waiting.
std::unique_ptr<Connection> ImapStore::Acquire(bool fresh, const std::wstring& operation) {
  std::unique_lock<std::mutex> pool(poolLock_);
  if (fresh) {
    // A connection just dropped: the idle ones most likely went with it (a server
    // restart, a network change), and a retry must not meet another dead one.
    open_ -= int(idle_.size());
    // Connections lent to other threads are not touched; Release drops those when they prove dead.
    idle_.clear();
  }
  for (;;) {
    // limit_ is 0 until a server has refused a connection for being one too many. The lower bound
    // of 1 keeps a configured maximum of 0 or less from blocking every caller.
    poolChanged_.wait(pool, [&] {
      return !idle_.empty() || open_ < (limit_ ? limit_ : std::max(1, account_.maxConnections));
    });
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    // The slot is counted before the lock goes, so that other threads cannot open past the limit
    // meanwhile. The lock goes because Open may last as long as its network timeouts.
    ++open_;
    pool.unlock();
    auto c = std::make_unique<Connection>();
    std::string error;
    bool ok = c->Open(account_.endpoint, account_.login, account_.password, error);
    if (ok && utf8_) {
      // Names go out in UTF-8 on every connection of the store, or on none.
      Reply r;
      ok = c->Run("ENABLE UTF8=ACCEPT", r, error);
      if (ok && !EnabledUtf8(r)) {
        ok = false;
        error = "the server did not enable UTF-8 mailbox names on a new connection: " + r.text;
      }
    }
    if (ok) return c;
    pool.lock();
    --open_;
    // The slot is free again, and a thread waiting in the loop above may use it.
    poolChanged_.notify_one();
    // A server that limits the connections of a user (all its clients together)
    // refuses one more while others are open: those are the pool from now on.
    const std::string lower = Lower(error);
    bool limited = lower.find("[limit]") != std::string::npos ||
                   lower.find("maximum number of connections") != std::string::npos ||
                   lower.find("too many connections") != std::string::npos;
    // With nothing else open there is no connection to wait for, so the refusal is reported
    // instead. Otherwise the loop starts over: if the third connection is refused while two are
    // open, limit_ becomes 2 and this caller waits for one of the two.
    if (limited && open_ > 0) {
      limit_ = open_;
      continue;
    }
    throw MapiError(operation, c->loginRefused ? MAPI_E_LOGON_FAILED : MAPI_E_NETWORK_ERROR,
                    win::FromUtf8(error));
  }
}

// The counterpart of Acquire, called once for each connection taken. A connection that failed, or
// a null pointer, gives up its slot in open_. A waiter is woken either way, since both an idle
// connection and a free slot let it go on.
void ImapStore::Release(std::unique_ptr<Connection> connection) {
  std::lock_guard<std::mutex> pool(poolLock_);
  if (connection && connection->Alive()) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
  }
  poolChanged_.notify_one();
}

// False means a transport failure alone; a refused SELECT returns true with the refusal in reply.
// When the mailbox is selected already, no command is sent and reply keeps an empty status, by
// which WithMailbox tells the two cases apart.
bool ImapStore::Select(Connection& connection, const std::string& mailbox, std::string& error, Reply& reply) {
  if (connection.selected == mailbox) return true;
  if (!connection.Run("SELECT " + Quote(mailbox), reply, error)) return false;
  if (reply.Ok()) {
    connection.selected = mailbox;
    for (const auto& u : reply.untagged) {
      bool found = false;
      uint64_t v = NumberAfter(u.line, "[UIDVALIDITY ", found);
      if (found) {
        // Only the mailbox name is known here, so the folder ids it belongs to are looked up in
        // the tree.
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [id, f] : folders_)
          if (f.mailbox == mailbox) uidValidity_[id] = uint32_t(v);
      }
    }
  } else {
    // A SELECT that fails leaves the session with no mailbox selected, so the old name must not
    // stay.
    connection.selected.clear();
  }
  return true;
}

// Runs work on a borrowed connection with the mailbox selected, or with whatever is selected if
// the name is empty. Work returns false for a transport failure and is then run once more on a new
// connection. So it must bear being done twice and reset its own results; SaveOne handles its
// APPEND itself for that reason. An exception from work is passed on without a second try.
void ImapStore::WithMailbox(const std::string& mailbox, const std::wstring& operation, bool fresh, bool current,
                            const std::function<bool(Connection&, std::string&)>& work) {
  std::string error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto c = Acquire(fresh || attempt > 0, operation);
    if (!mailbox.empty()) {
      Reply reply;
      if (!Select(*c, mailbox, error, reply)) {
        Release(std::move(c));
        continue;
      }
      // An empty status means that Select sent nothing because the mailbox was selected before.
      if (!reply.status.empty() && !reply.Ok()) {
        Release(std::move(c));
        throw MapiError(operation, MAPI_E_NOT_FOUND,
                        L"the folder \"" + DecodeName(mailbox) + L"\" cannot be opened on the server: " +
                            win::FromUtf8(reply.text));
      }
      // A session sees what other sessions stored only once it has synchronised.
      if (current && reply.status.empty() && !c->Run("NOOP", reply, error)) {
        Release(std::move(c));
        continue;
      }
    }
    bool ok = false;
    try {
      ok = work(*c, error);
    } catch (...) {
      // Without this the slot of the connection would stay counted after the exception.
      Release(std::move(c));
      throw;
    }
    Release(std::move(c));
    if (ok) return;
  }
  // Both tries failed on the transport; error holds the text of the later one.
  throw MapiError(operation, MAPI_E_NETWORK_ERROR, win::FromUtf8(error));
}

// For commands that need just their reply. A NO or BAD comes back as a normal result, so callers
// that depend on success must look at Ok(). The command may reach the server twice when the first
// answer is lost.
Reply ImapStore::Command(const std::string& command, const std::string& mailbox, const std::wstring& operation,
                         bool fresh) {
  Reply reply;
  WithMailbox(mailbox, operation, fresh, false, [&](Connection& c, std::string& error) { return c.Run(command, reply, error); });
  return reply;
}

// --- opening ---

std::unique_ptr<ImapStore> ImapStore::Open(Account account) {
  std::unique_ptr<ImapStore> store(new ImapStore(std::move(account)));
  store->Start();
  return store;
}

int32_t ImapStore::Kind() const {
  switch (account_.area) {
    case Area::Public: return kStoreKindPublicFolders;
    case Area::Archive: case Area::OtherUser: return kStoreKindOtherMailbox;
    default: return kStoreKindMailbox;
  }
}

// Runs once, before the store is handed out. It derives the keys, then learns on one connection
// the namespaces and the name encoding, chooses the prefix below which this store lives, and
// builds the folder tree from a LIST. Each error found while the connection is held gives it back
// before throwing.
void ImapStore::Start() {
  const std::wstring op = L"Store.Open";
  if (account_.stampKey.size() < 32)
    throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"the store has no key for the stamps of its messages");
  // Two labels make two separate keys from one stamp key. The labels must not change: stamps
  // already on the server could then no longer be read or searched for.
  sealMac_ = HmacSha256(account_.stampKey, "stamp value MAC");
  sealCipher_ = HmacSha256(account_.stampKey, "stamp value cipher");
  // The store's uid is the first half of a SHA-256 over this text, so the same account gets the
  // same uid on each run. The area enters as its enum number, which keeps an account's archive
  // apart from its mailbox; reordering the enum would change the uids.
  std::string id = "imap|" + account_.endpoint.host + "|" + std::to_string(account_.endpoint.port) + "|" +
                   account_.login + "|" + std::to_string(int(account_.area));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
  uid_.assign(reinterpret_cast<char*>(digest), 16);

  auto c = Acquire();
  std::string error;
  Reply reply;
  // Namespaces: personal, other users', shared (public).
  struct Space {
    std::string prefix, delimiter;
    bool present = false;
  } spaces[3];
  // A server without NAMESPACE still has personal folders: their prefix then stays empty.
  spaces[0].present = true;
  if (c->Has("NAMESPACE")) {
    if (!c->Run("NAMESPACE", reply, error)) {
      Release(std::move(c));
      throw MapiError(op, MAPI_E_NETWORK_ERROR, win::FromUtf8(error));
    }
    for (const auto& u : reply.untagged) {
      if (u.line.rfind("NAMESPACE ", 0) != 0) continue;
      // Skips "NAMESPACE ". For (("" "/")) (("Shared/" "/")) NIL the three rounds fill the
      // personal space with an empty prefix, the second with "Shared/", and leave the third
      // absent.
      size_t p = 10;
      for (int g = 0; g < 3; ++g) {
        std::string t = NextToken(u.line, p);
        if (t != "(") continue;  // NIL
        bool first = true;
        // The test also consumes the closing parenthesis of the group, which ends the loop.
        while (NextToken(u.line, p) == "(") {
          std::string prefix = NextToken(u.line, p);
          std::string delimiter = NextToken(u.line, p);
          // Counts the descriptor's own open parenthesis, so the loop reads past extensions and
          // through the parenthesis that closes the descriptor.
          int depth = 1;
          while (depth > 0 && p < u.line.size()) {  // extensions
            std::string x = NextToken(u.line, p);
            if (x == "(") ++depth;
            else if (x == ")") --depth;
            else if (x.empty()) break;
          }
          // Of several namespaces in one group the first is used; the rest are read just to keep
          // the position right.
          if (first) spaces[g] = {prefix, delimiter == "NIL" ? "" : delimiter, true};
          first = false;
        }
      }
    }
  }
  // Must come before the LIST below, since it decides the form in which the server writes names
  // and DecodeName reads them. Acquire sends the same command on later connections, once utf8_ is
  // set.
  if (c->Has("UTF8=ACCEPT")) {
    if (!c->Run("ENABLE UTF8=ACCEPT", reply, error)) {
      Release(std::move(c));
      throw MapiError(op, MAPI_E_NETWORK_ERROR, win::FromUtf8(error));
    }
    utf8_ = EnabledUtf8(reply);
  }
  // A personal listing may also show folders of the other namespaces; these prefixes keep them out
  // of the tree. The ones that lie below this store's own prefix go on to otherPrefixes_, which
  // NewMailboxName keeps clear of. The other areas empty the list, as they live outside the
  // personal space or in one folder of it.
  std::vector<std::string> otherPrefixes;
  for (int g = 1; g < 3; ++g)
    if (spaces[g].present && !spaces[g].prefix.empty()) otherPrefixes.push_back(spaces[g].prefix);
  std::string ipmMailbox;
  std::wstring ipmName = L"Top of Information Store";
  if (account_.area == Area::Public) {
    if (!spaces[2].present) {
      Release(std::move(c));
      throw MapiError(op, MAPI_E_NOT_FOUND, L"the server offers no public folders (it has no shared namespace)");
    }
    prefix_ = spaces[2].prefix;
    delimiter_ = spaces[2].delimiter;
    ipmName = L"All Public Folders";
    otherPrefixes.clear();
  } else if (account_.area == Area::OtherUser) {
    if (!spaces[1].present) {
      Release(std::move(c));
      throw MapiError(op, MAPI_E_NOT_FOUND, L"the server offers no other users' mailboxes (it has no other-users namespace)");
    }
    delimiter_ = spaces[1].delimiter.empty() ? "/" : spaces[1].delimiter;
    // With the prefix "Shared/" and the user "mary" this gives "Shared/mary/".
    prefix_ = spaces[1].prefix + account_.otherUser + delimiter_;
    otherPrefixes.clear();
  } else {
    prefix_ = spaces[0].prefix;
    delimiter_ = spaces[0].delimiter.empty() ? "/" : spaces[0].delimiter;
  }
  if (account_.area == Area::Archive) {
    if (!c->Run("LIST \"\" \"*\" RETURN (SPECIAL-USE)", reply, error)) {
      Release(std::move(c));
      throw MapiError(op, MAPI_E_NETWORK_ERROR, win::FromUtf8(error));
    }
    for (const auto& u : reply.untagged) {
      if (u.line.rfind("LIST ", 0) != 0 || Lower(u.line).find("\\archive") == std::string::npos) continue;
      // Skips "LIST ", then the flags up to their closing parenthesis, then the delimiter; the
      // next token is the name. The first folder with the archive use is taken.
      size_t p = 5;
      while (p < u.line.size() && NextToken(u.line, p) != ")") {
      }
      NextToken(u.line, p);
      std::string name = NextToken(u.line, p);
      // A name sent as a literal stands in the line as its marker, such as "{12}", and its bytes
      // are the first literal.
      if (name.size() > 2 && name.front() == '{' && !u.literals.empty()) name = u.literals[0];
      ipmMailbox = name;
      break;
    }
    if (ipmMailbox.empty()) {
      Release(std::move(c));
      throw MapiError(op, MAPI_E_NOT_FOUND, L"the account \"" + win::FromUtf8(account_.login) +
                                                L"\" has no archive folder (no folder with the \\Archive use)");
    }
    prefix_ = ipmMailbox + delimiter_;
    otherPrefixes.clear();
  } else if (!prefix_.empty() && prefix_.size() > delimiter_.size()) {
    // The prefix without its delimiter names the mailbox above the top folders: "INBOX." gives
    // "INBOX". NewMailboxName joins new top folders to it; with an empty prefix the name stays
    // empty and prefix_ is used there.
    ipmMailbox = prefix_.substr(0, prefix_.size() - delimiter_.size());
  }
  for (const auto& o : otherPrefixes)
    if (o.compare(0, prefix_.size(), prefix_) == 0) otherPrefixes_.push_back(o);
  {
    std::lock_guard<std::mutex> guard(lock_);
    Folder root;
    root.info = {kRootId, 0, L"", L"", false, kFolderRoleRoot};
    root.selectable = false;
    root.children.push_back(kIpmRootId);
    folders_[kRootId] = root;
    Folder ipm;
    ipm.info = {kIpmRootId, kRootId, ipmName, L"", false, kFolderRoleIpmRoot};
    ipm.mailbox = ipmMailbox;
    // The top folder holds messages of its own only in an archive store, where it is the archive
    // folder itself.
    ipm.selectable = account_.area == Area::Archive;
    folders_[kIpmRootId] = ipm;
  }
  // The folders below the root of the namespace.
  // Another user's INBOX may be listed as the root of their namespace ("Shared/mary").
  const std::string userRoot =
      account_.area == Area::OtherUser ? prefix_.substr(0, prefix_.size() - delimiter_.size()) : std::string();
  // For another user the pattern has no delimiter before the star: "Shared/mary*" lists
  // "Shared/mary" itself as well as what lies below. It also matches "Shared/maryann", which the
  // prefix test in the loop leaves out.
  if (!c->Run("LIST \"\" " + Quote((userRoot.empty() ? prefix_ : userRoot) + "*"), reply, error)) {
    Release(std::move(c));
    throw MapiError(op, MAPI_E_NETWORK_ERROR, win::FromUtf8(error));
  }
  Release(std::move(c));
  struct Listed {
    std::string name;
    bool selectable;
  };
  std::vector<Listed> listed;
  bool userInbox = false;
  for (const auto& u : reply.untagged) {
    if (u.line.rfind("LIST ", 0) != 0) continue;
    size_t p = 5;
    std::string flags;
    if (NextToken(u.line, p) == "(") {
      for (std::string t = NextToken(u.line, p); !t.empty() && t != ")"; t = NextToken(u.line, p)) flags += Lower(t) + " ";
    }
    NextToken(u.line, p);  // delimiter
    std::string name = NextToken(u.line, p);
    if (name.size() > 2 && name.front() == '{' && !u.literals.empty()) name = u.literals[0];
    if (flags.find("\\nonexistent") != std::string::npos) continue;
    if (!userRoot.empty() && name == userRoot) {
      // A root that can be opened stands for the user's INBOX, which is entered after the loop
      // unless the listing names one itself.
      if (flags.find("\\noselect") == std::string::npos) userInbox = true;
      continue;
    }
    // Leaves out names outside the store's prefix and the prefix itself, which would give a folder
    // without a name.
    if (name.compare(0, prefix_.size(), prefix_) != 0 || name.size() == prefix_.size()) continue;
    bool other = false;
    for (const auto& o : otherPrefixes)
      other = other || name.compare(0, o.size(), o) == 0 || name + delimiter_ == o;
    if (other) continue;
    // The loop above also dropped the root of another namespace when it is listed without its
    // delimiter, as "Shared" for the prefix "Shared/".
    listed.push_back({name, flags.find("\\noselect") == std::string::npos});
  }
  // A name sorts before longer names that begin with it, so a parent is entered before its
  // children and with its own flags. The order also becomes the order of the subfolders and of
  // their ids.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  if (userInbox && std::none_of(listed.begin(), listed.end(), [&](const Listed& l) {
        return Lower(l.name.substr(prefix_.size())) == "inbox";
      }))
    listed.insert(listed.begin(), Listed{prefix_ + "INBOX", true});
  if (account_.area == Area::OtherUser && listed.empty())
    throw MapiError(op, MAPI_E_NO_ACCESS, L"the mailbox of \"" + win::FromUtf8(account_.otherUser) +
                                              L"\" is not shared with \"" + win::FromUtf8(account_.login) + L"\" on the server");
  std::lock_guard<std::mutex> guard(lock_);
  std::map<std::string, int64_t> byName;
  for (const auto& l : listed) {
    std::string relative = l.name.substr(prefix_.size());
    int64_t parent = kIpmRootId;
    std::string path = prefix_;
    size_t at = 0;
    // Walks one name level by level and adds the levels not seen yet. If the server lists only
    // "Work/2024/Q1", then "Work" and "Work/2024" are made as folders that cannot hold messages,
    // and "Q1" gets the flag the server gave. An empty delimiter makes the whole name one level.
    for (;;) {
      size_t next = delimiter_.empty() ? std::string::npos : relative.find(delimiter_, at);
      std::string part = relative.substr(at, next == std::string::npos ? std::string::npos : next - at);
      path += part;
      bool last = next == std::string::npos;
      auto it = byName.find(path);
      if (it == byName.end()) {
        // IMAP takes the name INBOX in any letter case, so it is compared lower-cased, and only
        // directly below the top folder.
        bool inbox = (account_.area == Area::Mailbox || account_.area == Area::OtherUser) && parent == kIpmRootId &&
                     Lower(path.substr(prefix_.size())) == "inbox";
        int64_t id = AddFolderLocked(parent, inbox ? L"Inbox" : DecodeName(part), path,
                                     inbox ? kFolderRoleInbox : kFolderRoleNormal, last ? l.selectable : false);
        it = byName.emplace(path, id).first;
      } else if (last) {
        // The path is in the tree already, so what the server says of the folder itself replaces
        // the flag it has.
        folders_[it->second].selectable = l.selectable;
      }
      parent = it->second;
      if (last) break;
      path += delimiter_;
      at = next + delimiter_.size();
    }
  }
}

// The caller holds lock_, and the parent must exist: the index operator would otherwise quietly
// make an empty one. New folders go to the end of the parent's children, so positions given out
// before keep their folder.
int64_t ImapStore::AddFolderLocked(int64_t parentId, const std::wstring& name, const std::string& mailbox,
                                   int32_t role, bool selectable) {
  int64_t id = nextFolderId_++;
  Folder f;
  f.info = {id, parentId, name, L"IPF.Note", false, role};
  f.mailbox = mailbox;
  f.selectable = selectable;
  folders_[id] = f;
  folders_[parentId].children.push_back(id);
  return id;
}

// The caller holds lock_ and keeps the reference no longer than the lock.
ImapStore::Folder& ImapStore::FolderLocked(int64_t folderId) {
  auto it = folders_.find(folderId);
  if (it == folders_.end()) throw MapiError(L"Store.OpenFolder", MAPI_E_NOT_FOUND, L"the folder does not exist");
  return it->second;
}

// Refuses folders that exist only as a level of the tree. The name is returned as a copy, so
// callers can talk to the server without holding lock_. It takes the lock itself and must not be
// called with it held, as the mutex is not recursive.
std::string ImapStore::MailboxOf(int64_t folderId) {
  std::lock_guard<std::mutex> guard(lock_);
  Folder& f = FolderLocked(folderId);
  if (!f.selectable || f.mailbox.empty())
    throw MapiError(L"Message.Save", MAPI_E_NO_SUPPORT, L"the folder \"" + f.info.name + L"\" cannot hold messages");
  return f.mailbox;
}

// Builds the server name of a new folder and refuses names that would end up elsewhere than asked.
// Nothing is sent before these checks have passed.
std::string ImapStore::NewMailboxName(const std::string& parent, const std::wstring& name) const {
  const std::wstring op = L"Folders.Add";
  for (wchar_t c : name) {
    if (!IsControl(c)) continue;
    wchar_t code[8];
    std::swprintf(code, 8, L"U+%04X", unsigned(c));
    throw MapiError(op, MAPI_E_INVALID_PARAMETER,
                    L"the folder name holds the control character " + std::wstring(code) +
                        L" (a line end, say), which no folder on a mail server may hold");
  }
  // With "/" as delimiter, a folder "a/b" would become a folder b inside a folder a.
  if (!delimiter_.empty() && win::ToUtf8(name).find(delimiter_) != std::string::npos)
    throw MapiError(op, MAPI_E_INVALID_PARAMETER,
                    L"the folder name \"" + name + L"\" holds \"" + win::FromUtf8(delimiter_) +
                        L"\", which the mail server uses between folder levels");
  std::string mailbox = (parent.empty() ? prefix_ : parent + delimiter_) + EncodeName(name);
  // A level named as another namespace's prefix would put the folder, and all
  // that is saved in it, where other users read it.
  const std::string level = Lower(mailbox + delimiter_);
  for (const auto& other : otherPrefixes_) {
    const std::string o = Lower(other);
    if (level.compare(0, o.size(), o) != 0 && o.compare(0, level.size(), level) != 0) continue;
    std::string shown = other;
    if (!delimiter_.empty() && shown.size() > delimiter_.size() &&
        shown.compare(shown.size() - delimiter_.size(), delimiter_.size(), delimiter_) == 0)
      shown.resize(shown.size() - delimiter_.size());
    throw MapiError(op, MAPI_E_INVALID_PARAMETER,
                    L"the folder \"" + name + L"\" would be made in the server's namespace \"" + DecodeName(shown) +
                        L"\", which other users may read, not in this store: choose another name");
  }
  return mailbox;
}

// utf8_ is settled in Start before the first name is encoded, and Acquire holds every later
// connection to the same form, so a name always matches the session it is sent on.
std::string ImapStore::EncodeName(const std::wstring& name) const {
  return utf8_ ? win::ToUtf8(name) : EncodeModifiedUtf7(name);
}

std::wstring ImapStore::DecodeName(const std::string& name) const {
  return utf8_ ? win::FromUtf8(name) : DecodeModifiedUtf7(name);
}

// --- folders ---

FolderInfo ImapStore::GetFolder(int64_t folderId) {
  std::lock_guard<std::mutex> guard(lock_);
  return FolderLocked(folderId).info;
}

FolderInfo ImapStore::Inbox() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (int64_t child : FolderLocked(kIpmRootId).children) {
      const Folder& f = folders_[child];
      if (f.info.role == kFolderRoleInbox || win::EqualsNoCase(f.info.name, L"Inbox")) return f.info;
    }
  }
  // The lock was given back with the block above, because CreateFolder takes it itself.
  return CreateFolder(kIpmRootId, L"Inbox", L"IPF.Note");
}

int64_t ImapStore::SubfolderCount(int64_t parentId) {
  std::lock_guard<std::mutex> guard(lock_);
  return int64_t(FolderLocked(parentId).children.size());
}

FolderInfo ImapStore::SubfolderAt(int64_t parentId, int64_t position) {
  std::lock_guard<std::mutex> guard(lock_);
  const Folder& f = FolderLocked(parentId);
  // Positions count from 1 here, while the offsets of TableRows count from 0.
  if (position < 1 || position > int64_t(f.children.size()))
    throw MapiError(L"Folders.Item", MAPI_E_NOT_FOUND, L"no folder at position " + std::to_wstring(position));
  return folders_[f.children[size_t(position - 1)]].info;
}

// lock_ is not held while the server works, so other calls can go on. The price is that the
// subfolders are looked through twice, before the command and after it.
FolderInfo ImapStore::CreateFolder(int64_t parentId, const std::wstring& name, const std::wstring& containerClass) {
  const std::wstring op = L"Folders.Add";
  std::string mailbox;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Folder& parent = FolderLocked(parentId);
    if (parentId == kRootId) throw MapiError(op, MAPI_E_NO_SUPPORT, L"the root of a server store holds no folders");
    for (int64_t child : parent.children)
      if (win::EqualsNoCase(folders_[child].info.name, name))
        throw MapiError(op, MAPI_E_COLLISION, L"a folder named \"" + name + L"\" already exists there");
    mailbox = NewMailboxName(parent.mailbox, name);
  }
  // ALREADYEXISTS counts as success: another client may have made the folder, or the first try of
  // this command did and its answer was lost.
  Reply reply = Command("CREATE " + Quote(mailbox), {}, op);
  if (!reply.Ok() && reply.Code() != "ALREADYEXISTS")
    throw MapiError(op, MAPI_E_CALL_FAILED,
                    L"the server did not make the folder \"" + name + L"\": " + win::FromUtf8(reply.text));
  std::lock_guard<std::mutex> guard(lock_);
  for (int64_t child : FolderLocked(parentId).children)  // made by another thread meanwhile
    if (win::EqualsNoCase(folders_[child].info.name, name)) return folders_[child].info;
  int64_t id = AddFolderLocked(parentId, name, mailbox, kFolderRoleNormal, true);
  // The server is not told the class; it is kept in this tree alone.
  if (!containerClass.empty()) folders_[id].info.containerClass = containerClass;
  return folders_[id].info;
}

int64_t ImapStore::ItemCount(int64_t folderId) {
  std::string mailbox;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Folder& f = FolderLocked(folderId);
    // A folder that is only a level of the tree counts as empty instead of raising the error of
    // MailboxOf.
    if (!f.selectable || f.mailbox.empty()) return 0;
    mailbox = f.mailbox;
  }
  int64_t count = 0;
  // No mailbox is asked for, so a pooled connection keeps its selected folder and STATUS does the
  // counting. The lambda sets count anew if it is run again.
  WithMailbox({}, L"Folder.Items", false, false, [&](Connection& c, std::string& error) {
    Reply reply;
    // A server answers STATUS of the selected folder as the session last saw it:
    // there the count is brought up to date instead.
    if (c.selected == mailbox) {
      if (!c.Run("NOOP", reply, error)) return false;
      count = c.exists;
      return true;
    }
    if (!c.Run("STATUS " + Quote(mailbox) + " (MESSAGES UIDVALIDITY)", reply, error)) return false;
    for (const auto& u : reply.untagged) {
      bool found = false;
      uint64_t n = NumberAfter(u.line, "MESSAGES ", found);
      bool vFound = false;
      uint64_t v = NumberAfter(u.line, "UIDVALIDITY ", vFound);
      if (vFound) {
        std::lock_guard<std::mutex> guard(lock_);
        // STATUS brings the UIDVALIDITY along, so the entry ids of this folder can carry it before
        // the folder was ever selected.
        uidValidity_[folderId] = uint32_t(v);
      }
      if (found) count = int64_t(n);
    }
    return true;
  });
  return count;
}

uint64_t ImapStore::SizeBytes() {
  auto c = Acquire();
  bool quota = c->Has("QUOTA");
  // Given back before Command borrows one of its own: where the pool may hold a single connection,
  // waiting for a second while keeping the first would never end.
  Release(std::move(c));
  if (!quota) return 0;
  Reply reply = Command("GETQUOTAROOT " + Quote(account_.area == Area::Public ? prefix_ : std::string("INBOX")), {},
                        L"Store.Size");
  for (const auto& u : reply.untagged) {
    bool found = false;
    uint64_t used = NumberAfter(u.line, "(STORAGE ", found);
    // The server counts storage in units of 1024 bytes: "(STORAGE 10 512)" means 10 used, so 10240
    // bytes. A result of 0 also stands for a server that tells no quota.
    if (found) return used * 1024;
  }
  return 0;
}

// Answers from memory and asks nothing of the server: 0 until a SELECT, a STATUS or a save has
// brought the value.
uint32_t ImapStore::UidValidity(int64_t folderId) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = uidValidity_.find(folderId);
  return it == uidValidity_.end() ? 0 : it->second;
}

std::string ImapStore::MessageEntryId(int64_t itemId) const {
  // The folder's UIDVALIDITY follows, so that an ID of a folder that was made anew names nothing.
  std::string id = StoreBackend::MessageEntryId(itemId);
  uint32_t validity = const_cast<ImapStore*>(this)->UidValidity(itemId >> 32);
  // Four bytes, lowest first: 0x01020304 is appended as 04 03 02 01. A change of this order would
  // make ids handed out earlier unknown.
  for (int i = 0; i < 4; ++i) id += char((validity >> (8 * i)) & 0xFF);
  return id;
}

// --- named properties ---

uint16_t ImapStore::NamedPropId(const std::wstring& set, const std::wstring& name, bool create) {
  // Ids are given in the order in which names are first met, so they hold for this store object
  // and must not be kept beyond it. What lasts is the name inside the stamp.
  std::lock_guard<std::mutex> guard(lock_);
  auto key = std::make_pair(set, name);
  if (auto it = namedIds_.find(key); it != namedIds_.end()) return it->second;
  // Names travel in the messages, not in a table of the store: any name may be on
  // the server already, so an id is given even where none is to be made.
  (void)create;
  uint16_t id = uint16_t(0x8000 + namedIds_.size());
  // The last id given is 0xFFFE, after 32767 names. The maps then stay as they are, so further new
  // names keep failing here instead of wrapping round to ids below 0x8000.
  if (id == 0xFFFF) throw MapiError(L"Message.GetIDsFromNames", MAPI_E_CALL_FAILED, L"no named property ids left");
  // The two maps are each other's inverse and have to change together under lock_.
  namedIds_[key] = id;
  namedNames_[id] = key;
  return id;
}

bool ImapStore::NamedPropName(uint16_t propId, std::wstring& guid, std::wstring& name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = namedNames_.find(propId);
  if (it == namedNames_.end()) return false;
  guid = it->second.first;
  name = it->second.second;
  return true;
}

std::string ImapStore::StampLines(const MessageContent& content, const std::string& token) {
  // The token gets the first line to itself. OwnStamps accepts stamps only behind it, and SaveOne
  // leaves exactly this line out of its digest. Semicolons on both sides let a search for
  // ";save=...;" match the whole token, not a part of one.
  std::string out = std::string(kStampField) + ": ;save=" + token + ";\r\n";
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [id, p] : content.props) {
    if (id < 0x8000) continue;
    auto it = namedNames_.find(id);
    if (it == namedNames_.end()) continue;
    // 8-bit and wide text share one type in the key, so that a lookup finds the stamp whichever of
    // the two wrote it.
    uint16_t type = p.Type() == PT_STRING8 ? PT_UNICODE : p.Type();
    std::string key = StampKey(it->second.first, it->second.second, type);
    std::string pair = key + "=" + Seal(key, StampRaw(p));
    // A longer property gets no stamp and the save goes on. With a key of 100 characters, the
    // limit leaves room for a value of 383 bytes: 100 + 1 for "=", 1 for "s", 32 for the IV and 2
    // for each byte make 900.
    if (pair.size() > 900) continue;  // a header line has its limit; stamps are short
    out += std::string(kStampField) + ": ;" + pair + ";\r\n";
  }
  return out;
}

// A sealed value is "s" and the hex of a synthetic IV (an HMAC of key and value)
// and the value encrypted under it: the same value always seals alike, so that the
// server can search for it, and only the home that sealed it can read or forge it.
std::string ImapStore::Seal(const std::string& key, const std::string& raw) const {
  // The NUL keeps key and value apart, so that "ab" with "c" and "a" with "bc" do not give the
  // same IV. Having the key in the HMAC also ties a value to its property: moved under another
  // key, it no longer unseals.
  std::string iv = HmacSha256(sealMac_, key + '\0' + raw).substr(0, kSealIv);
  std::string sealed;
  if (!Ctr(sealCipher_, iv, raw, sealed))
    throw MapiError(L"Message.Save", MAPI_E_CALL_FAILED, L"the stamp of the message cannot be made (AES)");
  // "s" is no hex digit and so marks a sealed value against a plain hex one. Five bytes of value
  // make 1 + 2 * (16 + 5) = 43 characters.
  return "s" + Hex(iv + sealed);
}

bool ImapStore::Unseal(const std::string& key, const std::string& sealed, std::string& raw) const {
  std::string bytes;
  // An empty value seals to just the mark and the 32 digits of its IV, so 33 characters are the
  // least a sealed value can have.
  if (sealed.size() < 1 + 2 * kSealIv || sealed[0] != 's' || !Unhex(sealed.substr(1), bytes)) return false;
  const std::string iv = bytes.substr(0, kSealIv);
  // The IV is a MAC of the plain value, so the value has to be decrypted before it can be checked.
  // raw is therefore filled even when the check fails, and may be used only on true.
  if (!Ctr(sealCipher_, iv, bytes.substr(kSealIv), raw)) return false;
  std::string check;
  try {
    check = HmacSha256(sealMac_, key + '\0' + raw);
  } catch (const MapiError&) {
    return false;
  }
  return CRYPTO_memcmp(check.data(), iv.data(), kSealIv) == 0;
}

std::map<std::string, std::string> ImapStore::OwnStamps(const std::string& headers) const {
  // The program puts its lines first, the save token leading: they end at the first
  // other line or at a second token (a saved message's own earlier stamps that a
  // previous version kept behind them).
  std::map<std::string, std::string> out;
  bool first = true;
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    size_t lineEnd = end > at && headers[end - 1] == '\r' ? end - 1 : end;
    // A header that starts with any other field gives an empty result, as for a message that was
    // not saved by this store.
    if (!IsStampField(headers, at, lineEnd)) break;
    // Keys, tokens and values are hex or lower-case words, so lower-casing the line loses nothing.
    // The added 1 skips the colon.
    std::string value = Lower(headers.substr(at, lineEnd - at).substr(std::strlen(kStampField) + 1));
    at = end + 1;
    // The pairs of a line wait here until the token test below has settled whether the line
    // belongs to this save.
    std::map<std::string, std::string> pairs;
    for (size_t p = 0; p < value.size();) {
      size_t semi = value.find(';', p);
      if (semi == std::string::npos) semi = value.size();
      std::string pair = value.substr(p, semi - p);
      p = semi + 1;
      size_t eq = pair.find('=');
      // The piece before the first semicolon holds no pair and is passed over here.
      if (eq == std::string::npos) continue;
      auto trim = [](std::string s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
        return s;
      };
      pairs[trim(pair.substr(0, eq))] = trim(pair.substr(eq + 1));
    }
    if (pairs.count("save") && !first) break;
    // Without a token on the first line, none of the stamps is taken for the message's own.
    if (first && !pairs.count("save")) break;
    first = false;
    for (auto& [key, stamped] : pairs) {
      if (key == "save") {
        out[key] = stamped;
        continue;
      }
      // A value that does not unseal or decode is left out of the result, so its property reads as
      // missing and the other stamps still count.
      std::string raw;
      // Stamps of earlier versions hold the value in plain hex: a folder they
      // filled is still recognised on a rerun.
      if (!stamped.empty() && stamped[0] == 's' ? Unseal(key, stamped, raw) : Unhex(stamped, raw)) out[key] = raw;
    }
  }
  return out;
}

// --- saves ---

void ImapStore::CommitSaves(const std::vector<SaveRequest*>& batch, uint64_t) {
  // The server holds the quota; a cap of the home has no meaning for it.
  for (SaveRequest* save : batch) {
    // A failure is kept in its own request, so one bad message does not keep the rest of the batch
    // from being saved.
    try {
      save->result = SaveOne(*save);
    } catch (...) {
      save->error = std::current_exception();
    }
  }
}

// Stores one message and returns its item id. It first settles whether an earlier try already
// stored the same bytes, then appends at most twice, finds the UID, and at the end removes the
// item it replaces. Its random token is what a search recognises the message by when an answer is
// lost or names no UID.
int64_t ImapStore::SaveOne(const SaveRequest& save) {
  const std::wstring op = L"Message.Save";
  const MessageContent& content = *save.content;
  std::string mailbox = MailboxOf(save.folderId);
  std::string token = RandomToken();
  // The one copy of the message that this save makes (the source is read where it
  // lies); it goes before the save ends.
  std::string composed;
  if (!content.source) composed = ComposeRfc822(content);
  std::string message = AppendLiteral(StampLines(content, token), content.source ? *content.source : composed);
  // Swapping with an empty string gives the memory back, which clear() need not do.
  std::string().swap(composed);
  // The place where the second line starts; what comes before it is the token, which differs on
  // each try.
  const size_t tokenLine = message.find('\n') + 1;
  std::string date;
  if (const PropValue* when = content.Find(0x0039)) date = ImapDate(when->number);
  else if (const PropValue* got = content.Find(0x0E06)) date = ImapDate(got->number);
  const PropValue* flags = content.Find(TagId(PR_MESSAGE_FLAGS));
  std::string seen = flags && (flags->number & MSGFLAG_READ) ? "\\Seen" : "";
  auto byToken = [](const std::string& t) { return "HEADER " + std::string(kStampField) + " \";save=" + t + ";\""; };
  // What was sent, apart from its token (the first line): a save of the same bytes
  // to the same folder is the same save tried again.
  std::string key;
  // Computed on first use, because it hashes the whole message and most saves never need it. It
  // reads message, so its first call has to come before that buffer is emptied; afterwards the
  // cached key serves. The seals are the same for the same values, so a repeated save gives the
  // same digest. The single NUL byte divides the mailbox name from the message.
  auto keyOf = [&] {
    if (key.empty()) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
                EVP_DigestUpdate(md, mailbox.data(), mailbox.size()) == 1 && EVP_DigestUpdate(md, "", 1) == 1 &&
                EVP_DigestUpdate(md, message.data() + tokenLine, message.size() - tokenLine) == 1 &&
                EVP_DigestFinal_ex(md, digest, &n) == 1;
      EVP_MD_CTX_free(md);
      if (!ok) throw MapiError(op, MAPI_E_NOT_ENOUGH_MEMORY, L"the message's digest cannot be made");
      key.assign(reinterpret_cast<char*>(digest), n);
    }
    return key;
  };
  Reply reply;
  std::string error;
  // 0 means not known yet; IMAP never gives a message the UID 0.
  uint32_t uid = 0;
  bool appended = false;
  // An earlier try of this save whose answer was lost may have stored it: that is
  // asked first, whatever connections came and went since.
  std::vector<std::string> earlier;
  bool anyInQuestion = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    anyInQuestion = !uncertain_.empty();
  }
  if (anyInQuestion) {
    keyOf();
    std::lock_guard<std::mutex> guard(lock_);
    // The tokens are copied so that the searches run without lock_, which SearchUids needs for
    // itself.
    if (auto it = uncertain_.find(key); it != uncertain_.end()) earlier = it->second;
  }
  for (const std::string& t : earlier) {
    std::vector<uint32_t> found = SearchUids(save.folderId, byToken(t));
    if (!found.empty()) {
      uid = found.front();
      // Stands in for the lost answer, so that the checks below treat the message as just stored
      // and the loop of tries is skipped.
      reply.status = "OK";
      appended = true;
      break;
    }
  }
  // Ends with the first answer from the server, a refusal included; that is judged after the loop.
  // Only a lost answer that the search cannot clear up leads to the second round, which sends the
  // same token again.
  for (int attempt = 0; attempt < 2 && !appended; ++attempt) {
    auto c = Acquire(attempt > 0, op);
    bool ok = false;
    try {
      ok = c->Append(mailbox, seen, date, message, reply, error);
    } catch (...) {
      Release(std::move(c));
      throw;
    }
    Release(std::move(c));
    if (ok) {
      appended = true;
      break;
    }
    // The answer was lost: the message may be there already, and a second APPEND
    // would make two. Until a search on a new connection has said, this save stays
    // in question, also for a later try when that search cannot be made now.
    {
      // The digest is made before lock_ is taken, so that hashing a large message holds nobody up.
      std::string k = keyOf();
      std::lock_guard<std::mutex> guard(lock_);
      auto& tokens = uncertain_[k];
      if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
    }
    // Asks on a new connection. If this throws, the token stays in uncertain_ and a later save of
    // the same bytes looks for it first.
    std::vector<uint32_t> found = SearchUids(save.folderId, byToken(token), true);
    if (!found.empty()) {
      uid = found.front();
      reply = {};
      reply.status = "OK";
      appended = true;
    }
  }
  // Large buffers freed late stay in the allocator's pool of this thread: the
  // message goes now, before the searches and answers that may follow.
  std::string().swap(message);
  if (appended && !key.empty()) {
    std::lock_guard<std::mutex> guard(lock_);
    // The server has answered or the message was found, so nothing about this save is in question
    // any more.
    uncertain_.erase(key);
  }
  if (!appended) throw MapiError(op, MAPI_E_NETWORK_ERROR, win::FromUtf8(error));
  if (!reply.Ok()) {
    std::string code = reply.Code();
    std::string lower = Lower(reply.text);
    // The text is searched as well as the code, for servers that name the quota only in words.
    if (code == "OVERQUOTA" || lower.find("quota") != std::string::npos)
      throw MapiError(op, MAPI_E_STORE_FULL, L"the mailbox on the server is full: " + win::FromUtf8(reply.text));
    if (code == "TRYCREATE")
      throw MapiError(op, MAPI_E_NOT_FOUND, L"the folder is gone from the server: " + win::FromUtf8(reply.text));
    throw MapiError(op, MAPI_E_CALL_FAILED, L"the server did not store the message: " + win::FromUtf8(reply.text));
  }
  if (!uid) {
    bool found = false;
    uint64_t validity = NumberAfter(reply.text, "[APPENDUID ", found);
    if (found) {
      // The UID is the second number: in "[APPENDUID 17 204] done" the search starts at the 17,
      // finds the space behind it and reads 204.
      size_t at = reply.text.find(' ', reply.text.find("APPENDUID ") + 10);
      uid = at == std::string::npos ? 0 : uint32_t(std::strtoul(reply.text.c_str() + at + 1, nullptr, 10));
      std::lock_guard<std::mutex> guard(lock_);
      uidValidity_[save.folderId] = uint32_t(validity);
    }
  }
  if (!uid) {
    // A server without UIDPLUS: the stamp finds the message.
    std::vector<uint32_t> found = SearchUids(save.folderId, byToken(token));
    if (found.empty()) throw MapiError(op, MAPI_E_CALL_FAILED, L"the stored message cannot be found on the server");
    // SearchUids sorts its result, so the last one is the message stored latest.
    uid = found.back();
  }
  // The old item goes only after the new one has a UID, so a failure before this point leaves the
  // old form in place.
  if (save.itemId) {
    try {
      DeleteMessage(save.itemId);
    } catch (const MapiError&) {
      // The new form is stored; the old one stays beside it rather than failing the save.
    }
  }
  // Folder 3 and UID 42 give 3 * 4294967296 + 42 = 12884901930. The other methods take the two
  // apart with a shift and a mask.
  return (save.folderId << 32) | int64_t(uid);
}

// Marks the message and then expunges by its UID, so messages that another client has marked as
// deleted in the same folder are not removed along with it.
void ImapStore::DeleteMessage(int64_t itemId) {
  std::string mailbox = MailboxOf(itemId >> 32);
  std::string uid = std::to_string(uint32_t(itemId & 0xFFFFFFFF));
  Command("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)", mailbox, L"Message.Delete");
  Command("UID EXPUNGE " + uid, mailbox, L"Message.Delete");
}

// Returns the matching UIDs in rising order, which UidSet needs to form ranges and SaveOne to pick
// the latest. WithMailbox is asked to synchronise a folder that is selected already, so that
// messages stored over other connections are found.
std::vector<uint32_t> ImapStore::SearchUids(int64_t folderId, const std::string& criteria, bool fresh) {
  std::string mailbox = MailboxOf(folderId);
  Reply reply;
  WithMailbox(mailbox, L"MAPITable.ExecSQL", fresh, true,
              [&](Connection& c, std::string& error) { return c.Run("UID SEARCH " + criteria, reply, error); });
  std::vector<uint32_t> uids;
  for (const auto& u : reply.untagged) {
    if (u.line.rfind("SEARCH", 0) != 0) continue;
    // Starts behind "SEARCH". An answer with no numbers is a search without a match and adds
    // nothing.
    size_t p = 6;
    for (std::string t = NextToken(u.line, p); !t.empty(); t = NextToken(u.line, p))
      uids.push_back(uint32_t(std::strtoul(t.c_str(), nullptr, 10)));
  }
  std::sort(uids.begin(), uids.end());
  return uids;
}

// PEEK lets the server send the fields without marking the message as read. With headers off, the
// UID alone is asked for, which spares the transfer of the fields.
std::string ImapStore::FetchItems(bool headers) {
  return headers ? std::string(" (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (") + kStampField + " Message-ID Subject)])"
                 : std::string(" (UID)");
}

// Reads "12 FETCH (UID 34 RFC822.SIZE 560 ...": the number before the first space is the sequence,
// and the seven characters from that space must be " fetch ". Answers without a UID are refused,
// since they cannot be assigned to an item.
bool ImapStore::ParseFetch(const Untagged& u, uint32_t& sequence, Headers& h) {
  size_t space = u.line.find(' ');
  if (space == std::string::npos || Lower(u.line.substr(space, 7)) != " fetch ") return false;
  sequence = uint32_t(std::strtoul(u.line.c_str(), nullptr, 10));
  bool found = false;
  h.uid = uint32_t(NumberAfter(u.line, "UID ", found));
  if (!found || !sequence) return false;
  // found is no longer looked at: the size is 0 when it was not asked for.
  h.size = uint32_t(NumberAfter(u.line, "RFC822.SIZE ", found));
  if (!u.literals.empty()) h.fields = u.literals.back();
  return true;
}

std::vector<ImapStore::Headers> ImapStore::FetchHeaders(int64_t folderId, const std::vector<uint32_t>& uids) {
  std::vector<Headers> out;
  if (uids.empty()) return out;
  std::string mailbox = MailboxOf(folderId);
  Reply reply = Command("UID FETCH " + UidSet(uids, 0, uids.size()) + FetchItems(true), mailbox, L"MAPITable.GetRows");
  // The server may answer in another order than asked, so the rows are gathered by UID and then
  // returned in the order of uids. Messages that have gone meanwhile are missing from the result.
  std::map<uint32_t, Headers> byUid;
  for (const auto& u : reply.untagged) {
    uint32_t sequence = 0;
    Headers h;
    if (ParseFetch(u, sequence, h)) byUid[h.uid] = std::move(h);
  }
  for (uint32_t uid : uids)
    if (auto it = byUid.find(uid); it != byUid.end()) out.push_back(std::move(it->second));
  return out;
}

// Calls visit for the messages from offset, counted from 0, until count are done, the folder ends
// or visit returns false; a negative count reads to the end. With offset 1000 in a folder of 1200
// the first batch wants up to 1500, fetches 1001:1200, and stops there because 1200 is short of
// 1500.
void ImapStore::WalkFolder(int64_t folderId, int64_t offset, int64_t count, bool headers,
                           const std::function<bool(Headers&)>& visit) {
  // Positions are message sequence numbers: in UID order, as a table lists them,
  // and a range of them is a bounded FETCH however large the folder is.
  const std::string mailbox = MailboxOf(folderId);
  const std::string items = FetchItems(headers);
  const size_t batch = kFetchBatch;
  uint64_t at = uint64_t(std::max<int64_t>(0, offset));
  const uint64_t end = count < 0 ? UINT64_MAX : at + uint64_t(count);
  while (at < end) {
    std::map<uint32_t, Headers> rows;  // by sequence number
    uint64_t to = 0;
    WithMailbox(mailbox, L"MAPITable.GetRows", false, false, [&](Connection& c, std::string& error) {
      // The lambda may run a second time after a lost connection, and must not mix in rows of the
      // first.
      rows.clear();
      Reply reply;
      uint64_t want = std::min<uint64_t>(end, at + batch);
      // Messages that other connections stored are announced on this one's next command.
      if (c.exists < want && !c.Run("NOOP", reply, error)) return false;
      to = std::min<uint64_t>(want, c.exists);
      // Nothing lies at or beyond the offset. A FETCH of a range past the last message would be
      // refused.
      if (to <= at) return true;
      if (!c.Run("FETCH " + std::to_string(at + 1) + ":" + std::to_string(to) + items, reply, error)) return false;
      // Messages that another client removed meanwhile are left out; any other refusal ends the read.
      if (!reply.Ok() && reply.Code() != "EXPUNGEISSUED")
        throw MapiError(L"MAPITable.GetRows", MAPI_E_CALL_FAILED,
                        L"the server did not list the folder: " + win::FromUtf8(reply.text));
      for (const auto& u : reply.untagged) {
        uint32_t sequence = 0;
        Headers h;
        // Unasked answers (flag changes) name no UID or lack the fields.
        if (!ParseFetch(u, sequence, h) || sequence <= at || sequence > to || (headers && u.literals.empty())) continue;
        rows.emplace(sequence, std::move(h));
      }
      return true;
    });
    // The visits run after the connection has been given back, so a visitor may take lock_ or
    // borrow a connection itself.
    for (auto& [sequence, h] : rows)
      if (!visit(h)) return;
    if (to < std::min<uint64_t>(end, at + batch)) return;  // the folder ends here
    at = to;
  }
}

// Gives one column from the fetched header fields, or nothing if the message lacks it. Apart from
// the message id and the subject, only named properties can be had this way, through their stamps.
std::optional<PropValue> ImapStore::HeaderColumn(const Headers& h, uint16_t id) {
  if (id == TagId(PR_INTERNET_MESSAGE_ID) || id == TagId(PR_SUBJECT)) {
    // The added line end closes the header, so the fields parse as a message without a body.
    MessageContent parsed = ContentFromRfc822Bytes(h.fields + "\r\n");
    if (const PropValue* p = parsed.Find(id)) return *p;
    return std::nullopt;
  }
  if (id < 0x8000) return std::nullopt;
  std::pair<std::wstring, std::wstring> key;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = namedNames_.find(id);
    if (it == namedNames_.end()) return std::nullopt;
    // The name is copied so that the stamps can be split and unsealed without holding lock_.
    key = it->second;
  }
  auto stamps = OwnStamps(h.fields);
  // The type is part of a stamp's key, but only the property id is known here, so the types are
  // tried in turn.
  for (uint16_t type : {PT_UNICODE, PT_LONG, PT_BOOLEAN, PT_SYSTIME, PT_BINARY, PT_DOUBLE}) {
    auto it = stamps.find(StampKey(key.first, key.second, type));
    if (it != stamps.end()) return StampProp(id, type, it->second);
  }
  return std::nullopt;
}

std::vector<TableRow> ImapStore::TableRows(const StoreFile& owner, TableKind kind, int64_t folderId,
                                           const std::vector<uint32_t>& columns, int64_t offset, int64_t count) {
  std::vector<TableRow> rows;
  // A negative count stops here and never reaches WalkFolder, where it would mean the whole
  // folder.
  if (count <= 0 || offset < 0) return rows;
  if (kind == TableKind::Hierarchy) {
    // The children are copied out under lock_, because ItemCount below takes the lock itself and
    // may wait for the server.
    std::vector<std::pair<FolderInfo, int64_t>> children;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const Folder& f = FolderLocked(folderId);
      for (size_t i = size_t(offset); i < f.children.size() && children.size() < size_t(count); ++i) {
        const Folder& c = folders_[f.children[i]];
        children.emplace_back(c.info, int64_t(c.children.size()));
      }
    }
    // Counting costs a command to the server for each subfolder, so it is done only when the
    // column is asked for.
    bool counts = std::any_of(columns.begin(), columns.end(), [](uint32_t t) { return TagId(t) == TagId(PR_CONTENT_COUNT); });
    for (const auto& [info, subfolders] : children) {
      int64_t items = counts ? ItemCount(info.id) : 0;
      TableRow row;
      for (uint32_t tag : columns) row.push_back(owner.FolderColumnOf(info, subfolders, items, tag));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Folder& f = FolderLocked(folderId);
    // A folder without a mailbox gives an empty table instead of the error that MailboxOf would
    // raise in WalkFolder.
    if (!f.selectable || f.mailbox.empty()) return rows;
  }
  // These three columns follow from the folder id and the UID, so a table of nothing else is read
  // without any header fields.
  bool needHeaders = std::any_of(columns.begin(), columns.end(), [](uint32_t t) {
    uint16_t id = TagId(t);
    return id != TagId(PR_ENTRYID) && id != TagId(PR_LONGTERM_ENTRYID_FROM_TABLE) && id != TagId(PR_PARENT_ENTRYID);
  });
  WalkFolder(folderId, offset, count, needHeaders, [&](Headers& h) {
    int64_t itemId = (folderId << 32) | int64_t(h.uid);
    TableRow row;
    for (uint32_t tag : columns) {
      std::optional<PropValue> stored;
      switch (TagId(tag)) {
        case TagId(PR_ENTRYID): case TagId(PR_LONGTERM_ENTRYID_FROM_TABLE):
          stored = PropValue::Binary(PR_ENTRYID, owner.MessageEntryId(itemId));
          break;
        case TagId(PR_PARENT_ENTRYID): stored = PropValue::Binary(PR_PARENT_ENTRYID, owner.FolderEntryId(folderId)); break;
        case TagId(PR_MESSAGE_SIZE): stored = PropValue::Long(PR_MESSAGE_SIZE, int32_t(h.size)); break;
        default: stored = HeaderColumn(h, TagId(tag));
      }
      // A value that is missing or does not convert still takes its cell, so that cells and
      // columns stay in step.
      PropValue out;
      if (stored && ConvertForTag(*stored, tag, out)) row.push_back(out);
      else row.push_back(std::nullopt);
    }
    rows.push_back(std::move(row));
    return true;
  });
  return rows;
}

// Counts the messages that meet all the conditions, stopping at limit; a negative limit means no
// bound. The search on the server only has to miss nothing, since every message it names is tested
// again here.
int64_t ImapStore::CountMatches(int64_t folderId, const std::vector<std::pair<uint16_t, std::wstring>>& equals,
                                int64_t limit) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Folder& f = FolderLocked(folderId);
    if (!f.selectable || f.mailbox.empty()) return 0;
  }
  // The server narrows the folder by the first condition it can search for; the
  // fetched fields then decide exactly (a server's search ignores letter case).
  std::string criteria = "ALL";
  for (const auto& [id, text] : equals) {
    if (id >= 0x8000) {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = namedNames_.find(id);
      if (it == namedNames_.end()) return 0;  // nothing was ever stamped with it here
      // As this home seals it, or as earlier versions wrote it in plain hex.
      const std::string key = StampKey(it->second.first, it->second.second, PT_UNICODE);
      const std::string header = "HEADER " + std::string(kStampField) + " \";" + key + "=";
      // Works because Seal gives the same text for the same value. The semicolons and the key with
      // its "=" are searched for too, so the value has to match from start to end. OR takes
      // exactly two conditions, the sealed form and the plain one.
      criteria = "OR " + header + Seal(key, win::ToUtf8(text)) + ";\" " + header + Hex(win::ToUtf8(text)) + ";\"";
      break;
    }
    // A value that no command can carry is looked for in the folder read whole.
    if (id == TagId(PR_INTERNET_MESSAGE_ID) && Quotable(win::ToUtf8(text))) {
      criteria = "HEADER Message-ID " + Quote(win::ToUtf8(text));
      break;
    }
  }
  int64_t n = 0;
  // Returns whether reading should go on, not whether the message matched. A message that fails a
  // condition therefore gives true.
  auto match = [&](const Headers& h) {
    if (limit >= 0 && n >= limit) return false;
    for (const auto& [id, text] : equals) {
      auto value = HeaderColumn(h, id);
      if (!value || !IsStringType(value->Type()) || value->text != text) return true;
    }
    ++n;
    return limit < 0 || n < limit;
  };
  // No condition could narrow the search, so the whole folder is read in batches.
  if (criteria == "ALL") {
    WalkFolder(folderId, 0, -1, true, [&](Headers& h) { return match(h); });
    return n;
  }
  std::vector<uint32_t> uids = SearchUids(folderId, criteria);
  const size_t batch = kFetchBatch;
  // Fetches in parts so that no more than one batch is held, and asks for no further part once
  // limit is reached.
  for (size_t from = 0; from < uids.size() && (limit < 0 || n < limit); from += batch) {
    std::vector<uint32_t> part(uids.begin() + long(from), uids.begin() + long(std::min(uids.size(), from + batch)));
    for (const Headers& h : FetchHeaders(folderId, part))
      if (!match(h)) break;
  }
  return n;
}

// Fetches the whole message, parses it and puts the named properties from its stamps on top. PEEK
// keeps the message unread on the server.
MessageContent ImapStore::LoadMessage(int64_t itemId) {
  std::string mailbox = MailboxOf(itemId >> 32);
  uint32_t uid = uint32_t(itemId & 0xFFFFFFFF);
  Reply reply = Command("UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[])", mailbox, L"Store.OpenMessage");
  for (const auto& u : reply.untagged) {
    // Answers about flag changes may come in between; they bring no literal, and the UID test
    // drops those of other messages.
    if (u.line.find(" FETCH ") == std::string::npos || u.literals.empty()) continue;
    bool found = false;
    if (NumberAfter(u.line, "UID ", found) != uid || !found) continue;
    const std::string& bytes = u.literals.back();
    MessageContent content = ContentFromRfc822Bytes(bytes);
    size_t headerEnd = bytes.find("\r\n\r\n");
    // Only the header is handed on, so text in the body cannot be read as stamps.
    auto stamps = OwnStamps(bytes.substr(0, headerEnd == std::string::npos ? bytes.size() : headerEnd));
    for (const auto& [key, value] : stamps) {
      std::string raw;
      if (key == "save" || !Unhex(key, raw)) continue;
      // Undoes StampKey: the text before the first bar is the set, the text after the last bar is
      // the type in hex, and what lies between is the name. Fewer than two bars is no key of that
      // form.
      size_t a = raw.find('|'), b = raw.rfind('|');
      if (a == std::string::npos || b == a) continue;
      uint16_t type = uint16_t(std::strtoul(raw.substr(b + 1).c_str(), nullptr, 16));
      uint16_t id = NamedPropId(win::FromUtf8(raw.substr(0, a)), win::FromUtf8(raw.substr(a + 1, b - a - 1)), true);
      content.Set(StampProp(id, type, value));
    }
    // The bytes are kept as received, so a later save of this content sends them instead of
    // composing a new message; AppendLiteral takes the old stamps out.
    content.source = std::make_shared<const std::string>(bytes);
    return content;
  }
  // The server names no message for a UID that does not exist, so an empty answer ends here.
  throw MapiError(L"Store.OpenMessage", MAPI_E_NOT_FOUND, L"the message does not exist");
}

}  // namespace mapi::imap
