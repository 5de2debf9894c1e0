/*
 * Checks that a date built from parts gives the same parts back, that its second count grows with
 * time, and that impossible parts make it Invalid while a default one is Null. The current time is
 * compared with the C library's local time.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "win/DateTime.h"

using win::DateTime;

TEST(DateTime, PartsRoundTripAndOrder) {
  struct Case {
    int y, mo, d, h, mi, s, dayOfWeek;
  };
  // Keep the rows in order of time, since each second count must exceed the one before. Days of
  // the week run from 1 for Sunday to 7 for Saturday: 1 January 1970, a Thursday, is 5.
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 7},  {1969, 12, 31, 23, 59, 59, 4}, {1970, 1, 1, 0, 0, 0, 5},
      {2000, 2, 29, 12, 30, 45, 3}, {2024, 3, 1, 4, 30, 0, 6},    {9999, 12, 31, 23, 59, 59, 6},
  };
  int64_t previous = INT64_MIN;
  for (const Case& c : cases) {
    DateTime t = DateTime::FromParts(c.y, c.mo, c.d, c.h, c.mi, c.s);
    ASSERT_TRUE(t.IsValid()) << c.y;
    EXPECT_EQ(t.GetYear(), c.y);
    EXPECT_EQ(t.GetMonth(), c.mo);
    EXPECT_EQ(t.GetDay(), c.d);
    EXPECT_EQ(t.GetHour(), c.h);
    EXPECT_EQ(t.GetMinute(), c.mi);
    EXPECT_EQ(t.GetSecond(), c.s);
    EXPECT_EQ(t.GetDayOfWeek(), c.dayOfWeek) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_GT(t.GetSeconds(), previous);
    previous = t.GetSeconds();
  }
}

TEST(DateTime, OutOfRangePartsAreInvalidAndDefaultIsNull) {
  EXPECT_EQ(DateTime().GetStatus(), DateTime::Status::Null);
  EXPECT_EQ(DateTime::FromParts(2023, 2, 29, 0, 0, 0).GetStatus(), DateTime::Status::Invalid);
  EXPECT_EQ(DateTime::FromParts(2023, 13, 1, 0, 0, 0).GetStatus(), DateTime::Status::Invalid);
  EXPECT_EQ(DateTime::FromParts(2023, 1, 1, 24, 0, 0).GetStatus(), DateTime::Status::Invalid);
  EXPECT_EQ(DateTime::FromParts(2023, 1, 1, 0, 60, 0).GetStatus(), DateTime::Status::Invalid);
  // A two-digit year isn't expanded to 1999; it is out of range.
  EXPECT_EQ(DateTime::FromParts(99, 1, 1, 0, 0, 0).GetStatus(), DateTime::Status::Invalid);
  EXPECT_EQ(DateTime::FromParts(2023, 2, 29, 0, 0, 0).GetYear(), 0);
}

TEST(DateTime, NowIsTheLocalClock) {
  auto local = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0.
    return DateTime::FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec);
  };
  // Readings on both sides of Now let the test pass when a second ends in between.
  DateTime before = local(std::time(nullptr));
  DateTime now = DateTime::Now();
  DateTime after = local(std::time(nullptr));
  ASSERT_TRUE(now.IsValid());
  EXPECT_LE(before.GetSeconds(), now.GetSeconds());
  EXPECT_LE(now.GetSeconds(), after.GetSeconds());
}
