// The memory plan, fixed once at start-up: the input buffer in the program's
// own block, the output buffer in a DOS block of its own.
#pragma once

void setUpMemoryPlan();
