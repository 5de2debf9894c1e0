#include "eml/EncodedWords.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "eml/Charsets.h"
#include "eml/EmlHeaderFields.h"
#include "eml/EmlHeaderScan.h"
#include "eml/StopState.h"
#include "win/CodePage.h"
#include "win/Text.h"

namespace {

// Header text holds one byte per character here: its low 8 bits, up to the
// first zero.
void LowBytesInto(std::wstring_view text, std::string& bytes) {
  bytes.clear();
  for (wchar_t c : text) {
    const char b = static_cast<char>(static_cast<unsigned>(c) & 0xFF);
    if (b == 0) break;
    bytes += b;
  }
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the hexadecimal digits after a "="; reading stops at the first
// character that is not one.
unsigned char HexByte(const unsigned char* digits) {
  int value = 0;
  for (int k = 0; k < 2 && HexValue(digits[k]) >= 0; ++k) value = value * 16 + HexValue(digits[k]);
  return static_cast<unsigned char>(value);
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The searches of a value's words, for positions that move forward, done as
// first written: each marker searched for in the text, once per value however
// many words it has.
class TextSearches {
 public:
  TextSearches(std::wstring_view text, size_t) : m_text(text) {}
  // "?B?" from start on, else "?b?"; the same for 'Q'.
  size_t Marker(size_t start, bool isB) {
    return isB ? FindMarker(start, m_upperB, m_lowerB) : FindMarker(start, m_upperQ, m_lowerQ);
  }
  size_t Mark(size_t start) const { return m_text.find(L'?', start); }
  size_t WordStart(size_t start) const { return m_text.find(L"=?", start); }

 private:
  using MarkerSearch = emlscan::ForwardSearch<wchar_t>;
  // A lower-case marker counts only when its upper-case form is absent.
  static size_t FindMarker(size_t start, MarkerSearch& upper, MarkerSearch& lower) {
    const size_t p = upper.From(start);
    return p != std::wstring_view::npos ? p : lower.From(start);
  }
  std::wstring_view m_text;
  MarkerSearch m_upperB{m_text, L"?B?"}, m_lowerB{m_text, L"?b?"}, m_upperQ{m_text, L"?Q?"}, m_lowerQ{m_text, L"?q?"};
};

// The same answers from the places of the value's '?', found in one pass:
// every search is for a '?' that stands in some company.
class MarkSearches {
 public:
  MarkSearches(std::wstring_view text, size_t from) : m_text(text) {
    thread_local std::vector<uint32_t> marks;
    marks.clear();
    for (size_t i = from; i < text.size(); ++i)
      if (text[i] == L'?') marks.push_back(static_cast<uint32_t>(i));
    m_marks = &marks;
  }
  size_t Marker(size_t start, bool isB) {
    const size_t p = isB ? m_upperB.From(*this, start) : m_upperQ.From(*this, start);
    return p != npos ? p : isB ? m_lowerB.From(*this, start) : m_lowerQ.From(*this, start);
  }
  size_t Mark(size_t start) { return m_any.From(*this, start); }
  size_t WordStart(size_t start) {
    const size_t p = m_afterEquals.From(*this, start + 1);
    return p == npos ? npos : p - 1;
  }

 private:
  static constexpr size_t npos = std::wstring_view::npos;
  // The first mark from a position on that passes the test of kind: 'B' and
  // the like for "?B?", '?' for any, '=' for one after a "=". Positions move
  // forward, so the last answer holds until the position passes it, and a
  // walk through the marks costs one pass over them.
  struct Search {
    wchar_t kind;
    size_t index = 0;
    size_t at = 0;
    bool searched = false;
    size_t From(const MarkSearches& s, size_t start) {
      if (searched && (at == npos || at >= start)) return at;
      searched = true;
      const std::vector<uint32_t>& marks = *s.m_marks;
      while (index < marks.size() && marks[index] < start) ++index;
      for (; index < marks.size(); ++index) {
        if (s.Passes(marks[index], kind)) return at = marks[index];
      }
      return at = npos;
    }
  };
  bool Passes(size_t p, wchar_t kind) const {
    if (kind == L'?') return true;
    if (kind == L'=') return p > 0 && m_text[p - 1] == L'=';
    return p + 2 < m_text.size() && m_text[p + 1] == kind && m_text[p + 2] == L'?';
  }
  std::wstring_view m_text;
  const std::vector<uint32_t>* m_marks;
  Search m_upperB{L'B'}, m_lowerB{L'b'}, m_upperQ{L'Q'}, m_lowerQ{L'q'}, m_any{L'?'}, m_afterEquals{L'='};
};

// The decoded word, else the encoded text, appended to output. The bytes of
// the word go through a buffer that each thread keeps.
void AppendDecodedWord(const std::wstring& charset, std::wstring_view encoded,
                       std::string (*decode)(const std::string&), std::wstring& output) {
  const std::wstring_view trimmed = TrimSpace(encoded);
  if (trimmed.empty()) {
    output += encoded;
    return;
  }
  thread_local std::string bytes;
  LowBytesInto(trimmed, bytes);
  const std::wstring text = BytesToWideText(decode(bytes), CodePageFromCharset(charset));
  const std::wstring_view decoded = TrimSpace(text);
  output += decoded.empty() ? trimmed : decoded;
}

std::wstring DecodeWord(const std::wstring& charset, std::wstring_view encoded,
                        std::string (*decode)(const std::string&)) {
  std::wstring output;
  if (!TrimSpace(encoded).empty()) AppendDecodedWord(charset, encoded, decode, output);
  return output;
}

// The same as AppendDecodedWord without a converter's round trip for the
// charsets mail names most, and without asking for memory once the buffers of
// the thread have grown: UTF-8 and the ANSI code page are read by hand, the
// plain single-byte code pages through a table of their 256 characters.
using ByteTable = std::array<wchar_t, 256>;

// Code pages whose converters read every byte on its own, with no state and no
// composing of characters (as 1255 and 1258 do): a byte's character is the
// same wherever it stands.
bool IsPlainSingleByte(unsigned codePage) {
  switch (codePage) {
    case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 858: case 860:
    case 861: case 862: case 863: case 864: case 865: case 866: case 869: case 874:
    case 1250: case 1251: case 1253: case 1254: case 1256: case 1257:
    case 20127: case 20866: case 21866: case 38598:
      return true;
    default:
      return codePage >= 28592 && codePage <= 28606;
  }
}

// The table of a plain single-byte code page, made once from its converter;
// nullptr when the converter is missing.
const ByteTable* SingleByteTable(unsigned codePage) {
  static std::mutex lock;
  static std::map<unsigned, std::unique_ptr<const ByteTable>> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto [it, added] = tables.try_emplace(codePage);
  if (added) {
    auto table = std::make_unique<ByteTable>();
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::wstring c = win::MultiByteToText(codePage, std::string_view(&byte, 1));
      if (c.size() != 1) return nullptr;
      (*table)[b] = c[0];
    }
    it->second = std::move(table);
  }
  return it->second.get();
}

const ByteTable& AnsiTable() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (int b = 1; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      t[b] = win::MultiByteToText(0, std::string_view(&byte, 1)).at(0);
    }
    return t;
  }();
  return table;
}

