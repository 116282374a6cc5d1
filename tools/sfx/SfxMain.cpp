// meldix-sfx OUTPUT ARCHIVE: puts the stub in front of a bare archive.
#include <cstdio>

#include "tools/common/SfxWriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: meldix-sfx OUTPUT ARCHIVE\n"
                         "Writes the self-extracting file OUTPUT: the MELDIX stub, then the bytes of ARCHIVE.\n");
    return 2;
  }
  std::string error;
  std::optional<Bytes> archive = readWholeFile(argv[2], error);
  std::optional<Bytes> file;
  if (archive) file = makeSelfExtractingFile(baseNameOf(argv[1]), *archive, error);
  if (!file || !writeFileAtomically(argv[1], *file, error)) {
    std::fprintf(stderr, "meldix-sfx: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
