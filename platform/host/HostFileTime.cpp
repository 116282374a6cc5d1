/*
 * Unpacks the DOS bit fields into a struct tm, refuses values that no calendar or clock has, and
 * lets mktime convert the rest as local time.
 */
#include "platform/host/HostFileTime.h"

#include <time.h>

bool hostTimeOfDosDateTime(uint16_t time, uint16_t date, time_t& seconds) {
  struct tm local = {};
  local.tm_year = 80 + (date >> 9);
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  static const int DAYS_IN_MONTH[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > DAYS_IN_MONTH[local.tm_mon] ||
      local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 59) {
    return false;
  }
  int year = 1900 + local.tm_year;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (local.tm_mon == 1 && local.tm_mday == 29 && !leap) return false;
  // mktime would normalize bad fields, turning February 30 into a day in March, so the checks must
  // come first.
  seconds = mktime(&local);
  return seconds != static_cast<time_t>(-1);
}