void AppendThroughTable(const ByteTable& table, std::string_view bytes, std::wstring& text) {
  const size_t at = text.size();
  text.resize(at + bytes.size());
  wchar_t* out = text.data() + at;
  for (const char b : bytes) *out++ = table[static_cast<unsigned char>(b)];
}

// A charset met, with what reads its bytes: a table, or for the code pages
// read by a converter, the converter itself, opened when first needed and
// kept with the name instead of looked up by it for every word.
struct Charset {
  std::wstring name;
  unsigned codePage = 0;
  const ByteTable* table = nullptr;
  iconv_t converter = kNoConverter;
  bool converterTried = false;

  static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
  Charset() = default;
  Charset(const Charset&) = delete;
  Charset& operator=(const Charset&) = delete;
  ~Charset() { Close(); }
  void Close() {
    if (converter != kNoConverter) iconv_close(converter);
    converter = kNoConverter;
    converterTried = false;
  }
  // The converter to text, put back to its initial state; kNoConverter when
  // the code page has none here.
  iconv_t Converter() {
    if (!converterTried) {
      converterTried = true;
      if (const char* iconvName = win::IconvNameForCodePage(codePage)) converter = iconv_open("WCHAR_T", iconvName);
    }
    if (converter != kNoConverter) iconv(converter, nullptr, nullptr, nullptr, nullptr);
    return converter;
  }
};

