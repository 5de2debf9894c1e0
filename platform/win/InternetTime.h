#pragma once
// Reading the date texts of Internet mail and HTTP into a UTC time: RFC 5322
// and its obsolete forms (weekday and seconds optional, two- and three-digit
// years, named, military and numeric zones, comments), RFC 850 dates with
// hyphens and C asctime dates.
#include <string>
#include <string_view>

#include "win/DateTime.h"

namespace win {

// The time the text gives, in UTC. False, with utc untouched, when the text is
// not a date or its year lies before 1601.
bool InternetTimeToSystemTime(std::wstring_view text, DateTime& utc);

}  // namespace win
