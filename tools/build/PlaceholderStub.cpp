// meldix-placeholder-stub OUT.EXE: a stand-in stub of the real one's shape
// (an MZ header and a load image that starts with the self-name field) for
// builds without the DOS toolchain.
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  constexpr size_t HEADER_BYTES = 32;
  constexpr size_t IMAGE_BYTES = 4096;
  std::vector<unsigned char> stub(HEADER_BYTES + IMAGE_BYTES, 0);
  size_t total = stub.size();
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[2] = static_cast<unsigned char>(total % 512);
  stub[3] = static_cast<unsigned char>((total % 512) >> 8);
  stub[4] = static_cast<unsigned char>((total + 511) / 512);
  stub[8] = HEADER_BYTES / 16;
  stub[12] = 0xFF;
  stub[13] = 0xFF;
  const char name[] = "MELDIX.EXE";
  for (size_t i = 0; i < 76; ++i) stub[HEADER_BYTES + i] = i < sizeof name - 1 ? static_cast<unsigned char>(name[i]) : i == sizeof name - 1 ? 0 : 0xFF;
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(stub.data(), 1, stub.size(), out) != stub.size()) return 1;
  return std::fclose(out) == 0 ? 0 : 1;
}
