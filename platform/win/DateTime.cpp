#include "DateTime.h"

#include <chrono>
#include <ctime>

namespace win {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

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
    t.m_status = Status::Invalid;
    return t;
  }
  int64_t days = sys_days(ymd).time_since_epoch().count();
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
  return static_cast<int>(wd.c_encoding()) + 1;
}

}  // namespace win
