#include "EncodedWords.h"

#include <glib.h>

#include <vector>

namespace mapi {
namespace {

struct Word {
  size_t begin = 0, end = 0;  // the word's place in the raw value
  std::string charset;        // lower-cased, without an RFC 2231 language
  std::string bytes;          // decoded
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int hi, lo;
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && (hi = HexDigit(text[i + 1])) >= 0 &&
               (lo = HexDigit(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Base64 up to the word's padding; characters outside the alphabet are skipped.
std::string DecodeB(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// The encoded word that starts at `at` ("=?charset?X?text?="), if one does. A word
// holds no white space, so the scan ends at the first.
bool ParseWord(std::string_view raw, size_t at, Word& word) {
  if (raw.compare(at, 2, "=?") != 0) return false;
  size_t q1 = at + 2;
  while (q1 < raw.size() && raw[q1] != '?' && !IsSpace(raw[q1])) ++q1;
  if (q1 == at + 2 || q1 + 2 >= raw.size() || raw[q1] != '?' || raw[q1 + 2] != '?') return false;
  char kind = raw[q1 + 1];
  if (kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') return false;
  size_t textBegin = q1 + 3, close = textBegin;
  while (close + 1 < raw.size() && !IsSpace(raw[close]) && !(raw[close] == '?' && raw[close + 1] == '=')) ++close;
  if (close + 1 >= raw.size() || raw[close] != '?') return false;
  std::string_view charset = raw.substr(at + 2, q1 - at - 2);
  charset = charset.substr(0, charset.find('*'));
  if (charset.empty()) return false;
  word.begin = at;
  word.end = close + 2;
  word.charset.clear();
  for (char c : charset) word.charset += static_cast<char>(g_ascii_tolower(c));
  std::string_view text = raw.substr(textBegin, close - textBegin);
  word.bytes = (kind == 'B' || kind == 'b') ? DecodeB(text) : DecodeQ(text);
  return true;
}

// One B word of the bytes; words of a run are kept apart by a blank, which the
// decoder drops again.
void AppendWord(std::string& out, bool first, const std::string& charset, const std::string& bytes) {
  if (bytes.empty()) return;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  if (!first) out += ' ';
  out += "=?" + charset + "?B?" + encoded + "?=";
  g_free(encoded);
}

}  // namespace

std::string JoinEncodedWords(std::string_view raw) {
  if (raw.find("=?") == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  size_t copied = 0;  // raw is copied up to here
  size_t at = raw.find("=?");
  Word word;
  while (at != std::string_view::npos) {
    if (!ParseWord(raw, at, word)) {
      at = raw.find("=?", at + 1);
      continue;
    }
    out.append(raw.substr(copied, word.begin - copied));
    // The run: words apart only by white space, whose space RFC 2047 drops.
    std::string charset = word.charset, bytes = word.bytes;
    size_t end = word.end;
    bool first = true;
    for (;;) {
      size_t next = end;
      while (next < raw.size() && IsSpace(raw[next])) ++next;
      if (!ParseWord(raw, next, word)) break;
      if (word.charset != charset) {
        AppendWord(out, first, charset, bytes);
        first = first && bytes.empty();
        charset = word.charset;
        bytes.clear();
      }
      bytes += word.bytes;
      end = word.end;
    }
    AppendWord(out, first, charset, bytes);
    copied = end;
    at = raw.find("=?", end);
  }
  out.append(raw.substr(copied));
  return out;
}

}  // namespace mapi
