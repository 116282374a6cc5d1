// One decoder per compression method. Each works on the current member: it
// pulls bytes with nextInputByte and stores into the output buffer, and
// returns when the member's data is used up. The member loop judges the
// member by its CRC alone; decoders that find the data broken may end the run.
#pragma once

#include "dos/DosTypes.h"

constexpr uint8_t REPEAT_MARK = 0x90;

Status decodeStored();         // methods 1 and 2
Status decodePacked();         // method 3
Status decodeSqueezed();       // method 4
Status decodeFixedCrunched();  // methods 5 and 6
Status refuseFormat7();        // method 7
Status decodeCrunched();       // method 8
Status decodeSquashed();       // method 9
