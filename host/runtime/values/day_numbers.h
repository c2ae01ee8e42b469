// The 4GL's day and time numbers, and the storage of DATE and TIME.
//
// A day number counts days in the Gregorian calendar: day 1 is 1 January 1800, and the last
// day that has a number is 31 December 9999. 0 means no date.
// A time number counts hundredths of a second since midnight, plus one: midnight is 1,
// 23:59:59.99 is 8640000. 0 means no time.
//
// DATE storage (4 bytes): byte 0 the day of the month, byte 1 the month, bytes 2-3 the year
// (little-endian); all zero for no date. TIME storage (4 bytes): the time number, little-endian;
// its own number is kept because every time of day, midnight included, must differ from no time.
// A value outside the range stores no date or no time; storage that does not hold a valid date
// or time reads as 0.
#pragma once

#include <cstdint>

namespace host {

inline constexpr int32_t kLastDayNumber = 2994988;   // 31 December 9999
inline constexpr int32_t kLastTimeNumber = 8640000;  // 23:59:59.99

struct CivilDate {
  int32_t year;
  int32_t month;  // 1 to 12
  int32_t day;    // 1 to 31
};

struct ClockTime {
  int32_t hours;  // 0 to 23
  int32_t minutes;
  int32_t seconds;
  int32_t hundredths;
};

bool IsValidDate(const CivilDate& date);
int32_t DaysInMonth(int32_t year, int32_t month);
// The day number of a valid date (1800 to 9999); 0 otherwise.
int32_t DayNumber(const CivilDate& date);
// The date of a day number 1 to kLastDayNumber; false for any other number.
bool DateOfDay(int32_t day, CivilDate* date);

// The time number of a valid clock time; 0 otherwise.
int32_t TimeNumber(const ClockTime& time);
// The clock time of a time number 1 to kLastTimeNumber; false for any other number.
bool TimeOfNumber(int32_t number, ClockTime* time);

void StoreDate(uint8_t* bytes, int32_t dayNumber);
int32_t LoadDate(const uint8_t* bytes);
void StoreTime(uint8_t* bytes, int32_t timeNumber);
int32_t LoadTime(const uint8_t* bytes);

}  // namespace host
