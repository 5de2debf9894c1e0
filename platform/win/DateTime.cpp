/*
 * Keeps a wall-clock time as one count of seconds since 1970 plus a status, and turns it into
 * calendar parts and text. Times enter through FromParts, which checks and packs the parts, or
 * through FromSeconds, which checks the count alone; Split unpacks them for the getters and
 * Format. The stored value knows no time zone: Now and UtcToLocalTime ask localtime_r for local
 * parts and hand them to FromParts.
 */
#include "DateTime.h"

#include <chrono>
#include <ctime>

namespace win {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity where / rounds towards zero, so that times before 1970 fall on the
// right day. For -1 second, -1 / 86400 is 0 and the correction makes it day -1, leaving 86399
// seconds: 23:59:59 on 31 December 1969.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const wchar_t* const kShortDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
const wchar_t* const kLongDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                    L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kShortMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                       L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
const wchar_t* const kLongMonths[] = {L"January", L"February", L"March",     L"April",
                                      L"May",     L"June",     L"July",      L"August",
                                      L"September", L"October", L"November", L"December"};

void AppendNumber(std::wstring& out, int value, size_t width) {
  // Digits by hand: the library's conversion goes through a formatted print.
  wchar_t digits[16];
  size_t n = 0;
  // The magnitude is taken in unsigned arithmetic because negating the smallest int would
  // overflow.
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) digits[n++] = L'-';
  // digits holds the number backwards, so the zeros go in before it is copied from its end: 7 at
  // width 2 becomes "07".
  if (n < width) out.append(width - n, L'0');
  while (n > 0) out += digits[--n];
}

}  // namespace

DateTime DateTime::Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) {
    DateTime t;
    t.m_status = Status::Invalid;
    return t;
  }
  return FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec);
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  DateTime t;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // The range is that of the date values the program was designed with.
  if (year < 100 || year > 9999 || month < 1 || day < 1 || !ymd.ok() || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    // m_seconds stays 0, so two Invalid times compare equal and differ from a null time by the
    // status alone.
    t.m_status = Status::Invalid;
    return t;
  }
  int64_t days = sys_days(ymd).time_since_epoch().count();
  // For 1970-01-02 01:00:00 this is 1 * 86400 + 3600 = 90000.
  t.m_seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  t.m_status = Status::Valid;
  return t;
}

DateTime::Parts DateTime::Split() const {
  using namespace std::chrono;
  if (!IsValid()) return Parts{0, 0, 0, 0, 0, 0};
  int64_t days = FloorDiv(m_seconds, kSecondsPerDay);
  int64_t rest = m_seconds - days * kSecondsPerDay;
  year_month_day ymd{sys_days(std::chrono::days(days))};
  return Parts{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(rest / 3600),
               static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

int DateTime::GetYear() const { return Split().year; }
int DateTime::GetMonth() const { return Split().month; }
int DateTime::GetDay() const { return Split().day; }
int DateTime::GetHour() const { return Split().hour; }
int DateTime::GetMinute() const { return Split().minute; }
int DateTime::GetSecond() const { return Split().second; }

int DateTime::GetDayOfWeek() const {
  using namespace std::chrono;
  if (!IsValid()) return 0;
  weekday wd{sys_days(std::chrono::days(FloorDiv(m_seconds, kSecondsPerDay)))};
  // c_encoding counts from Sunday as 0. Day 0, 1 January 1970, is a Thursday, so 4 + 1 gives 5.
  return static_cast<int>(wd.c_encoding()) + 1;
}

DateTime DateTime::FromSeconds(int64_t seconds) {
  // The limits are computed once, at the first call, through FromParts itself, so the year range
  // is written down in one place.
  static const int64_t first = FromParts(100, 1, 1, 0, 0, 0).GetSeconds();
  static const int64_t last = FromParts(9999, 12, 31, 23, 59, 59).GetSeconds();
  if (seconds < first || seconds > last) return FromParts(0, 0, 0, 0, 0, 0);  // Invalid
  // Every second of the range is a valid time: no round trip through its parts.
  DateTime t;
  t.m_seconds = seconds;
  t.m_status = Status::Valid;
  return t;
}

std::wstring DateTime::Format(std::wstring_view format) const {
  // Needed before the table lookups below: without a valid time the month would be 0 and month - 1
  // would index before the table.
  if (!IsValid()) return std::wstring();
  const Parts p = Split();
  const int weekday = GetDayOfWeek() - 1;
  std::wstring out;
  // Each field widens to at most a long name: one allocation for the common formats.
  out.reserve(format.size() + 24);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    switch (format[++i]) {
      case L'a': out += kShortDays[weekday]; break;
      case L'A': out += kLongDays[weekday]; break;
      case L'b': out += kShortMonths[p.month - 1]; break;
      case L'B': out += kLongMonths[p.month - 1]; break;
      case L'd': AppendNumber(out, p.day, 2); break;
      case L'm': AppendNumber(out, p.month, 2); break;
      case L'y': AppendNumber(out, p.year % 100, 2); break;
      case L'Y': AppendNumber(out, p.year, 4); break;
      case L'H': AppendNumber(out, p.hour, 2); break;
      // Hours 0 and 12 both show as 12, and 13 shows as 01.
      case L'I': AppendNumber(out, p.hour % 12 == 0 ? 12 : p.hour % 12, 2); break;
      case L'p': out += p.hour < 12 ? L"AM" : L"PM"; break;
      case L'M': AppendNumber(out, p.minute, 2); break;
      case L'S': AppendNumber(out, p.second, 2); break;
      case L'%': out += L'%'; break;
      default:
        out += L'%';
        out += format[i];
    }
  }
  return out;
}

DateTime UtcToLocalTime(const DateTime& utc) {
  // A null time stays null and an Invalid one stays Invalid.
  if (!utc.IsValid()) return utc;
  const std::time_t when = static_cast<std::time_t>(utc.GetSeconds());
  std::tm local{};
  if (!localtime_r(&when, &local)) return DateTime::FromParts(0, 0, 0, 0, 0, 0);  // Invalid
  // At the very end of the range the zone offset can carry the year past 9999, and the result is
  // then Invalid.
  return DateTime::FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec);
}

}  // namespace win