// A mail folder names a few charsets over and over: each thread keeps the last
// few it met, compared by name.
Charset& CharsetNamed(std::wstring_view name) {
  constexpr size_t kKept = 8;
  thread_local std::array<Charset, kKept> kept;
  thread_local size_t used = 0, next = 0;
  for (size_t i = 0; i < used; ++i)
    if (kept[i].name == name) return kept[i];
  Charset& c = kept[next];
  next = (next + 1) % kKept;
  used = std::max(used, next == 0 ? kKept : next);
  c.Close();
  c.name.assign(name);
  c.codePage = CodePageFromCharset(c.name);
  c.table = IsPlainSingleByte(c.codePage) ? SingleByteTable(c.codePage) : nullptr;
  return c;
}

// win::MultiByteToText through the charset's own converter: an invalid byte
// gives U+FFFD and is skipped, a sequence cut short at the end gives U+FFFD.
void ConvertInto(Charset& charset, std::string_view bytes, std::wstring& text) {
  text.clear();
  const iconv_t converter = charset.Converter();
  if (converter == Charset::kNoConverter) return;
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  wchar_t buffer[256];
  auto take = [&](size_t outLeft) { text.append(buffer, (sizeof(buffer) - outLeft) / sizeof(wchar_t)); };
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof(buffer);
    const size_t r = iconv(converter, &in, &inLeft, &out, &outLeft);
    take(outLeft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      text += L'\xFFFD';
      if (errno == EINVAL) break;
      ++in;
      --inLeft;
    }
  }
  char* out = reinterpret_cast<char*>(buffer);
  size_t outLeft = sizeof(buffer);
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  take(outLeft);
}

// BytesToWideText into text.
void BytesToWideTextInto(std::string_view bytes, Charset& charset, std::wstring& text) {
  text.clear();
  if (bytes.empty()) return;
  const unsigned codePage = charset.codePage;
  if (codePage == 0 || codePage == win::kCodePageAnsi) {
    // The ANSI table holds nothing from U+FDFD on: there is nothing to cut.
    AppendThroughTable(AnsiTable(), bytes, text);
    return;
  }
  if (charset.table) AppendThroughTable(*charset.table, bytes, text);
  else if (codePage == win::kCodePageUtf8) text = win::DecodeUtf8(bytes);
  else if (codePage == win::kCodePageUtf16LE) text = win::DecodeUtf16LE(bytes);
  else ConvertInto(charset, bytes, text);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xFDFD && text[i] <= 0xFFFF) {
      text.resize(i);
      break;
    }
  }
  if (text.empty()) AppendThroughTable(AnsiTable(), bytes, text);
}

void AppendDecodedWordFast(std::wstring_view charset, std::wstring_view encoded, bool isB, std::wstring& output) {
  const std::wstring_view trimmed = TrimSpace(encoded);
  if (trimmed.empty()) {
    output += encoded;
    return;
  }
  // The words decoded last are kept by the text that gave them: the names of a
  // folder's correspondents come back in message after message. The key holds
  // the charset's length, so that no two words share one.
  struct Kept {
    std::wstring key, text;
  };
  constexpr size_t kSlots = 64;
  constexpr size_t kLongestKey = 160;  // longer words are decoded every time
  thread_local std::array<Kept, kSlots> kept;
  thread_local std::wstring key;
  key.clear();
  key += static_cast<wchar_t>(charset.size());
  key.append(charset).append(1, isB ? L'B' : L'Q').append(trimmed);
  // The slot from the length and the last characters, where words differ
  // most; the key compared decides.
  uint32_t hash = static_cast<uint32_t>(key.size()) * 2654435761u;
  for (size_t i = key.size() > 12 ? key.size() - 12 : 0; i < key.size(); ++i)
    hash = (hash ^ static_cast<uint32_t>(key[i])) * 16777619u;
  Kept& slot = kept[(hash >> 8) % kSlots];
  if (slot.key == key) {
    output += slot.text;
    return;
  }

  thread_local std::string bytes, decoded;
  thread_local std::wstring text;
  LowBytesInto(trimmed, bytes);
  if (isB) Base64DecodeTextInto(bytes, decoded);
  else QDecodeBytesInto(bytes, decoded);
  BytesToWideTextInto(decoded, CharsetNamed(charset), text);
  const std::wstring_view word = TrimSpace(text);
  const std::wstring_view result = word.empty() ? trimmed : word;
  output += result;
  if (key.size() <= kLongestKey) {
    slot.key = key;
    slot.text.assign(result);
  }
}

}  // namespace

std::wstring DecodeEncodedWords(const std::wstring& value, const std::atomic<int>* stopState) {
  std::wstring out;
  DecodeEncodedWordsInto(value, out, stopState);
  return out;
}

