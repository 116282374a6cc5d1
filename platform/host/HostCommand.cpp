/*
 * Answers a lone --help or --version itself; otherwise turns the command line into the state DOS
 * would give a program, then runs it. The pieces are collected in one HostProcess: the tail, the
 * environment block and the stub length. setHostProcess must come before meldixMain, since the DOS
 * services read the copy it stores.
 */
#include "platform/host/HostCommand.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/HostProcess.h"
#include "platform/stubs/StubImage.h"
#include "runctl/CommandLine.h"
#include "runctl/RunControl.h"

namespace {

// Alone on the command line, --help and --version are this program's own;
// anywhere else every word goes to the self-extracting program.
bool answeredOwnOption(int argc, char** argv) {
  if (argc != 2) return false;
  if (strcmp(argv[1], "--version") == 0) {
    printf("meldix (MELDIX) %s\n", MELDIX_VERSION);
    printStubVersions();
    return true;
  }
  if (strcmp(argv[1], "--help") != 0) return false;
  printf(
      "Usage: meldix SFX [WORD...]\n"
      "Runs the self-extracting file SFX as DOS would start it: the WORDs, joined by\n"
      "blanks with one blank in front, form the command tail (at most 127 bytes),\n"
      "and SFX's absolute path is the program's own path. Everything the program\n"
      "says goes to standard output as under DOS; the exit code is its error count.\n"
      "\n"
      "Options of the self-extracting program:\n"
      "  [filespecs...] [d:\\outpath] [/R] [/P] [/Q] [/T] [/Gpassword]\n"
      "\n"
      "  --help     show this help and exit (as the only argument)\n"
      "  --version  show the version and exit (as the only argument)\n");
  return true;
}

}  // namespace

int startHostProgram(int argc, char** argv, AbsolutePathOf absolutePathOf) {
  if (answeredOwnOption(argc, argv)) return 0;
  if (argc < 2) {
    fprintf(stderr,
            "usage: meldix SFX [WORD...]\n"
            "Runs the self-extracting file SFX as DOS would: the WORDs form the command tail.\n");
    return 2;
  }
  std::string absolute;
  if (!absolutePathOf(argv[1], absolute)) return 2;
  HostProcess process;
  for (int i = 2; i < argc; ++i) {
    // Each word gets its own blank in front, so the words /R and x.zip give a tail of 9 bytes;
    // with no words the tail stays empty.
    process.commandTail += ' ';
    process.commandTail += argv[i];
  }
  if (process.commandTail.size() > MAX_TAIL_LENGTH) {
    fprintf(stderr, "meldix: the command tail holds %zu bytes; DOS passes at most %u\n", process.commandTail.size(),
            unsigned{MAX_TAIL_LENGTH});
    return 2;
  }
  // The explicit lengths keep the NULs: the first ends the 22-byte COMSPEC string, the second is
  // the empty string that closes the list, and 01 00 is the word 1, low byte first, ahead of the
  // path.
  process.environment =
      std::string("COMSPEC=C:\\COMMAND.COM", 22) + std::string("\0\0\x01\0", 4) + absolute + std::string(1, '\0');
  process.stubImageLength = testFileStub(absolute.c_str());
  setHostProcess(process);
  endHostProcess(meldixMain());
}
