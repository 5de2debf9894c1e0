#include "eml/EmlHeaderFields.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "eml/EmlHeaderScan.h"
#include "eml/StopState.h"
#include "win/Text.h"

namespace {
constexpr std::string_view kDispositionName = "content-disposition:";
}

bool IsSpaceFast(wchar_t c) {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = win::IsSpace(static_cast<wchar_t>(i));
    return t;
  }();
  return static_cast<unsigned>(c) < 256 ? table[static_cast<unsigned>(c)] : win::IsSpace(c);
}

std::wstring_view TrimSpace(std::wstring_view text) {
  size_t begin = 0, end = text.size();
  while (end > 0 && IsSpaceFast(text[end - 1])) --end;
  while (begin < end && IsSpaceFast(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

std::wstring_view TrimChar(std::wstring_view text, wchar_t c) {
  const size_t begin = text.find_first_not_of(c);
  if (begin == text.npos) return {};
  return text.substr(begin, text.find_last_not_of(c) - begin + 1);
}

void AsciiLowerInPlace(std::wstring& text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
}

std::wstring AsciiLower(std::wstring_view text) {
  std::wstring lower(text);
  AsciiLowerInPlace(lower);
  return lower;
}

int64_t FindFieldAtLineStart(std::wstring_view text, std::wstring_view name) {
  for (size_t p = text.find(name); p != std::wstring_view::npos; p = text.find(name, p + 1)) {
    if (emlscan::IsLineStart(text, p)) return static_cast<int64_t>(p);
  }
  return -1;
}

LineBreak FindLineBreak(std::wstring_view text) { return emlscan::LineBreaks<wchar_t>(text).From(0); }

LineBreak FindLastLineBreak(const char* piece, size_t n, const std::atomic<int>& stopState) {
  for (size_t i = n; i >= 1; --i) {
    if (!PollStopState(stopState)) return {};
    if (piece[i - 1] == '\r' && piece[i] == '\n') return {i - 1, 2};
    if (piece[i] == '\n' || piece[i] == '\r') return {i, 1};
  }
  return {};
}

namespace {

// The colon positions of one block of 64 bits, up to its first zero byte;
// answers that zero's place in the block, 64 when it holds none.
inline size_t TakeBlock(uint64_t colonBits, uint64_t zeroBits, size_t at, std::vector<uint32_t>& colons) {
  const size_t firstZero = zeroBits ? static_cast<size_t>(__builtin_ctzll(zeroBits)) : 64;
  if (firstZero < 64) colonBits &= (uint64_t{1} << firstZero) - 1;
  for (; colonBits; colonBits &= colonBits - 1)
    colons.push_back(static_cast<uint32_t>(at + static_cast<size_t>(__builtin_ctzll(colonBits))));
  return firstZero;
}

size_t ScanRest(const char* bytes, size_t i, size_t count, size_t base, std::vector<uint32_t>& colons) {
  for (; i < count; ++i) {
    if (bytes[i] == ':') colons.push_back(static_cast<uint32_t>(base + i));
    else if (bytes[i] == 0) return i;
  }
  return count;
}

#if defined(__x86_64__)
// Colons and zero bytes are rare in mail text: a block is tested at a time,
// and only one that holds either is looked at more closely. A byte is either
// when the smaller of it and it XOR ':' is zero.

inline uint64_t ByteMask(__m128i v, __m128i c) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)));
}

size_t ScanSse2(const char* bytes, size_t count, size_t base, std::vector<uint32_t>& colons) {
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const char* p = bytes + i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    const __m128i least =
        _mm_min_epu8(_mm_min_epu8(_mm_min_epu8(a, _mm_xor_si128(a, colon)), _mm_min_epu8(b, _mm_xor_si128(b, colon))),
                     _mm_min_epu8(_mm_min_epu8(c, _mm_xor_si128(c, colon)), _mm_min_epu8(d, _mm_xor_si128(d, colon))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) == 0) continue;
    const size_t z = TakeBlock(
        ByteMask(a, colon) | ByteMask(b, colon) << 16 | ByteMask(c, colon) << 32 | ByteMask(d, colon) << 48,
        ByteMask(a, zero) | ByteMask(b, zero) << 16 | ByteMask(c, zero) << 32 | ByteMask(d, zero) << 48, base + i,
        colons);
    if (z < 64) return i + z;
  }
  return ScanRest(bytes, i, count, base, colons);
}

