// build/meldix SFX [WORD...]: runs a self-extracting file as DOS would start it.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "dos/host/HostProcess.h"
#include "runctl/CommandLine.h"
#include "runctl/RunControl.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: meldix SFX [WORD...]\n"
            "Runs the self-extracting file SFX as DOS would: the WORDs form the command tail.\n");
    return 2;
  }
  char absolute[PATH_MAX];
  if (realpath(argv[1], absolute) == nullptr) {
    perror(argv[1]);
    return 2;
  }
  HostProcess process;
  // Every word gets a space in front, the first one too, as in a tail DOS passes: the words /T and
  // A.TXT give " /T A.TXT", 9 bytes.
  for (int i = 2; i < argc; ++i) {
    process.commandTail += ' ';
    process.commandTail += argv[i];
  }
  if (process.commandTail.size() > MAX_TAIL_LENGTH) {
    fprintf(stderr, "meldix: the command tail holds %zu bytes; DOS passes at most %u\n", process.commandTail.size(),
            unsigned{MAX_TAIL_LENGTH});
    return 2;
  }
  // The explicit counts keep the zero bytes, at which a plain C string would stop: one ends
  // COMSPEC, the next ends the list, then come the word 1, low byte first, and the program path.
  process.environment = std::string("COMSPEC=C:\\COMMAND.COM", 22) + std::string("\0\0\x01\0", 4) + absolute + std::string(1, '\0');
  setHostProcess(process);
  meldixMain();
}
