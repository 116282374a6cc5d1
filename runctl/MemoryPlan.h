// The memory plan, fixed once at start-up: the input buffer in the program's
// own block, the output buffer in a DOS block of its own.
#pragma once

#include "dos/DosTypes.h"

// Fails where DOS has too little, which ends the run with "Insufficient
// memory." or "Not enough memory.".
Status setUpMemoryPlan();
