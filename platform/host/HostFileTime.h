// A member's stored date and time on a host file, as build/meldix restores
// them; meldix-unpack restores them the same way.
#pragma once

#include <stdint.h>
#include <time.h>

// The host time of a DOS packed date and time, read as local time; false for
// a date or time that cannot exist (month 0 or 13, day 0, February 30,
// 24:00, second 62) or that the system cannot give.
bool hostTimeOfDosDateTime(uint16_t time, uint16_t date, time_t& seconds);

// Sets the modification and access times of the open file to the DOS packed
// date and time, read as local time. A date or time that cannot exist leaves
// the file's times as they are; false only when the system refuses.
bool setHostFileDateTime(int descriptor, uint16_t time, uint16_t date);
