// Member names that the stub refuses to create a file of, whatever the run:
// one table for the stub's own tests on the in-memory DOS and for the tools,
// which must refuse exactly these names too.
#pragma once

#include <string>

struct NameCase {
  const char* what;
  std::string name;   // as stored: up to 13 bytes
  std::string shown;  // in the announce line
};

inline const NameCase UNSAFE_NAMES[] = {
    {"backslash", "..\\EVIL.TXT", "..\\EVIL.TXT"},
    {"backslash inside", "A\\B.TXT", "A\\B.TXT"},
    {"slash", "A/B.TXT", "A/B.TXT"},
    {"drive colon", "C:EVIL.TXT", "C:EVIL.TXT"},
    {"dot dot", "..", ".."},
    {"dot", ".", "."},
    {"empty name", "", ""},
    {"console device", "CON", "CON"},
    {"null device with extension", "nul.txt", "nul.txt"},
    {"printer device, mixed case", "Lpt1.Doc", "Lpt1.Doc"},
    {"clock device", "CLOCK$", "CLOCK$"},
    {"console device with a blank", "CON ", "CON "},
    {"printer device with blanks and extension", "prn  .txt", "prn  .txt"},
    {"thirteen characters, no zero byte", "ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
    {"bell in the name", "A\aB.TXT", "A?B.TXT"},
    {"escape sequence in the name", "\x1B[2J.TXT", "?[2J.TXT"},
    {"carriage return and line feed", "A\r\nB.TXT", "A??B.TXT"},
    {"delete character", "A\x7F.TXT", "A?.TXT"},
    // DOS refuses these names: its create fails.
    {"leading blank", " A.TXT", " A.TXT"},
    {"second dot", "A.B.C", "A.B.C"},
    {"two dots in a row", "A..TXT", "A..TXT"},
    {"dot at the end of the extension", "A.TXT.", "A.TXT."},
    {"three dots", "...", "..."},
    // One DOS creates these names, another refuses them or makes another name.
    {"quotation mark", "A\"B.TXT", "A\"B.TXT"},
    {"less-than sign", "A<B.TXT", "A<B.TXT"},
    {"greater-than sign", "A>B.TXT", "A>B.TXT"},
    {"vertical bar", "A|B.TXT", "A|B.TXT"},
    {"comma", "A,B.TXT", "A,B.TXT"},
    {"semicolon", "A;B.TXT", "A;B.TXT"},
    {"equals sign", "A=B.TXT", "A=B.TXT"},
    {"brackets", "A[B].TXT", "A[B].TXT"},
    {"byte 81h",
     "\x81"
     "BC.TXT",
     "\x81"
     "BC.TXT"},
    {"byte E5h", "\xE5X.TXT", "\xE5X.TXT"},
    {"byte FEh", "A\xFE.TXT", "A\xFE.TXT"},
    // 0xFF ends every message, so shown as it is it would cut the line short.
    {"byte FFh", "A\xFF.TXT", "A?.TXT"},
    // DOS drops blanks wherever they stand, so these are devices.
    {"console device split by a blank", "C ON", "C ON"},
    {"null device split by blanks, with extension", "N U L.TXT", "N U L.TXT"},
    {"auxiliary device split by a blank", "au x ", "au x "},
};
