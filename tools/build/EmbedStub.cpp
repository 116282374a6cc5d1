// meldix-embed-stub OUT.cpp [--placeholder] CPU STUB.EXE SELF_NAME_OFFSET_FILE
//                           [CPU STUB.EXE SELF_NAME_OFFSET_FILE]...
// turns the finished stubs into C++ for the host tools: the table of
// platform/stubs/StubImage.h, one entry per stub in the order given, each
// with its processor (8086 or 386), its load image length, the offset of its
// self-name field (read from the file the finishing step wrote, since it is
// only known once the program is linked) and whether it is the placeholder of
// a build without the DOS programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/MzLayout.h"
#include "runbase/Run.h"

namespace {

struct StubInput {
  std::string cpu;
  std::string path;
  std::vector<unsigned char> bytes;
  unsigned long selfNameOffset = 0;
};

bool readStub(StubInput& stub, const char* offsetFile) {
  std::ifstream input(stub.path, std::ios::binary);
  stub.bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
  if (stub.bytes.size() < 32 || !hasMzSignature(stub.bytes.data())) {
    std::fprintf(stderr, "meldix-embed-stub: %s is no MZ program\n", stub.path.c_str());
    return false;
  }
  std::ifstream offset(offsetFile);
  std::string text;
  offset >> text;
  char* end = nullptr;
  stub.selfNameOffset = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || stub.selfNameOffset + SELF_NAME_FIELD_SIZE > stub.bytes.size()) {
    std::fprintf(stderr, "meldix-embed-stub: %s holds no self-name offset of %s\n", offsetFile, stub.path.c_str());
    return false;
  }
  if (stub.cpu != "8086" && stub.cpu != "386") {
    std::fprintf(stderr, "meldix-embed-stub: unknown processor '%s' (8086 or 386)\n", stub.cpu.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  bool placeholder = words.size() > 1 && words[1] == "--placeholder";
  if (placeholder) words.erase(words.begin() + 1);
  if (words.size() < 4 || (words.size() - 1) % 3 != 0) {
    std::fprintf(stderr,
                 "usage: meldix-embed-stub OUT.cpp [--placeholder] CPU STUB.EXE SELF_NAME_OFFSET_FILE "
                 "[CPU STUB.EXE SELF_NAME_OFFSET_FILE]...\n");
    return 2;
  }
  std::vector<StubInput> stubs;
  for (size_t i = 1; i < words.size(); i += 3) {
    StubInput stub;
    stub.cpu = words[i];
    stub.path = words[i + 1];
    if (!readStub(stub, words[i + 2].c_str())) return 1;
    stubs.push_back(stub);
  }
  FILE* out = std::fopen(words[0].c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Made by meldix-embed-stub; do not edit.\n#include \"platform/stubs/StubImage.h\"\n\nnamespace {\n");
  for (size_t s = 0; s < stubs.size(); ++s) {
    std::fprintf(out, "// %s\nconst unsigned char STUB_FILE_%zu[] = {", stubs[s].path.c_str(), s);
    for (size_t i = 0; i < stubs[s].bytes.size(); ++i)
      std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n" : "", stubs[s].bytes[i]);
    std::fprintf(out, "\n};\n");
  }
  std::fprintf(out, "}  // namespace\n\nextern const EmbeddedStub EMBEDDED_STUBS[] = {\n");
  for (size_t s = 0; s < stubs.size(); ++s) {
    const StubInput& stub = stubs[s];
    size_t headerBytes = mzHeaderBytes(stub.bytes.data());
    std::fprintf(out, "    {StubCpu::CPU_%s, STUB_FILE_%zu, %zuu, %zuu, %luu, %s},\n", stub.cpu.c_str(), s,
                 stub.bytes.size(), stub.bytes.size() - headerBytes, stub.selfNameOffset,
                 placeholder ? "true" : "false");
  }
  std::fprintf(out, "};\nextern const size_t EMBEDDED_STUB_COUNT = %zu;\n", stubs.size());
  return std::fclose(out) == 0 ? 0 : 1;
}
