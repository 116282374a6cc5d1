// meldix-embed-stub [--placeholder] STUB.EXE SELF_NAME_OFFSET OUT.cpp: turns
// the finished stub into C++ for the host tools, with its load image length
// and whether it is the placeholder of a build without the DOS program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  bool placeholder = argc > 1 && std::strcmp(argv[1], "--placeholder") == 0;
  if (placeholder) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: meldix-embed-stub [--placeholder] STUB.EXE SELF_NAME_OFFSET OUT.cpp\n");
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  std::vector<unsigned char> stub((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (stub.size() < 32 || stub[0] != 'M' || stub[1] != 'Z') {
    std::fprintf(stderr, "meldix-embed-stub: %s is no MZ program\n", argv[1]);
    return 1;
  }
  size_t headerBytes = static_cast<size_t>(stub[8] | (stub[9] << 8)) * 16;
  unsigned long selfNameOffset = std::strtoul(argv[2], nullptr, 0);
  FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Made by meldix-embed-stub from %s; do not edit.\n"
               "#include <stddef.h>\n#include <stdint.h>\n"
               "extern const uint32_t STUB_IMAGE_LENGTH = %zuu;\n"
               "extern const size_t STUB_SELF_NAME_OFFSET = %luu;\n"
               "extern const size_t STUB_FILE_SIZE = %zuu;\n"
               "extern const bool STUB_IS_PLACEHOLDER = %s;\n"
               "extern const unsigned char STUB_FILE[] = {",
               argv[1], stub.size() - headerBytes, selfNameOffset, stub.size(), placeholder ? "true" : "false");
  for (size_t i = 0; i < stub.size(); ++i) std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n" : "", stub[i]);
  std::fprintf(out, "\n};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
