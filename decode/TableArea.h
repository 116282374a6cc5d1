// The decoder table area: one region that every table-driven decoder lays
// its own tables over. Only one decoder's tables are live at a time.
#pragma once

#include "decode/FixedLzwTables.h"
#include "decode/LzwTables.h"
#include "decode/SqueezedTables.h"
#include "dos/DosTypes.h"

constexpr uint16_t TABLE_AREA_SIZE = 32768;

// Every decoder declares its tables as a struct and checks it fits here.
// One byte more than the area: the top byte of the LZW decode stack, which
// lies in the lowest byte of the stack area in the original memory plan.
union TableArea {
  uint8_t bytes[TABLE_AREA_SIZE + 1];
  uint16_t words[(TABLE_AREA_SIZE + 2) / 2];
  SqueezedTables squeezed;
  FixedLzwTables fixedLzw;
  LzwTables lzw;
};

static_assert(sizeof(SqueezedTables) <= TABLE_AREA_SIZE);
static_assert(sizeof(FixedLzwTables) <= TABLE_AREA_SIZE);

extern TableArea tableArea;
