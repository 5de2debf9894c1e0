#include "eml/EncodedWords.h"

#include <cstdint>
#include <vector>

#include "eml/Charsets.h"
#include "win/CodePage.h"
#include "win/Text.h"

namespace {

// Header text holds one byte per character here: its low 8 bits.
std::string LowBytes(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t c : text) {
    const char b = static_cast<char>(static_cast<unsigned>(c) & 0xFF);
    if (b == 0) break;
    bytes += b;
  }
  return bytes;
}

std::string UpToZero(const unsigned char* bytes, size_t count) {
  size_t n = 0;
  while (n < count && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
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

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// First position of the upper-case marker, else of the lower-case one.
size_t FindMarker(const std::wstring& rest, const wchar_t* upper, const wchar_t* lower) {
  const size_t p = rest.find(upper);
  return p != std::wstring::npos ? p : rest.find(lower);
}

std::wstring DecodeWord(const std::wstring& charset, const std::wstring& encoded,
                        std::string (*decode)(const std::string&)) {
  const std::wstring trimmed = win::Trim(encoded);
  if (trimmed.empty()) return std::wstring();
  const std::wstring text = win::Trim(BytesToWideText(decode(LowBytes(trimmed)), CodePageFromCharset(charset)));
  return text.empty() ? trimmed : text;
}

}  // namespace

std::wstring DecodeEncodedWords(const std::wstring& value) {
  const std::wstring trimmed = win::Trim(value);
  const size_t start = trimmed.find(L"=?");
  if (trimmed.size() < 8 || start == std::wstring::npos) return trimmed;

  const std::wstring prefix = trimmed.substr(0, start);
  std::wstring rest = trimmed.substr(start + 2);
  std::wstring output;
  while (!rest.empty()) {
    // A lower-case marker counts only when its upper-case form is absent.
    const size_t b = FindMarker(rest, L"?B?", L"?b?");
    const size_t q = FindMarker(rest, L"?Q?", L"?q?");
    if (b != std::wstring::npos || q != std::wstring::npos) {
      const bool isB = q == std::wstring::npos || (b != std::wstring::npos && b < q);
      const size_t at = isB ? b : q;
      const std::wstring charset = rest.substr(0, at);
      rest = rest.substr(at + 3);
      std::wstring encoded;
      const size_t close = rest.find(L'?');
      if (close == std::wstring::npos) {
        encoded = rest;
        rest.clear();
      } else {
        encoded = rest.substr(0, close);
        rest = rest.substr(close + 1);
      }
      std::wstring decoded = isB ? DecodeBWord(charset, encoded) : DecodeQWord(charset, encoded);
      output += decoded.empty() ? encoded : decoded;
    }
    const size_t next = rest.find(L"=?");
    if (next == std::wstring::npos) break;
    const std::wstring between = win::TrimChars(rest.substr(0, next), L"=");
    rest = rest.substr(next + 2);
    output += between;
  }
  rest = win::TrimChars(rest, L"=");
  output = win::Trim(output);
  return output.empty() ? trimmed : prefix + output + rest;
}

std::wstring DecodeBWord(const std::wstring& charset, const std::wstring& encoded) {
  return DecodeWord(charset, encoded, Base64DecodeText);
}

std::wstring DecodeQWord(const std::wstring& charset, const std::wstring& encoded) {
  return DecodeWord(charset, encoded, QDecodeBytes);
}

std::string QDecodeBytes(const std::string& input) {
  const std::string bytes = UpToZero(reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      // The whole remainder is decoded at once, its underscores taken as blanks.
      std::vector<unsigned char> remainder(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
      for (auto& r : remainder)
        if (r == '_') r = ' ';
      const size_t count = remainder.size();
      remainder.push_back(0);
      std::vector<unsigned char> buffer(count + 1, 0);
      size_t capacity = count;
      QuotedPrintableDecode(remainder.data(), count, buffer.data(), &capacity);
      if (buffer[0] != 0) {
        out += UpToZero(buffer.data(), buffer.size());
        break;
      }
      out += '=';
    } else {
      out += c;
    }
  }
  return UpToZero(reinterpret_cast<const unsigned char*>(out.data()), out.size());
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
        int value = 0;
        for (size_t k = i + 1; k <= i + 2 && HexValue(input[k]) >= 0; ++k) value = value * 16 + HexValue(input[k]);
        store(static_cast<unsigned char>(value));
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
  std::vector<unsigned char> buffer(2 * bytes.size() + 1, 0);
  size_t capacity = bytes.size();
  Base64Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), buffer.data(), &capacity);
  return UpToZero(buffer.data(), buffer.size());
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
