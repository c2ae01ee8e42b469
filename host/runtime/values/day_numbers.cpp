// Day and time numbers. Dates go through a count of days from a fixed epoch computed with the
// usual era arithmetic of the Gregorian calendar (400-year eras of 146097 days).
#include "host/runtime/values/day_numbers.h"

#include <cstring>

namespace host {
namespace {

constexpr int32_t kFirstYear = 1800;
constexpr int32_t kLastYear = 9999;

bool IsLeap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1 March of year 0 (proleptic Gregorian) to the date.
int64_t DaysFromCivil(int32_t y, int32_t m, int32_t d) {
  // Counting years from March puts the leap day at the end of the year, so the month offsets below
  // are the same in leap and common years.
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yearOfEra = y - era * 400;
  // Five months from March span 153 days, which the division spreads as 31, 30, 31, 30, 31: 1 May
  // is (153 * 2 + 2) / 5 = 61 days after 1 March.
  int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

CivilDate CivilFromDays(int64_t z) {
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes 146096
  // - 100 + 4 - 1 = 145999 and gives year 399; undivided by this correction it would give 400.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t y = yearOfEra + era * 400;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  int64_t d = dayOfYear - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int32_t>(y + (m <= 2 ? 1 : 0)), static_cast<int32_t>(m),
          static_cast<int32_t>(d)};
}

// One day before the first valid date, so that 1 January 1800 gets number 1 and 0 stays free.
const int64_t kEpoch = DaysFromCivil(kFirstYear, 1, 1) - 1;  // day 0

}  // namespace

int32_t DaysInMonth(int32_t year, int32_t month) {
  static const int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // With 0 days no day can fit, which is how IsValidDate rejects a bad month without its own test.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(const CivilDate& date) {
  return date.year >= kFirstYear && date.year <= kLastYear && date.day >= 1 &&
         date.day <= DaysInMonth(date.year, date.month);
}

int32_t DayNumber(const CivilDate& date) {
  if (!IsValidDate(date)) return 0;
  return static_cast<int32_t>(DaysFromCivil(date.year, date.month, date.day) - kEpoch);
}

bool DateOfDay(int32_t day, CivilDate* date) {
  // On failure the caller's date is left untouched.
  if (day < 1 || day > kLastDayNumber) return false;
  *date = CivilFromDays(kEpoch + day);
  return true;
}

int32_t TimeNumber(const ClockTime& t) {
  if (t.hours < 0 || t.hours > 23 || t.minutes < 0 || t.minutes > 59 || t.seconds < 0 ||
      t.seconds > 59 || t.hundredths < 0 || t.hundredths > 99) {
    return 0;
  }
  return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths + 1;
}

bool TimeOfNumber(int32_t number, ClockTime* t) {
  if (number < 1 || number > kLastTimeNumber) return false;
  // Undoes the plus one of TimeNumber: 6001 becomes 6000 hundredths, which splits into
  // 00:01:00.00.
  int32_t n = number - 1;
  t->hundredths = n % 100;
  n /= 100;
  t->seconds = n % 60;
  n /= 60;
  t->minutes = n % 60;
  t->hours = n / 60;
  return true;
}

void StoreDate(uint8_t* bytes, int32_t dayNumber) {
  CivilDate date{};
  // The round trip through DateOfDay also serves as the range check.
  if (!DateOfDay(dayNumber, &date)) {
    std::memset(bytes, 0, 4);
    return;
  }
  bytes[0] = static_cast<uint8_t>(date.day);
  bytes[1] = static_cast<uint8_t>(date.month);
  bytes[2] = static_cast<uint8_t>(date.year & 0xFF);
  bytes[3] = static_cast<uint8_t>(date.year >> 8);
}

int32_t LoadDate(const uint8_t* bytes) {
  // Zeroed bytes give month 0 and day 0, which DayNumber turns into 0.
  CivilDate date{bytes[2] | (bytes[3] << 8), bytes[1], bytes[0]};
  return DayNumber(date);
}

void StoreTime(uint8_t* bytes, int32_t timeNumber) {
  uint32_t v =
      timeNumber >= 1 && timeNumber <= kLastTimeNumber ? static_cast<uint32_t>(timeNumber) : 0;
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t LoadTime(const uint8_t* bytes) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  // Compared unsigned, so stored bytes with the top bit set count as too large, not as negative.
  return v >= 1 && v <= kLastTimeNumber ? static_cast<int32_t>(v) : 0;
}

}  // namespace host
