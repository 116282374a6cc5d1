// Running self-extracting files in DOSBox and on the host build, the same
// command lines on both, and collecting what each run wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"

// In a command word, the case's output folder: C:\Cnnn\OUT in DOSBox, the
// host folder as a DOS path on the host.
extern const std::string OUT_FOLDER;

// One run of a program in a folder of its own.
struct DosCase {
  std::string label;                   // for messages
  Bytes program;                       // the self-extracting file
  std::string programName = "T.EXE";   // the name it is stored under
  std::vector<std::string> words;      // the command tail, joined by blanks
  std::map<std::string, Bytes> files;  // files put beside it beforehand ("OUT/A.TXT" makes OUT too)
  std::vector<std::string> folders;    // empty folders made beforehand
  std::string dosVersion;              // for `ver set`, e.g. "2 11"; empty: DOSBox's own (5.0)
  std::vector<std::string> launcher;   // DOSBox only: a program among the files, with its words, that starts this one
  std::string standardOutput;  // DOSBox only: a device such as CON or NUL instead of a file (the output is not seen)
};

struct DosOutcome {
  bool ran = false;            // false: the session ended before this run finished
  std::string standardOutput;  // with the program's own path shown as <SELF>
  int exitCode = -1;
  std::map<std::string, Bytes>
      files;  // what the folder holds afterwards, the program and launcher aside, by their names there
};

bool dosboxInstalled();

// Runs every case in one DOSBox session, in the order given. Case n runs in
// C:\Cnnn (three digits), so that every program path has the same length.
std::vector<DosOutcome> runInDosbox(const std::vector<DosCase>& cases);

// Runs the case with build/meldix.
DosOutcome runOnHost(const DosCase& dosCase);

// The MZ header's view of build/MELDIX.EXE.
struct StubLayout {
  Bytes file;
  size_t headerBytes = 0;
  size_t codeSize = 0;  // the data segment follows at this image offset
  size_t stackTop = 0;  // initial SP: the stack top and the start of the input buffer
  size_t imageLength = 0;
};
StubLayout realStub();

// The CRC-16 the self-test computes over a stub file: all code, then the data
// segment from behind the 76-byte self-name field up to the check word, which
// ends the load image. The program builds its CRC table at start-up from the
// polynomial in its code; a stub with that constant damaged folds with the
// table of the polynomial it holds.
uint16_t coveredCrc(const Bytes& stubFile, uint16_t polynomial = 0xA001);
// Where the polynomial 0xA001 lies in the stub's code (it must be there once).
size_t crcPolynomialOffset(const Bytes& stubFile);

// Makes a self-extracting file with build/meldix-pack; false when the packer
// refuses (a method whose encoder is not there yet).
bool packWithMeldixPack(const std::vector<std::string>& options, const std::map<std::string, Bytes>& files, Bytes& sfx,
                        std::string& error);
