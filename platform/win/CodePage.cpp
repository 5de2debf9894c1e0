/*
 * Converts between wide text and bytes in a numbered code page, where 0 stands for the ANSI page.
 * Decoding handles 1252, UTF-8 and UTF-16LE with code of its own, encoding only UTF-16LE; the
 * other pages go through a table of iconv names and converters kept per thread. Malformed input
 * does not stop a conversion, as a replacement takes its place, while an unknown page or one
 * without a converter gives an empty string. The code needs a 32-bit wchar_t that holds any
 * character in one element.
 */
#include "CodePage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace win {
namespace {

// Built on the first call and shared afterwards. Several numbers may name the same converter, but
// each number must be listed once: std::map silently drops a second entry with the same key.
const std::map<unsigned, const char*>& IconvNames() {
  static const std::map<unsigned, const char*> names = {
      // IBM and OEM
      {37, "IBM037"}, {437, "CP437"}, {500, "IBM500"}, {708, "ASMO-708"}, {737, "CP737"},
      {775, "CP775"}, {850, "CP850"}, {852, "CP852"}, {855, "CP855"}, {857, "CP857"},
      {858, "CP858"}, {860, "CP860"}, {861, "CP861"}, {862, "CP862"}, {863, "CP863"},
      {864, "CP864"}, {865, "CP865"}, {866, "CP866"}, {869, "CP869"}, {870, "IBM870"},
      {874, "CP874"}, {875, "IBM875"}, {1026, "IBM1026"}, {1047, "IBM1047"},
      {1140, "IBM1140"}, {1141, "IBM1141"}, {1142, "IBM1142"}, {1143, "IBM1143"},
      {1144, "IBM1144"}, {1145, "IBM1145"}, {1146, "IBM1146"}, {1147, "IBM1147"},
      {1148, "IBM1148"}, {1149, "IBM1149"},
      {20273, "IBM273"}, {20277, "IBM277"}, {20278, "IBM278"}, {20280, "IBM280"},
      {20284, "IBM284"}, {20285, "IBM285"}, {20290, "IBM290"}, {20297, "IBM297"},
      {20420, "IBM420"}, {20423, "IBM423"}, {20424, "IBM424"}, {20838, "IBM1160"},
      {20871, "IBM871"}, {20880, "IBM880"}, {20924, "IBM924"}, {20905, "IBM905"},
      {21025, "IBM1025"},
      // East Asian
      {932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "BIG5"}, {1361, "JOHAB"},
      {20932, "EUC-JP"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"},
      {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {51932, "EUC-JP"},
      {51936, "EUC-CN"}, {51949, "EUC-KR"}, {52936, "HZ"}, {54936, "GB18030"},
      {20936, "GB2312"}, {20000, "EUC-TW"}, {20002, "BIG5"},
      // Windows
      {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"}, {1253, "CP1253"},
      {1254, "CP1254"}, {1255, "CP1255"}, {1256, "CP1256"}, {1257, "CP1257"},
      {1258, "CP1258"},
      // ISO 8859
      {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"},
      {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},
      {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},
      {28600, "ISO-8859-10"}, {28601, "ISO-8859-11"}, {28603, "ISO-8859-13"},
      {28604, "ISO-8859-14"}, {28605, "ISO-8859-15"}, {28606, "ISO-8859-16"},
      {38598, "ISO-8859-8"},
      // Macintosh
      {10000, "MACINTOSH"}, {10004, "MAC-ARABIC"}, {10006, "MACGREEK"},
      {10007, "MAC-CYRILLIC"}, {10010, "MACROMANIA"}, {10017, "MAC-UK"},
      {10021, "MACTHAI"}, {10029, "MAC-CENTRALEUROPE"}, {10079, "MAC-IS"},
      {10081, "MACTURKISH"}, {10082, "MACCROATIAN"}, {10005, "MACHEBREW"},
      // The Mac CJK code pages are the East Asian sets they were built on.
      {10001, "SJIS"}, {10002, "BIG5"}, {10003, "EUC-KR"}, {10008, "EUC-CN"},
      // Others
      {20127, "ASCII"}, {20105, "ISO_646.IRV:1991"}, {20106, "ISO646-DE"},
      {20107, "ISO646-SE"}, {20108, "ISO646-NO"}, {20866, "KOI8-R"}, {21866, "KOI8-U"}, {65000, "UTF-7"},
      {65001, "UTF-8"}, {1200, "UTF-16LE"}, {1201, "UTF-16BE"}, {12000, "UTF-32LE"},
      {12001, "UTF-32BE"},
  };
  return names;
}

// Windows' table for 1252 maps the five undefined bytes to the C1 controls of the
// same value; iconv refuses them, so 1252 is decoded here.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Filled at compile time so that decoding is one lookup per byte: 0x80 takes the first entry above
// and gives U+20AC, while 0xE9 lies outside the special range and stays U+00E9.
constexpr std::array<wchar_t, 256> k1252 = [] {
  std::array<wchar_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b >= 0x80 && b <= 0x9F ? static_cast<wchar_t>(kCp1252High[b - 0x80]) : static_cast<wchar_t>(b);
  return t;
}();

// Sized once and filled in place: every header value read goes through here.
std::wstring Decode1252(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  wchar_t* o = out.data();
  // The loop variable is unsigned so that bytes from 0x80 up index the upper half of the table
  // instead of going negative.
  for (unsigned char b : bytes) *o++ = k1252[b];
  return out;
}

}  // namespace

// UTF-8 the way Windows reads it: each byte of an invalid sequence gives U+FFFD.
std::wstring DecodeUtf8(std::string_view s, bool keepNameBytes) {
  // Sized for the most characters the bytes can hold, filled in place, then cut.
  std::wstring out(s.size(), L'\0');
  wchar_t* o = out.data();
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *o++ = static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    // A length of 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
    int len = 0;
    // min is the smallest value that needs a sequence of this length; a smaller result is an
    // overlong form.
    uint32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    // The length check comes first, so the loop below never reads past the end of the input.
    bool ok = len > 0 && i + len <= n;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    // C0 AF would decode to 0x2F, below the minimum 0x80, and is refused. Surrogates are refused
    // too, so a value in DC80 to DCFF in the output can only be a kept byte.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      *o++ = keepNameBytes ? static_cast<wchar_t>(0xDC00 + b) : L'\xFFFD';
      // Moves on by one byte, whatever length the lead byte announced, so valid text right after
      // it is not swallowed: E2 82 41 gives two replacements and then 'A'. With keepNameBytes the
      // first two become DCE2 and DC82.
      ++i;
      continue;
    }
    *o++ = static_cast<wchar_t>(cp);
    i += len;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {

// Converters are kept open per thread: opening one loads its gconv module and
// closing the last one unloads it again, which costs far more than a header's
// conversion. A kept converter is put back to its initial state before each use.
class ConverterCache {
 public:
  // Runs when the owning thread ends. Failed opens are kept in the list as well and have nothing
  // to close.
  ~ConverterCache() {
    for (auto& entry : m_converters)
      if (entry.cd != (iconv_t)-1) iconv_close(entry.cd);
  }
  // A thread uses a handful of converters: a short list compared by name finds
  // one without building a key for every header value.
  iconv_t Get(const char* to, const char* from) {
    // Compares the text of the names, not the pointers, so the caller's strings need not be the
    // same objects.
    auto it = std::find_if(m_converters.begin(), m_converters.end(),
                           [&](const Entry& e) { return e.to == to && e.from == from; });
    // The result of iconv_open is stored even when it failed, so a missing converter is looked for
    // once per thread and not at every call.
    if (it == m_converters.end()) it = m_converters.insert(m_converters.end(), {to, from, iconv_open(to, from)});
    // Null buffers put the converter back to its initial state, so shift state left by an earlier
    // text cannot affect this one.
    if (it->cd != (iconv_t)-1) iconv(it->cd, nullptr, nullptr, nullptr, nullptr);
    return it->cd;
  }

 private:
  struct Entry {
    std::string to, from;
    iconv_t cd;
  };
  std::vector<Entry> m_converters;
};

// One cache per thread needs no lock, and no converter's state is shared between threads. The
// cache owns the converter, so callers must not close it.
iconv_t Converter(const char* to, const char* from) {
  thread_local ConverterCache cache;
  return cache.Get(to, from);
}

// Converts through a fixed buffer in rounds; iconv moves the input pointer and count itself, so
// each round goes on where the last one stopped.
std::wstring DecodeWithIconv(const char* name, std::string_view bytes) {
  iconv_t cd = Converter("WCHAR_T", name);
  if (cd == (iconv_t)-1) return std::wstring();
  std::wstring out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  wchar_t buf[1024];
  while (inLeft > 0) {
    char* outp = reinterpret_cast<char*>(buf);
    size_t outLeft = sizeof(buf);
    size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    // Appended before the error check, because iconv may have written valid characters ahead of
    // the byte it stopped at.
    out.append(buf, (sizeof(buf) - outLeft) / sizeof(wchar_t));
    if (r == (size_t)-1) {
      // Only the buffer was full, and it has just been emptied: go on without a replacement
      // character.
      if (errno == E2BIG) continue;
      out += L'\xFFFD';
      if (errno == EINVAL) break;  // truncated sequence at the end
      ++in;                        // EILSEQ: skip one byte and go on
      --inLeft;
    }
  }
  char* outp = reinterpret_cast<char*>(buf);
  size_t outLeft = sizeof(buf);
  // A converter may hold back its last character to see whether a combining mark follows; this
  // call writes it out.
  iconv(cd, nullptr, nullptr, &outp, &outLeft);
  out.append(buf, (sizeof(buf) - outLeft) / sizeof(wchar_t));
  return out;
}

unsigned Effective(unsigned codePage) { return codePage == 0 ? kCodePageAnsi : codePage; }

}  // namespace

// Looks the number up as it is, without turning 0 into the ANSI page; the callers here do that
// first through Effective. The returned names are literals and stay valid for the whole run.
const char* IconvNameForCodePage(unsigned codePage) {
  auto it = IconvNames().find(codePage);
  return it == IconvNames().end() ? nullptr : it->second;
}

bool IsCodePageSupported(unsigned codePage) {
  const char* name = IconvNameForCodePage(Effective(codePage));
  if (!name) return false;
  // Whether glibc has the converter is asked once per code page.
  static std::mutex lock;
  static std::map<unsigned, bool> known;
  // Guards the map and stays held during the probe, so two threads cannot ask for the same page at
  // once.
  std::lock_guard<std::mutex> guard(lock);
  auto it = known.find(codePage);
  if (it != known.end()) return it->second;
  iconv_t cd = iconv_open("WCHAR_T", name);
  bool ok = cd != (iconv_t)-1;
  if (ok) iconv_close(cd);
  // A negative answer is remembered too. The key is the number as passed, so 0 has an entry of its
  // own.
  known[codePage] = ok;
  return ok;
}

std::wstring MultiByteToText(unsigned codePage, std::string_view bytes) {
  unsigned cp = Effective(codePage);
  // The three built-in decoders come before the table lookup; the table lists these pages too, but
  // decoding must not reach iconv for them, as their handling of undefined or invalid bytes
  // differs.
  if (cp == 1252) return Decode1252(bytes);
  if (cp == kCodePageUtf8) return DecodeUtf8(bytes);
  if (cp == kCodePageUtf16LE) return DecodeUtf16LE(bytes);
  const char* name = IconvNameForCodePage(cp);
  if (!name || bytes.empty()) return std::wstring();
  return DecodeWithIconv(name, bytes);
}

// The counterpart of MultiByteToText, except that 1252 and UTF-8 are encoded by iconv here.
std::string TextToMultiByte(unsigned codePage, const std::wstring& text) {
  unsigned cp = Effective(codePage);
  if (cp == kCodePageUtf16LE) return EncodeUtf16LE(text);
  const char* name = IconvNameForCodePage(cp);
  if (!name || text.empty()) return std::string();
  iconv_t cd = Converter(name, "WCHAR_T");
  if (cd == (iconv_t)-1) return std::string();
  std::string out;
  out.reserve(text.size());
  // iconv takes its input as bytes through a non-const pointer, so the lengths below count bytes,
  // four for each character.
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
  size_t inLeft = text.size() * sizeof(wchar_t);
  char buf[4096];
  while (inLeft > 0) {
    char* outp = buf;
    size_t outLeft = sizeof(buf);
    size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    out.append(buf, sizeof(buf) - outLeft);
    if (r == (size_t)-1) {
      // As in decoding, a full buffer is not an error: it has been appended, and the next round
      // continues from the same input.
      if (errno == E2BIG) continue;
      // A character this code page lacks becomes '?', as the default character.
      out += '?';
      in += sizeof(wchar_t);
      // Unsigned, so it is never reduced by more than what is left; a wrapped count would keep the
      // loop running past the text.
      inLeft -= inLeft >= sizeof(wchar_t) ? sizeof(wchar_t) : inLeft;
    }
  }
  char* outp = buf;
  size_t outLeft = sizeof(buf);
  // Writes the bytes that return a stateful encoding to its initial state, such as the escape back
  // to ASCII in ISO-2022-JP. Without them a text could end in the shifted state.
  iconv(cd, nullptr, nullptr, &outp, &outLeft);
  out.append(buf, sizeof(buf) - outLeft);
  return out;
}

std::string EncodeUtf16LE(const std::wstring& text) {
  // Sized once and filled in place: message files encode every string this way.
  size_t units = text.size();
  // Adds one more unit for each character that needs a surrogate pair. This range must agree with
  // the branches below, because put writes into the buffer without checking its size.
  for (wchar_t wc : text) units += static_cast<uint32_t>(wc) >= 0x10000 && static_cast<uint32_t>(wc) <= 0x10FFFF;
  std::string out(units * 2, '\0');
  char* p = out.data();
  auto put = [&p](uint32_t u) {
    *p++ = static_cast<char>(u & 0xFF);
    *p++ = static_cast<char>((u >> 8) & 0xFF);
  };
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Such a value was counted as one unit, and U+FFFD takes exactly one.
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      // For U+1F600 the rest is 0xF600: the upper ten bits give D83D and the lower ten DE00,
      // stored as 3D D8 00 DE.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      // Lone surrogates are written unchanged, so name bytes kept as DC80 to DCFF survive and
      // DecodeUtf16LE can restore them when keepNameBytes is set.
      put(c);
    }
  }
  return out;
}

std::wstring DecodeUtf16LE(std::string_view bytes, bool keepNameBytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  size_t n = bytes.size() / 2;
  // Joins the two bytes of unit i, low byte first. Going through unsigned char keeps a byte above
  // 0x7F from spreading its sign over the upper bits.
  auto unit = [&bytes](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    // A high surrogate as the last whole unit has no partner to read, so it falls through to the
    // handling of lone surrogates.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t l = unit(i + 1);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        ++i;
        continue;
      }
    }
    // Tested after the pairs, so a low surrogate that completes a pair is never taken for a kept
    // name byte.
    const bool nameByte = keepNameBytes && u >= 0xDC80 && u <= 0xDCFF;
    if (u >= 0xD800 && u <= 0xDFFF && !nameByte) u = 0xFFFD;
    out += static_cast<wchar_t>(u);
  }
  // An odd last byte is half a unit and becomes one replacement character instead of being
  // dropped.
  if (bytes.size() % 2) out += L'\xFFFD';
  return out;
}

}  // namespace win