namespace {

// The words of the value decoded by decodeWord(charset, encoded, isB, output).
template <typename Searches, typename DecodeWord>
bool DecodeWordsInto(std::wstring_view value, std::wstring& out, const std::atomic<int>* stopState,
                     DecodeWord decodeWord) {
  // Views into the value stand for the copies of it that each step would make.
  const std::wstring_view trimmed = TrimSpace(value);
  const size_t start = trimmed.find(L"=?");
  if (trimmed.size() < 8 || start == std::wstring::npos) {
    out.assign(trimmed);
    return true;
  }

  // The rest is kept as a position in the value rather than copied at every
  // word; the words are decoded into text that each thread keeps.
  constexpr size_t npos = std::wstring_view::npos;
  const std::wstring_view all = trimmed;
  Searches search(all, start + 2);
  size_t rest = start + 2;
  thread_local std::wstring output;
  output.clear();
  while (rest < all.size()) {
    if (stopState && !PollStopState(*stopState)) {
      out.assign(trimmed);
      return false;
    }
    // A lower-case marker counts only when its upper-case form is absent.
    const size_t b = search.Marker(rest, true);
    const size_t q = search.Marker(rest, false);
    if (b != npos || q != npos) {
      const bool isB = q == npos || (b != npos && b < q);
      const size_t at = isB ? b : q;
      const std::wstring_view charset = all.substr(rest, at - rest);
      rest = at + 3;
      const size_t close = search.Mark(rest);
      const std::wstring_view encoded = all.substr(rest, close == npos ? npos : close - rest);
      rest = close == npos ? all.size() : close + 1;
      decodeWord(charset, encoded, isB, output);
    }
    const size_t next = search.WordStart(rest);
    if (next == npos) break;
    output += TrimChar(all.substr(rest, next - rest), L'=');
    rest = next + 2;
  }
  const std::wstring_view tail = TrimChar(all.substr(std::min(rest, all.size())), L'=');
  const std::wstring_view decoded = TrimSpace(output);
  if (decoded.empty()) {
    out.assign(trimmed);
    return true;
  }
  out.clear();
  out.reserve(start + decoded.size() + tail.size());
  out.append(all.substr(0, start)).append(decoded).append(tail);
  return true;
}

}  // namespace

bool DecodeEncodedWordsInto(std::wstring_view value, std::wstring& out, const std::atomic<int>* stopState) {
  return DecodeWordsInto<MarkSearches>(value, out, stopState, AppendDecodedWordFast);
}

std::wstring DecodeEncodedWordsGeneral(const std::wstring& value) {
  std::wstring out;
  DecodeWordsInto<TextSearches>(value, out, nullptr,
                  [](std::wstring_view charset, std::wstring_view encoded, bool isB, std::wstring& output) {
                    AppendDecodedWord(std::wstring(charset), encoded, isB ? Base64DecodeText : QDecodeBytes, output);
                  });
  return out;
}

std::wstring DecodeBWord(const std::wstring& charset, const std::wstring& encoded) {
  return DecodeWord(charset, encoded, Base64DecodeText);
}

std::wstring DecodeQWord(const std::wstring& charset, const std::wstring& encoded) {
  return DecodeWord(charset, encoded, QDecodeBytes);
}

std::string QDecodeBytes(const std::string& input) {
  std::string out;
  QDecodeBytesInto(input, out);
  return out;
}

