/*
 * Takes mail header text apart and puts it into a uniform shape: it finds fields, line breaks,
 * colons and zero bytes, cleans address lists, reads and writes dates, and cuts out disposition
 * parameters. The date reader accepts one common form strictly and answers false for the rest, so
 * that a general reader can take over. Wide and narrow date and zone overloads share one template
 * each. What is kept between calls is set up once on first use: the white-space table and the
 * choice of the colon scan by processor.
 */
#include "eml/EmlHeaderFields.h"

#include <array>
#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "eml/EmlHeaderScan.h"
#include "eml/StopState.h"
#include "win/Text.h"

namespace {
// The colon belongs to the name, so the parameters begin right after a match, apart from white
// space.
constexpr std::string_view kDispositionName = "content-disposition:";
}

// Built on the first call, which the language makes safe between threads. It covers character
// codes 0 to 255 and is filled from win::IsSpace, so a lookup agrees with that function.
const std::array<bool, 256>& SpaceTable() {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = win::IsSpace(static_cast<wchar_t>(i));
    return t;
  }();
  return table;
}

bool IsSpaceBeyondTable(wchar_t c) { return win::IsSpace(c); }

bool IsSpaceFast(wchar_t c) { return IsSpaceIn(SpaceTable(), c); }

// The result is a view into the caller's characters, which must outlive it. Text made of nothing
// but c gives an empty view.
std::wstring_view TrimChar(std::wstring_view text, wchar_t c) {
  const size_t begin = text.find_first_not_of(c);
  if (begin == text.npos) return {};
  return text.substr(begin, text.find_last_not_of(c) - begin + 1);
}

// Only A to Z change and the length stays the same, so positions found in the lowered text also
// hold in the original.
void AsciiLowerInPlace(std::wstring& text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
}

std::wstring AsciiLower(std::wstring_view text) {
  std::wstring lower(text);
  AsciiLowerInPlace(lower);
  return lower;
}

// The name is compared in its exact case. A hit inside a line is passed over: for "To:" in "X-To:
// a\nTo: b" the hit at 2 is rejected and 8 is returned.
int64_t FindFieldAtLineStart(std::wstring_view text, std::wstring_view name) {
  for (size_t p = text.find(name); p != std::wstring_view::npos; p = text.find(name, p + 1)) {
    if (emlscan::IsLineStart(text, p)) return static_cast<int64_t>(p);
  }
  return -1;
}

LineBreak FindLineBreak(std::wstring_view text) { return emlscan::LineBreaks<wchar_t>(text).From(0); }

// Walks backwards from piece[n], so n + 1 bytes must be readable. A lone break at index 0 is not
// reported; only a CR LF pair may begin there. A stop returns the same empty result as finding
// nothing.
LineBreak FindLastLineBreak(const char* piece, size_t n, const std::atomic<int>& stopState) {
  for (size_t i = n; i >= 1; --i) {
    if (!PollStopState(stopState)) return {};
    // The pair is tested first, or its LF would be taken for a break of length 1. In "a\r\nb" with
    // n = 3, the step i = 2 answers {1, 2}.
    if (piece[i - 1] == '\r' && piece[i] == '\n') return {i - 1, 2};
    if (piece[i] == '\n' || piece[i] == '\r') return {i, 1};
  }
  return {};
}

namespace {

// The colon positions of one block of 64 bits, up to its first zero byte;
// answers that zero's place in the block, 64 when it holds none.
inline size_t TakeBlock(uint64_t colonBits, uint64_t zeroBits, size_t at, std::vector<uint32_t>& colons) {
  // The count of trailing zeros is undefined for 0, hence the test.
  const size_t firstZero = zeroBits ? static_cast<size_t>(__builtin_ctzll(zeroBits)) : 64;
  // Drops colons behind the zero byte; the guard avoids a shift by 64, which is undefined. With
  // colons at 2 and 5 and a zero at 4, the mask is 15, only at + 2 is stored and 4 is returned.
  if (firstZero < 64) colonBits &= (uint64_t{1} << firstZero) - 1;
  // Each round clears the lowest set bit, so the colons are stored in ascending order.
  for (; colonBits; colonBits &= colonBits - 1)
    colons.push_back(static_cast<uint32_t>(at + static_cast<size_t>(__builtin_ctzll(colonBits))));
  return firstZero;
}

// Stored colons are shifted by base, while the returned index counts from bytes. Without a zero
// byte the result is count.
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
    // The four 16-bit masks are joined so that bit k stands for byte p[k]: a colon at byte 5 of c
    // becomes bit 37.
    const size_t z = TakeBlock(
        ByteMask(a, colon) | ByteMask(b, colon) << 16 | ByteMask(c, colon) << 32 | ByteMask(d, colon) << 48,
        ByteMask(a, zero) | ByteMask(b, zero) << 16 | ByteMask(c, zero) << 32 | ByteMask(d, zero) << 48, base + i,
        colons);
    if (z < 64) return i + z;
  }
  // The rest, shorter than a block, sixteen bytes at a time while none is either.
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // Stops at the first sixteen bytes that hold a colon or zero; ScanRest then goes on from there
    // byte by byte.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, _mm_xor_si128(a, colon)), zero)) != 0) break;
  }
  return ScanRest(bytes, i, count, base, colons);
}

