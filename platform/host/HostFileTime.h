// A member's stored date and time on a host file, as build/meldix restores
// them; meldix-unpack restores them the same way.
#pragma once

#include <stdint.h>

// Sets the modification and access times of the open file to the DOS packed
// date and time, read as local time. A date or time that cannot exist leaves
// the file's times as they are; false only when the system refuses.
bool setHostFileDateTime(int descriptor, uint16_t time, uint16_t date);