__attribute__((target("avx2"))) inline uint64_t ByteMask(__m256i v, __m256i c) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

// The same over 128 bytes at a time in registers of 32.
__attribute__((target("avx2"))) size_t ScanAvx2(const char* bytes, size_t count, size_t base,
                                                std::vector<uint32_t>& colons) {
  const __m256i colon = _mm256_set1_epi8(':');
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    const char* p = bytes + i;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
    const __m256i least = _mm256_min_epu8(
        _mm256_min_epu8(_mm256_min_epu8(a, _mm256_xor_si256(a, colon)), _mm256_min_epu8(b, _mm256_xor_si256(b, colon))),
        _mm256_min_epu8(_mm256_min_epu8(c, _mm256_xor_si256(c, colon)), _mm256_min_epu8(d, _mm256_xor_si256(d, colon))));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)) == 0) continue;
    size_t z = TakeBlock(ByteMask(a, colon) | ByteMask(b, colon) << 32, ByteMask(a, zero) | ByteMask(b, zero) << 32,
                         base + i, colons);
    if (z < 64) return i + z;
    z = TakeBlock(ByteMask(c, colon) | ByteMask(d, colon) << 32, ByteMask(c, zero) | ByteMask(d, zero) << 32,
                  base + i + 64, colons);
    if (z < 64) return i + 64 + z;
  }
  // The rest, shorter than a block, as the other processors take it.
  return i + ScanSse2(bytes + i, count - i, base + i, colons);
}
#endif

}  // namespace

size_t ScanTextAndColons(const char* bytes, size_t count, size_t base, std::vector<uint32_t>& colons) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? ScanAvx2(bytes, count, base, colons) : ScanSse2(bytes, count, base, colons);
#else
  return ScanRest(bytes, 0, count, base, colons);
#endif
}

std::wstring NormalizeAddressList(const std::wstring& value) {
  if (value.find(L'"') == std::wstring::npos) return value;  // every sequence holds one
  std::wstring v;
  NormalizeAddressListInto(value, v);
  return v;
}

void NormalizeAddressListInto(std::wstring_view value, std::wstring& out) {
  out.assign(value);
  if (value.find(L'"') == std::wstring::npos) return;
  // Each replacement is shorter than what it replaces: done in place.
  win::Replace(out, L"\"<", L"<");
  win::Replace(out, L"\" <", L"<");
  win::Replace(out, L">,\"", L">");
  win::Replace(out, L"> ,\"", L">");
  win::Replace(out, L">, \"", L">");
  win::Replace(out, L"> , \"", L">");
}

std::wstring NormalizeRecipientList(const std::wstring& value) {
  return win::TrimChars(NormalizeAddressList(value), L"\"");
}

int ParseZoneOffset(std::wstring_view zone) {
  if (zone.size() < 2) return 0;
  // Leading zeros add nothing; reading stops at the first character that is not a digit.
  auto value = [](std::wstring_view digits) {
    int v = 0;
    for (wchar_t c : digits) {
      if (c < L'0' || c > L'9') break;
      v = v * 10 + (c - L'0');
    }
    return v;
  };
  int hours = value(zone.substr(0, 2));
  int minutes = value(zone.size() >= 3 ? zone.substr(2, 2) : std::wstring_view());
  if (hours >= 24) hours = 0;
  if (minutes >= 60) minutes = 0;
  return hours * 60 + minutes;
}

// The name in any case of A..Z: as found in the field lowered, without lowering a copy of it.
bool IsContentDispositionLine(std::wstring_view field) {
  return emlscan::FindIgnoringCase(field, kDispositionName, 0) != field.npos;
}

std::wstring_view DispositionParameters(std::wstring_view field) {
  size_t pos = emlscan::FindIgnoringCase(field, kDispositionName, 0);
  while (pos != field.npos) {
    size_t start = pos + kDispositionName.size();
    while (start < field.size() && win::IsSpace(field[start])) ++start;
    if (!emlscan::MatchesAt(field, start, "inline")) return field.substr(start);
    pos = emlscan::FindIgnoringCase(field, kDispositionName, pos + kDispositionName.size());
  }
  return {};
}

std::wstring ParseDispositionInline(std::wstring_view field) { return std::wstring(DispositionParameters(field)); }
