// meldix-check-patched IR.ll NAME...: fails the build of a DOS program when
// the whole-program optimiser took a field that is written after the link
// for a constant.
//
// The finishing step and the tools write such fields (the self-name field,
// the image length, the check word) into the finished image; the program
// itself never stores to them. An optimiser that sees a global defined with
// an initialiser and never stored to marks it `constant` and folds every
// read of it to the initialiser: the program then reads the bytes it was
// built with, not the ones in its image. IR.ll is the program as code
// generation starts from it (text IR); each NAME must be there, declared
// (defined outside the compiled code, so its contents are unknown) or
// defined as a `global`, and never as a `constant`.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The words of a global's line up to its kind: linkage, visibility,
// unnamed_addr, addrspace(n) and the like, then "global" or "constant".
struct GlobalLine {
  bool found = false;
  bool declaration = false;  // external: defined outside the compiled code
  std::string kind;          // "global" or "constant"
};

GlobalLine globalNamed(const std::vector<std::string>& lines, const std::string& name) {
  const std::string start = "@" + name + " = ";
  GlobalLine global;
  for (const std::string& line : lines) {
    if (line.compare(0, start.size(), start) != 0) continue;
    std::istringstream words(line.substr(start.size()));
    std::string word;
    while (words >> word) {
      if (word == "external" || word == "extern_weak") global.declaration = true;
      if (word == "global" || word == "constant") {
        global.found = true;
        global.kind = word;
        return global;
      }
    }
  }
  return global;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: meldix-check-patched IR.ll NAME...\n");
    return 2;
  }
  std::ifstream input(argv[1]);
  if (!input) {
    std::fprintf(stderr, "meldix-check-patched: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(input, line);) lines.push_back(line);
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    GlobalLine global = globalNamed(lines, argv[i]);
    const char* fault =
        !global.found ? "the optimised program has none: the optimiser removed it, as the program never writes it"
        : global.kind == "constant" && !global.declaration
            ? "the optimiser took it for a constant and folds its reads to the contents it was built with"
            : nullptr;
    if (fault == nullptr) continue;
    std::fprintf(stderr,
                 "meldix-check-patched: %s: %s: %s; a field written after the link must be read as it lies in "
                 "memory (volatile)\n",
                 argv[1], argv[i], fault);
    status = 1;
  }
  return status;
}
