// meldix-pack: makes a self-extracting file from host files.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/StubImage.h"

namespace {

constexpr size_t PROGRESS_THRESHOLD = 1 << 20;
const uint8_t OFFERED_METHODS[] = {1, 2, 3, 4, 5, 6, 8, 9};

struct InputFile {
  std::string hostPath;
  std::string dosName;
  Bytes data;
  uint16_t date = 0;
  uint16_t time = 0;
};

struct PackedMember {
  MemberRecord record;
  Bytes packed;
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: meldix-pack [-m METHOD] [-g PASSWORD] OUTPUT FILE...\n"
               "Makes the self-extracting file OUTPUT from the FILEs, each under its DOS 8.3 name.\n"
               "  -m METHOD    pack every file with METHOD (1, 2, 3, 4, 5, 6, 8 or 9);\n"
               "               by default each file gets the method that packs it smallest\n"
               "  -g PASSWORD  scramble the data with PASSWORD (upper-cased, at most 32 characters);\n"
               "               scrambling keeps casual readers out, it is no encryption\n"
               "  -h, --help   show this help\n");
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "meldix-pack: %s\n", message.c_str());
  std::exit(1);
}

size_t headerSize(uint8_t method) { return method == 1 ? 25 : 29; }

const char* methodName(uint8_t method) {
  static const char* const NAMES[] = {"", "stored", "stored", "packed", "squeezed", "crunched", "crunched", "", "crunched", "squashed"};
  return method <= 9 ? NAMES[method] : "";
}

PackedMember packFile(const InputFile& file, int forcedMethod) {
  bool progress = file.data.size() >= PROGRESS_THRESHOLD;
  if (progress) std::fprintf(stderr, "meldix-pack: packing %s (%zu bytes)...\n", file.hostPath.c_str(), file.data.size());
  PackedMember best;
  bool found = false;
  for (uint8_t method : OFFERED_METHODS) {
    if (forcedMethod != 0 && method != forcedMethod) continue;
    std::optional<Bytes> packed = encoderFor(method)(file.data);
    if (!packed) continue;
    if (packed->size() > 0xFFFFFFFFu) continue;
    if (!found || packed->size() + headerSize(method) < best.packed.size() + headerSize(best.record.method)) {
      best.record.method = method;
      best.packed = std::move(*packed);
      found = true;
    }
  }
  if (!found) fail("method " + std::to_string(forcedMethod) + " cannot pack " + file.hostPath);
  best.record.name = file.dosName;
  best.record.packedSize = static_cast<uint32_t>(best.packed.size());
  best.record.unpackedSize = static_cast<uint32_t>(file.data.size());
  best.record.date = file.date;
  best.record.time = file.time;
  best.record.crc = crc16(file.data);
  if (progress) std::fprintf(stderr, "meldix-pack: %s done\n", file.hostPath.c_str());
  return best;
}

InputFile readInput(const std::string& path) {
  std::string error;
  InputFile file;
  file.hostPath = path;
  std::optional<std::string> dosName = dosNameFor(baseNameOf(path), error);
  if (!dosName) fail("'" + path + "' " + error);
  file.dosName = *dosName;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) fail("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) fail(path + " is no regular file");
  if (status.st_size > 0xFFFFFFFFLL) fail(path + " is larger than an archive member can be");
  dosDateTime(status.st_mtime, file.date, file.time);
  std::optional<Bytes> data = readWholeFile(path, error);
  if (!data) fail(error);
  file.data = std::move(*data);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  int forcedMethod = 0;
  std::string passwordText;
  bool havePassword = false;
  static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  int option;
  while ((option = getopt_long(argc, argv, "+m:g:h", LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case 'm': {
        char* end = nullptr;
        long method = std::strtol(optarg, &end, 10);
        if (*optarg == 0 || *end != 0 || encoderFor(static_cast<uint8_t>(method)) == nullptr || method < 1 || method > 9) {
          fail(std::string("unknown method '") + optarg + "' (choose 1, 2, 3, 4, 5, 6, 8 or 9)");
        }
        forcedMethod = static_cast<int>(method);
        break;
      }
      case 'g':
        passwordText = optarg;
        havePassword = true;
        break;
      case 'h': usage(stdout); return 0;
      default: usage(stderr); return 2;
    }
  }
  if (argc - optind < 2) {
    usage(stderr);
    return 2;
  }
  std::string output = argv[optind];
  std::vector<InputFile> inputs;
  std::set<std::string> names;
  for (int i = optind + 1; i < argc; ++i) {
    InputFile file = readInput(argv[i]);
    if (!names.insert(file.dosName).second) fail("two files would both be named " + file.dosName);
    inputs.push_back(std::move(file));
  }
  Bytes folded = havePassword ? foldPassword(passwordText) : Bytes{};
  if (havePassword && passwordText.size() > MAX_PASSWORD_CHARACTERS) {
    std::fprintf(stderr, "meldix-pack: only the first %zu characters of the password count\n", MAX_PASSWORD_CHARACTERS);
  }
  Bytes archive;
  size_t totalIn = 0;
  for (const InputFile& file : inputs) {
    PackedMember member = packFile(file, forcedMethod);
    scramble(member.packed, folded);
    appendMemberHeader(archive, member.record);
    archive.insert(archive.end(), member.packed.begin(), member.packed.end());
    totalIn += file.data.size();
    std::printf("%-12s  method %u (%s)  %10zu -> %10zu bytes\n", member.record.name.c_str(), member.record.method,
                methodName(member.record.method), file.data.size(), member.packed.size());
  }
  appendEndMarker(archive);
  std::string error;
  std::optional<Bytes> sfx = makeSelfExtractingFile(baseNameOf(output), archive, error);
  if (!sfx || !writeFileAtomically(output, *sfx, error)) fail(error);
  std::printf("%s: %zu bytes (stub %zu, archive %zu) from %zu bytes in %zu files\n", output.c_str(), sfx->size(), STUB_FILE_SIZE,
              archive.size(), totalIn, inputs.size());
  return 0;
}
