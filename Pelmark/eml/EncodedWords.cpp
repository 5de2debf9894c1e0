#include "eml/EncodedWords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// A value of many words is searched once, not once per word.
using MarkerSearch = emlscan::ForwardSearch<wchar_t>;

// First position of the upper-case marker, else of the lower-case one.
size_t FindMarker(size_t start, MarkerSearch& upper, MarkerSearch& lower) {
  const size_t p = upper.From(start);
  return p != std::wstring_view::npos ? p : lower.From(start);
}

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

}  // namespace

std::wstring DecodeEncodedWords(const std::wstring& value, const std::atomic<int>* stopState) {
  std::wstring out;
  DecodeEncodedWordsInto(value, out, stopState);
  return out;
}

void DecodeEncodedWordsInto(std::wstring_view value, std::wstring& out, const std::atomic<int>* stopState) {
  // Views into the value stand for the copies of it that each step would make.
  const std::wstring_view trimmed = TrimSpace(value);
  const size_t start = trimmed.find(L"=?");
  if (trimmed.size() < 8 || start == std::wstring::npos) {
    out.assign(trimmed);
    return;
  }

  // The rest is kept as a position in the value rather than copied at every
  // word; the words are decoded into text that each thread keeps.
  constexpr size_t npos = std::wstring_view::npos;
  const std::wstring_view all = trimmed;
  MarkerSearch upperB(all, L"?B?"), lowerB(all, L"?b?"), upperQ(all, L"?Q?"), lowerQ(all, L"?q?");
  size_t rest = start + 2;
  thread_local std::wstring output;
  thread_local std::wstring charset;
  output.clear();
  while (rest < all.size()) {
    if (stopState && !PollStopState(*stopState)) {
      out.assign(trimmed);
      return;
    }
    // A lower-case marker counts only when its upper-case form is absent.
    const size_t b = FindMarker(rest, upperB, lowerB);
    const size_t q = FindMarker(rest, upperQ, lowerQ);
    if (b != npos || q != npos) {
      const bool isB = q == npos || (b != npos && b < q);
      const size_t at = isB ? b : q;
      charset.assign(all.substr(rest, at - rest));
      rest = at + 3;
      const size_t close = all.find(L'?', rest);
      const std::wstring_view encoded = all.substr(rest, close == npos ? npos : close - rest);
      rest = close == npos ? all.size() : close + 1;
      AppendDecodedWord(charset, encoded, isB ? Base64DecodeText : QDecodeBytes, output);
    }
    const size_t next = all.find(L"=?", rest);
    if (next == npos) break;
    output += TrimChar(all.substr(rest, next - rest), L'=');
    rest = next + 2;
  }
  const std::wstring_view tail = TrimChar(all.substr(std::min(rest, all.size())), L'=');
  const std::wstring_view decoded = TrimSpace(output);
  if (decoded.empty()) {
    out.assign(trimmed);
    return;
  }
  out.clear();
  out.reserve(start + decoded.size() + tail.size());
  out.append(all.substr(0, start)).append(decoded).append(tail);
}

std::wstring DecodeBWord(const std::wstring& charset, const std::wstring& encoded) {
  return DecodeWord(charset, encoded, Base64DecodeText);
}

std::wstring DecodeQWord(const std::wstring& charset, const std::wstring& encoded) {
  return DecodeWord(charset, encoded, QDecodeBytes);
}

std::string QDecodeBytes(const std::string& input) {
  const std::string_view bytes(input.data(), strnlen(input.data(), input.size()));
  if (bytes.find('=') == std::string::npos) {
    // Most words: nothing to decode but the blanks.
    std::string out(bytes);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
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
  std::string out;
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
  return out;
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
  // Decoded in place: four digits give three bytes, so the text's own length is room enough.
  std::string text(bytes.size(), '\0');
  size_t capacity = bytes.size();
  Base64Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
               reinterpret_cast<unsigned char*>(text.data()), &capacity);
  text.resize(std::min(capacity, bytes.size()));
  text.resize(std::strlen(text.c_str()));  // up to the first zero byte
  return text;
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