void QDecodeBytesInto(std::string_view input, std::string& out) {
  const std::string_view bytes(input.data(), strnlen(input.data(), input.size()));
  if (bytes.find('=') == std::string::npos) {
    // Most words: nothing to decode but the blanks.
    out.assign(bytes);
    std::replace(out.begin(), out.end(), '_', ' ');
    return;
  }
  const size_t n = bytes.size();
  // At a "=" the whole remainder is decoded, its underscores taken as blanks;
  // when the first byte that gives is zero, the "=" stays and the walk goes on.
  // That first byte is known in advance for every position (a decoding walk
  // passes the same positions from wherever it starts), so that a run of such
  // "=" costs one pass and not one decoding each. The working buffers are
  // kept by each thread from word to word.
  thread_local std::vector<unsigned char> remainder, firstByte;
  remainder.assign(bytes.begin(), bytes.end());
  for (auto& r : remainder)
    if (r == '_') r = ' ';
  remainder.push_back(0);
  firstByte.assign(n + 1, 0);  // at the end: the terminator
  for (size_t j = n; j-- > 0;) {
    const unsigned char c = remainder[j];
    if (c == '=') {
      if (j + 2 < n && IsAsciiAlnum(remainder[j + 1])) firstByte[j] = HexByte(&remainder[j + 1]);
      else if (j + 2 < n && remainder[j + 1] == '\r' && remainder[j + 2] == '\n') firstByte[j] = firstByte[j + 3];
      else firstByte[j] = 0;  // malformed: the decoding fails before storing anything
    } else if (c == '\r' || c == '\n') {
      firstByte[j] = firstByte[j + 1];
    } else {
      firstByte[j] = c;
    }
  }
  out.clear();
  out.reserve(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      if (firstByte[i] != 0) {
        // Decoded in place behind what is there, into zeros: up to the first zero it stays.
        const size_t count = n - i;
        const size_t at = out.size();
        out.resize(at + count + 1, '\0');
        size_t capacity = count;
        QuotedPrintableDecode(remainder.data() + i, count, reinterpret_cast<unsigned char*>(out.data() + at),
                              &capacity);
        out.resize(at + strnlen(out.data() + at, count + 1));
        break;
      }
      out += '=';
    } else {
      out += c;
    }
  }
  out.resize(strnlen(out.data(), out.size()));
}

bool QuotedPrintableDecode(const unsigned char* input, size_t count, unsigned char* buffer, size_t* capacity) {
  if (!input || !buffer || !capacity) return false;
  const size_t room = *capacity;
  size_t stored = 0;
  auto store = [&](unsigned char b) {
    if (stored < room) buffer[stored++] = b;
  };
  for (size_t i = 0; i <= count;) {
    const unsigned char c = input[i];
    if (c == '=' && i < count && i + 2 < count) {
      if (IsAsciiAlnum(input[i + 1])) {
        store(HexByte(&input[i + 1]));
        i += 3;
        continue;
      }
      if (input[i + 1] == '\r' && input[i + 2] == '\n') {  // soft line break
        i += 3;
        continue;
      }
      return false;
    }
    if (c == '=' && i < count) return false;
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (i == count) {
      buffer[stored] = 0;  // the terminator; the buffer has room + 1 bytes
      break;
    }
    store(c);
    ++i;
  }
  *capacity = stored;
  return true;
}

bool Base64Decode(const unsigned char* input, size_t length, unsigned char* buffer, size_t* capacity) {
  if (!input || !capacity) return false;
  const size_t room = *capacity;
  size_t total = 0;
  bool allStored = buffer != nullptr;
  size_t i = 0;
  while (i < length) {
    if (input[i] == 0) break;
    int values[4];
    int k = 0;
    while (k < 4 && i < length) {
      const int v = Base64Value(input[i++]);
      if (v >= 0) values[k++] = v;
    }
    uint32_t group = 0;
    for (int j = 0; j < k; ++j) group |= static_cast<uint32_t>(values[j]) << (18 - 6 * j);
    for (int j = 0; j < k * 6 / 8; ++j) {
      if (allStored && total < room) buffer[total] = static_cast<unsigned char>(group >> (16 - 8 * j));
      else allStored = false;
      ++total;
    }
  }
  *capacity = total;
  return allStored;
}

std::string Base64DecodeText(const std::string& bytes) {
  std::string text;
  Base64DecodeTextInto(bytes, text);
  return text;
}

void Base64DecodeTextInto(std::string_view bytes, std::string& text) {
  // Four digits give three bytes, so the text's own length is room enough.
  text.assign(bytes.size(), '\0');
  size_t capacity = bytes.size();
  Base64Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
               reinterpret_cast<unsigned char*>(text.data()), &capacity);
  text.resize(std::min(capacity, bytes.size()));
  text.resize(std::strlen(text.c_str()));  // up to the first zero byte
}

std::wstring BytesToWideText(const std::string& bytes, unsigned codePage) {
  if (bytes.empty()) return std::wstring();
  if (codePage == 0) return win::MultiByteToText(0, bytes);
  std::wstring text = win::MultiByteToText(codePage, bytes);
  // Characters of the Basic Multilingual Plane from U+FDFD on (U+FFFD, the byte
  // order mark, the half- and full-width forms) end the text.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xFDFD && text[i] <= 0xFFFF) {
      text.resize(i);
      break;
    }
  }
  return text.empty() ? win::MultiByteToText(0, bytes) : text;
}
