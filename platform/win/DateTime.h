#pragma once
// A wall-clock time of the computer's local time zone with a validity status,
// the form in which the program keeps message dates.
#include <cstdint>
#include <string>
#include <string_view>

namespace win {

class DateTime {
 public:
  enum class Status { Valid, Invalid, Null };

  DateTime() = default;  // null: no time at all

  // The current local time, to the second.
  static DateTime Now();
  // A local time from its parts; Invalid when a part is out of range (month 13, 30 February).
  static DateTime FromParts(int year, int month, int day, int hour, int minute, int second);

  Status GetStatus() const { return m_status; }
  bool IsValid() const { return m_status == Status::Valid; }

  // Parts of a valid time (0 for any other).
  int GetYear() const;
  int GetMonth() const;      // 1..12
  int GetDay() const;        // 1..31
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 Sunday .. 7 Saturday

  // Seconds since 1970-01-01 00:00:00 of the same wall clock; orders valid times.
  int64_t GetSeconds() const { return m_seconds; }
  // The inverse of GetSeconds; Invalid outside the years FromParts accepts.
  static DateTime FromSeconds(int64_t seconds);

  // strftime-like text with English names whatever the locale: %a %A %b %B %d
  // %m %y %Y %H %I %M %S %p %%; anything else is copied. Empty for a time that is not valid.
  std::wstring Format(std::wstring_view format) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  struct Parts {
    int year, month, day, hour, minute, second;
  };
  Parts Split() const;

  int64_t m_seconds = 0;
  Status m_status = Status::Null;
};

// A UTC time as the local time of the process's time zone (TZ), with the
// daylight-saving offset in force at that moment, not today's.
DateTime UtcToLocalTime(const DateTime& utc);

}  // namespace win
