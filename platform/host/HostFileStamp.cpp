#include <sys/stat.h>
#include <time.h>

#include "platform/host/HostFileTime.h"

// DOS stores the two words as they come; a date or time that cannot exist
// has no host time, so the file keeps the time it was written at, and
// nothing is said, as DOS says nothing.
bool setHostFileDateTime(int descriptor, uint16_t time, uint16_t date) {
  time_t seconds = 0;
  if (!hostTimeOfDosDateTime(time, date, seconds)) return true;
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  return futimens(descriptor, times) == 0;
}
