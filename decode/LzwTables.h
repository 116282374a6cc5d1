// The variable-width LZW code stream of methods 8 and 9: its fixed values,
// which the packer's encoder shares, and the decoder's tables laid over the
// decoder table area: the dictionary as prefix and suffix tables, and the
// stack on which a chain walk builds a string back to front.
#pragma once

#include "dos/DosTypes.h"

constexpr uint16_t CLEAR_CODE = 256;
constexpr uint16_t FIRST_STRING_CODE = 257;
constexpr uint8_t FIRST_CODE_WIDTH = 9;
constexpr uint8_t CRUNCHED_HEADER_WIDTH = 12;  // method 8's header byte: the packer's largest width

constexpr uint16_t LZW_DICTIONARY_CAPACITY = 8192;  // method 9's dictionary; method 8 uses the first 4,096 entries
constexpr uint16_t LZW_STACK_SIZE = 8193;           // the longest string method 9 lets through, plus one character

struct LzwTables {
  // Entry c: the code of the string that string c extends by one character.
  // Never read for the roots 0 to 255.
  uint16_t prefixTable[LZW_DICTIONARY_CAPACITY];
  // Entry c: the last character of string c; entry c = c for the roots.
  uint8_t suffixTable[LZW_DICTIONARY_CAPACITY];
  // Filled from its top byte downwards; the string is read back upwards.
  uint8_t decodeStack[LZW_STACK_SIZE];
};