// The target attribute allows AVX2 instructions in this function alone, so it may run only after
// the processor check in ScanTextAndColons.
__attribute__((target("avx2"))) inline uint64_t ByteMask(__m256i v, __m256i c) {
  // The mask may have bit 31 set; without the cast to unsigned, widening would fill the upper 32
  // bits with ones.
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
    // The lower 64 bytes go first: if they hold a zero, the scan ends before any colon of the
    // upper half is stored.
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
  // The processor is asked once. Both scans give the same colons and the same result, so the
  // choice affects speed alone.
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

// The value must not view out's own text, since it is read again after out has been changed. For
// example, "A" <a>,"B" <b> becomes "A<a>B<b>: the quote at the very front stays, and the comma
// between the entries goes.
void NormalizeAddressListInto(std::wstring_view value, std::wstring& out) {
  out.assign(value);
  if (value.find(L'"') == std::wstring::npos) return;
  // Each replacement is shorter than what it replaces: done in place. The
  // last four need a ">" before a comma, which the first two, taking out
  // only what stands before a "<", cannot bring together: without one in the
  // value, they are left out.
  win::Replace(out, L"\"<", L"<");
  win::Replace(out, L"\" <", L"<");
  bool gtComma = false;
  // A ">" at the very end is harmless: substr at the text's length gives an empty view and does
  // not throw.
  for (size_t at = value.find(L'>'); at != value.npos && !gtComma; at = value.find(L'>', at + 1))
    gtComma = value.substr(at + 1, 1) == L"," || value.substr(at + 1, 2) == L" ,";
  if (!gtComma) return;
  win::Replace(out, L">,\"", L">");
  win::Replace(out, L"> ,\"", L">");
  win::Replace(out, L">, \"", L">");
  win::Replace(out, L"> , \"", L">");
}

// Also takes off quotes left at either end, such as the one that NormalizeAddressList leaves
// before the first name.
std::wstring NormalizeRecipientList(const std::wstring& value) {
  return win::TrimChars(NormalizeAddressList(value), L"\"");
}

namespace {

// Expects the digits without a sign, and the result carries none: "0530" gives 5 * 60 + 30 = 330
// minutes. Hours and minutes out of range are zeroed separately, so "2530" gives 30.
template <typename CharT>
int ZoneOffset(std::basic_string_view<CharT> zone) {
  if (zone.size() < 2) return 0;
  // Leading zeros add nothing; reading stops at the first character that is not a digit.
  auto value = [](std::basic_string_view<CharT> digits) {
    int v = 0;
    for (CharT c : digits) {
      if (c < CharT('0') || c > CharT('9')) break;
      v = v * 10 + (c - CharT('0'));
    }
    return v;
  };
  int hours = value(zone.substr(0, 2));
  int minutes = value(zone.size() >= 3 ? zone.substr(2, 2) : std::basic_string_view<CharT>());
  if (hours >= 24) hours = 0;
  if (minutes >= 60) minutes = 0;
  return hours * 60 + minutes;
}

}  // namespace

int ParseZoneOffset(std::wstring_view zone) { return ZoneOffset(zone); }
int ParseZoneOffset(std::string_view zone) { return ZoneOffset(zone); }

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The index of the three-letter name at text[at] in any case of A..Z, or -1.
template <typename CharT>
int ShortNameAt(std::basic_string_view<CharT> text, size_t at, const char (*names)[4], int count) {
  // The subtraction is unsigned, so at must not exceed the text's length.
  if (text.size() - at < 3) return -1;
  for (int i = 0; i < count; ++i) {
    bool same = true;
    for (size_t k = 0; k < 3 && same; ++k) same = emlscan::LowerAscii(text[at + k]) == static_cast<CharT>(names[i][k]);
    if (same) return i;
  }
  return -1;
}

// Kept in lower case, because ShortNameAt lowers only the text. The order matters for the months,
// whose index plus one is the month number.
constexpr char kDayNames[7][4] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr char kMonthNames[12][4] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

namespace {

// Reads forms such as "Mon, 5 Jan 2004 10:20:30 GMT"; weekday, seconds and zone may be absent, and
// a missing zone counts as UTC. The output is written only on success, so a false leaves it
// untouched.
template <typename CharT>
bool CommonDate(std::basic_string_view<CharT> text, win::DateTime& utc) {
  const size_t n = text.size();
  size_t i = 0;
  // Digits from i on, at least least and at most most of them.
  auto number = [&](size_t least, size_t most, int& value, size_t& count) {
    value = 0;
    count = 0;
    while (i < n && count < most && IsDigit(text[i])) value = value * 10 + (text[i++] - CharT('0')), ++count;
    // The run of digits must end here, so a day "123" is refused instead of being split after two
    // digits.
    return count >= least && (i == n || !IsDigit(text[i]));
  };
  auto blanks = [&] {
    const size_t at = i;
    while (i < n && text[i] == CharT(' ')) ++i;
    return i > at;
  };
  // The weekday is only skipped: the general reader does not check it either.
  if (n > 0 && !IsDigit(text[0])) {
    if (ShortNameAt(text, 0, kDayNames, 7) < 0 || n < 4 || text[3] != CharT(',')) return false;
    i = 4;
    blanks();
  }
  int day, year, hour, minute, second = 0;
  size_t count, yearDigits;
  if (!number(1, 2, day, count) || !blanks()) return false;
  // A name not found gives -1, which becomes 0.
  const int month = ShortNameAt(text, i, kMonthNames, 12) + 1;
  if (month == 0) return false;
  i += 3;
  if (!blanks() || !number(2, 4, year, yearDigits) || yearDigits == 3 || !blanks()) return false;
  // The test for the end stands before text[i++], which reads the colon and steps past it.
  if (!number(1, 2, hour, count) || i == n || text[i++] != CharT(':') || !number(1, 2, minute, count)) return false;
  if (i < n && text[i] == CharT(':') && (++i, !number(1, 2, second, count))) return false;
  if (i < n) {
    // Only the zone names of no offset: the general reader knows the others.
    if (!blanks()) return false;
    const std::basic_string_view<CharT> zone = text.substr(i);
    if (!emlscan::MatchesAt(zone, 0, zone.size() == 2 ? "ut" : "gmt") && !emlscan::MatchesAt(zone, 0, "utc"))
      return false;
    // MatchesAt compares only the beginning, so the length has to rule out longer words such as
    // "GMTX".
    if (zone.size() != 2 && zone.size() != 3) return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  // Two digits below 50 belong to this century's years: 49 becomes 2049 and 50 becomes 1950.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  if (year < 1601) return false;
  const win::DateTime time = win::DateTime::FromParts(year, month, day, hour, minute, second);
  // The day has had no range check up to here, so refusing one such as 99 rests on this test.
  if (!time.IsValid()) return false;
  utc = time;
  return true;
}

}  // namespace

bool ReadCommonDate(std::wstring_view text, win::DateTime& utc) { return CommonDate(text, utc); }
bool ReadCommonDate(std::string_view text, win::DateTime& utc) { return CommonDate(text, utc); }

void AppendDateText(const win::DateTime& time, std::wstring& out) {
  using namespace std::chrono;
  if (!time.IsValid()) return;
  const int64_t seconds = time.GetSeconds();
  int64_t dayCount = seconds / 86400;
  // Division rounds toward zero: -1 second gives day 0, corrected to -1, which leaves a rest of
  // 86399, or 23:59:59 on 31 December 1969.
  if (dayCount * 86400 > seconds) --dayCount;  // rounded down before 1970
  const int64_t rest = seconds - dayCount * 86400;
  const sys_days date{std::chrono::days(dayCount)};
  const year_month_day ymd{date};
  AppendDateText(static_cast<int>(weekday(date).c_encoding()), static_cast<int>(static_cast<unsigned>(ymd.day())),
                 static_cast<int>(static_cast<unsigned>(ymd.month())), static_cast<int>(ymd.year()),
                 static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60), out);
}

// The weekday counts from 0 for Sunday, the month from 1. Neither is checked before indexing, so
// both must be in range, and the year must have at most four digits.
void AppendDateText(int weekday, int day, int month, int year, int hour, int minute, int second, std::wstring& out) {
  static constexpr wchar_t kDays[7][4] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
  static constexpr wchar_t kMonths[12][4] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  // Exactly the length of a result such as "Mon,05 Jan 2004 10:20:30", with no room for a
  // terminator; the append therefore takes the end from p.
  wchar_t text[24];
  wchar_t* p = text;
  auto put = [&p](const wchar_t* s) {
    while (*s) *p++ = *s++;
  };
  auto two = [&p](int v) {
    *p++ = static_cast<wchar_t>(L'0' + v / 10);
    *p++ = static_cast<wchar_t>(L'0' + v % 10);
  };
  put(kDays[weekday]);
  *p++ = L',';
  two(day);
  *p++ = L' ';
  put(kMonths[month - 1]);
  *p++ = L' ';
  two(year / 100);
  two(year % 100);
  *p++ = L' ';
  two(hour);
  *p++ = L':';
  two(minute);
  *p++ = L':';
  two(second);
  out.append(text, p);
}

// The name in any case of A..Z: as found in the field lowered, without lowering a copy of it.
bool IsContentDispositionLine(std::wstring_view field) {
  return emlscan::FindIgnoringCase(field, kDispositionName, 0) != field.npos;
}

// Returns a view into the field, starting at the first disposition whose value does not begin with
// "inline". "Content-Disposition: attachment; filename=a" gives "attachment; filename=a"; if each
// one is inline, the result is empty.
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

// Copies the view, so the result does not depend on the field's lifetime.
std::wstring ParseDispositionInline(std::wstring_view field) { return std::wstring(DispositionParameters(field)); }
