/*
 * Exercises the parsing of mail dates into UTC, then the DateTime arithmetic, formatting and
 * local-time conversion built on the same type. Parsed values are mostly compared as text through
 * one helper, so a wrong day or weekday shows up as well as a wrong hour. The local-time tests
 * change the process-wide TZ variable, so they hold a scope object that restores it and must not
 * run beside other threads that use the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "win/DateTime.h"
#include "win/InternetTime.h"

#include <cstdint>
#include <utility>

using namespace win;

namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    // An unset TZ differs from an empty one, so the destructor needs this flag to know whether to
    // restore or remove it.
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ; changing the variable alone may leave the former zone in
    // effect.
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

std::wstring Iso(const DateTime& t) { return t.Format(L"%Y-%m-%d %H:%M:%S %a"); }

}  // namespace

TEST(InternetTime, ReadsTheFormsMailCarries) {
  struct Case {
    const wchar_t* text;
    const wchar_t* utc;
  };
  // An offset is subtracted to reach UTC: 10:20:30 +0530 gives 04:50:30, and 23:20:30 PDT (-7)
  // passes midnight into Tuesday. Two-digit years up to 49 fall in the 2000s and 50 in the 1900s,
  // while a three-digit year is added to 1900, so 103 is 2003. A leap second, :60, is held at :59.
  const Case cases[] = {
      {L"Mon, 15 Jan 2024 10:20:30 +0000", L"2024-01-15 10:20:30 Mon"},
      {L"Mon, 15 Jan 2024 10:20:30", L"2024-01-15 10:20:30 Mon"},
      {L"15 Jan 2024 10:20", L"2024-01-15 10:20:00 Mon"},            // no weekday, no seconds
      {L"Mon,15 Jan 2024 10:20:30 GMT", L"2024-01-15 10:20:30 Mon"},  // no blank after the comma
      {L"Mon, 15 Jan 2024 10:20:30 +0530", L"2024-01-15 04:50:30 Mon"},
      {L"Mon, 15 Jan 2024 10:20:30 -0500 (EST)", L"2024-01-15 15:20:30 Mon"},
      {L"Mon, 15 Jan 2024 10:20:30 EST", L"2024-01-15 15:20:30 Mon"},
      {L"Mon, 15 Jan 2024 23:20:30 PDT", L"2024-01-16 06:20:30 Tue"},
      {L"Mon, 15 Jan 2024 10:20:30 CEST", L"2024-01-15 08:20:30 Mon"},
      {L"Mon, 15 Jan 2024 10:20:30 XYZ", L"2024-01-15 10:20:30 Mon"},  // unknown zone counts as UTC
      {L"Mon, 15 Jan 2024 10:20:30 A", L"2024-01-15 10:20:30 Mon"},    // military zones too
      {L"Sat, 1 Jan 00 00:00:00 +0100", L"1999-12-31 23:00:00 Fri"},   // two-digit years
      {L"1 Feb 49 12:00", L"2049-02-01 12:00:00 Mon"},
      {L"1 Feb 50 12:00", L"1950-02-01 12:00:00 Wed"},
      {L"1 Feb 103 12:00", L"2003-02-01 12:00:00 Sat"},               // three-digit years
      {L"Sunday, 06-Nov-94 08:49:37 GMT", L"1994-11-06 08:49:37 Sun"},  // RFC 850
      {L"Sun Nov  6 08:49:37 1994", L"1994-11-06 08:49:37 Sun"},        // asctime
      {L"Thursday, 29 February 2024 1:02:03", L"2024-02-29 01:02:03 Thu"},
      {L"  (comment) 29 Feb 2024 (more (nested)) 01:02:03  ", L"2024-02-29 01:02:03 Thu"},
      {L"31 Dec 2024 23:59:60 +0000", L"2024-12-31 23:59:59 Tue"},
      {L"Mon, 15 Jan 2024 10:20:30 +05:30", L"2024-01-15 04:50:30 Mon"},
  };
  for (const auto& c : cases) {
    DateTime t;
    // A failed parse ends the whole test here, so the cases after it are not tried.
    ASSERT_TRUE(InternetTimeToSystemTime(c.text, t)) << c.text;
    EXPECT_EQ(Iso(t), c.utc) << c.text;
  }
}

TEST(InternetTime, RefusesWhatIsNotADate) {
  const wchar_t* texts[] = {
      L"",
      L"yesterday",
      L"not a date at all",
      L"Mon, 15 Jan",               // no year
      L"15 2024 10:00",             // no month
      L"30 Feb 2024 10:00",         // no such day
      L"15 Jan 2024 24:00",         // no such hour
      L"15 Jan 2024 10:61",
      L"15 Jan 1600 10:00",         // before the first representable year
      L"15 Jan 2024 10:00 GMT GMT", // two zones
      L"15 Jan 2024 10:00 Pacific Standard",
      L"2024-01-15T10:00:00Z",
      L"15 Jan 2024 10:00 +5",
      L"1st Jan 2024",
      L"15 Jan 2024 3",
  };
  for (const wchar_t* text : texts) {
    // Starts from a recognisable valid date, so that a refusal that still wrote a year would be
    // noticed.
    DateTime t = DateTime::FromParts(1234, 5, 6, 7, 8, 9);
    EXPECT_FALSE(InternetTimeToSystemTime(text, t)) << text;
    EXPECT_EQ(t.GetYear(), 1234) << text;
  }
}

TEST(DateTime, SecondsAndFormat) {
  const DateTime t = DateTime::FromParts(2024, 3, 1, 0, 10, 0);
  // Eleven minutes before 00:10 on 1 March crosses midnight into the leap day.
  EXPECT_EQ(Iso(DateTime::FromSeconds(t.GetSeconds() - 11 * 60)), L"2024-02-29 23:59:00 Thu");
  EXPECT_EQ(Iso(DateTime::FromSeconds(0)), L"1970-01-01 00:00:00 Thu");
  // Times before the epoch must round down to the previous day, not toward zero.
  EXPECT_EQ(Iso(DateTime::FromSeconds(-1)), L"1969-12-31 23:59:59 Wed");
  // Far beyond any representable year, the result must be invalid rather than a wrapped date.
  EXPECT_FALSE(DateTime::FromSeconds(INT64_MAX / 2).IsValid());
  EXPECT_EQ(t.Format(L"%a,%d %b %Y %H:%M:%S"), L"Fri,01 Mar 2024 00:10:00");
  // A doubled percent sign prints one, and an unknown specifier is copied through with its percent
  // sign.
  EXPECT_EQ(t.Format(L"%A %B %y %% %q"), L"Friday March 24 % %q");
  EXPECT_EQ(DateTime().Format(L"%Y"), L"");
  // The twelve-hour clock: midnight and noon are 12.
  const std::pair<int, const wchar_t*> twelveHour[] = {
      {0, L"12:10 AM"}, {9, L"09:10 AM"}, {12, L"12:10 PM"}, {23, L"11:10 PM"}};
  for (const auto& [hour, text] : twelveHour)
    EXPECT_EQ(DateTime::FromParts(2024, 3, 1, hour, 10, 0).Format(L"%I:%M %p"), text) << hour;
}

TEST(DateTime, LocalTimeUsesTheOffsetOfTheDateItself) {
  // Restores TZ even when an ASSERT below returns early.
  ScopedTimeZone tz("Europe/Berlin");
  DateTime winter, summer;
  ASSERT_TRUE(InternetTimeToSystemTime(L"15 Jan 2024 12:00:00", winter));
  ASSERT_TRUE(InternetTimeToSystemTime(L"15 Jul 2024 12:00:00", summer));
  EXPECT_EQ(Iso(UtcToLocalTime(winter)), L"2024-01-15 13:00:00 Mon");
  EXPECT_EQ(Iso(UtcToLocalTime(summer)), L"2024-07-15 14:00:00 Mon");
  // The night the clocks go forward: 00:59 UTC is 01:59 CET, 01:00 UTC is 03:00 CEST.
  ASSERT_TRUE(InternetTimeToSystemTime(L"31 Mar 2024 00:59:00", winter));
  // One minute later in UTC, the wall clock jumps over the whole hour from 02:00, because the
  // offset goes from +1 to +2.
  ASSERT_TRUE(InternetTimeToSystemTime(L"31 Mar 2024 01:00:00", summer));
  EXPECT_EQ(Iso(UtcToLocalTime(winter)), L"2024-03-31 01:59:00 Sun");
  EXPECT_EQ(Iso(UtcToLocalTime(summer)), L"2024-03-31 03:00:00 Sun");
}

TEST(DateTime, LocalTimeInUtc) {
  ScopedTimeZone tz("UTC");
  DateTime t;
  ASSERT_TRUE(InternetTimeToSystemTime(L"1 Jan 2024 10:00", t));
  EXPECT_EQ(UtcToLocalTime(t), t);
}
