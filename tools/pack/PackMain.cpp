// meldix-pack: makes a self-extracting file from host files and directories,
// tests every member and then the written file with the real core before it
// reports success, and never leaves a half-made or untested OUTPUT behind.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxInspect.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/StubImage.h"
#include "tools/common/ToolSupport.h"
#include "tools/list/StubTest.h"
#include "tools/pack/PackInputs.h"
#include "tools/pack/TerminalPassword.h"

namespace {

// Inputs from this size on get progress lines on standard error.
constexpr uint64_t PROGRESS_THRESHOLD = 1 << 20;
const uint8_t OFFERED_METHODS[] = {1, 2, 3, 4, 5, 6, 8, 9};

struct PackOptions {
  int forcedMethod = 0;
  std::optional<std::string> password;
  bool askPassword = false;
  std::vector<std::string> excludes;
  std::optional<std::string> selfName;
  bool quiet = false;
};

struct PackedMember {
  MemberRecord record;
  Bytes packed;  // scrambled when there is a password
};

void printHelp() {
  std::printf(
      "Usage: meldix-pack [OPTION]... OUTPUT FILE|DIR...\n"
      "Makes the self-extracting file OUTPUT from the FILEs and from the regular files\n"
      "directly in each DIR (in name order; member names carry no folders). Each\n"
      "file becomes a member under its name upper-cased, which must be a DOS 8.3\n"
      "name and no DOS device. Every member is packed with the method that makes\n"
      "it smallest among those that pass a test with the real stub, and the\n"
      "written file is tested again before it takes OUTPUT's place.\n"
      "\n"
      "  -m, --method METHOD      pack every file with METHOD: 1 or 2 stored, 3 packed,\n"
      "                           4 squeezed, 5 or 6 crunched (fixed), 8 crunched,\n"
      "                           9 squashed\n"
      "  -g, --password PASSWORD  scramble the members' data with PASSWORD; it is folded\n"
      "                           as the stub folds the /G password (a to z and { | } ~\n"
      "                           lose 20h), and only its first 32 characters count,\n"
      "                           in the stub as here\n"
      "  -G, --ask-password       read the password from the terminal without echo\n"
      "  -x, --exclude PATTERN    leave out files whose name matches the shell PATTERN;\n"
      "                           may be given more than once\n"
      "  -n, --name NAME          the name the stub opens itself by on DOS 2.x\n"
      "                           (default: OUTPUT's file name)\n"
      "  -q, --quiet              no report on standard output, no progress lines\n"
      "  -h, --help               show this help and exit\n"
      "  -V, --version            show the version and exit\n"
      "\n"
      "The password scrambles the data, it does not encrypt it: it keeps the\n"
      "members from being read by accident, not from anyone who wants to read them.\n"
      "\n"
      "Member dates and times are the files' modification times in local time, and\n"
      "nothing comes from the clock, so the same files give the same bytes.\n"
      "Exit status: 0 on success, 1 when nothing was written, 2 for a usage error.\n");
}

size_t headerSize(uint8_t method) { return method == 1 ? 25 : 29; }

std::string announceLineOf(const MemberRecord& record) {
  uint8_t field[ARCHIVE_NAME_SIZE] = {};
  std::copy_n(record.name.begin(), std::min(record.name.size(), ARCHIVE_NAME_SIZE), field);
  return announceLineFor(record.method, field);
}

const char* methodName(uint8_t method) {
  static const char* const NAMES[] = {"",         "stored",   "stored", "packed",   "squeezed",
                                      "crunched", "crunched", "",       "crunched", "squashed"};
  return method <= 9 ? NAMES[method] : "";
}

void progress(bool shown, const std::string& message) {
  if (shown) warnTool(message);
}

// A self-extracting file of this one member, for the stub to test.
Bytes singleMemberFile(const PackedMember& member) {
  Bytes archive;
  appendMemberHeader(archive, member.record);
  archive.insert(archive.end(), member.packed.begin(), member.packed.end());
  appendEndMarker(archive);
  Bytes file(STUB_FILE, STUB_FILE + STUB_FILE_SIZE);
  file.insert(file.end(), archive.begin(), archive.end());
  return file;
}

std::string stubVerdictFor(const PackedMember& member, const std::string& password) {
  StubTest test = runStubTest(singleMemberFile(member), password);
  std::string announce = announceLineOf(member.record);
  if (test.exitCode == 0 && test.transcript == announce + " - okay") return "";
  std::string behind =
      test.transcript.rfind(announce, 0) == 0 ? test.transcript.substr(announce.size()) : test.transcript;
  std::string text = verdictText(behind);
  return text.empty() ? "the stub counted " + std::to_string(test.exitCode) + " errors" : text;
}

// Tries the methods from the smallest result up and keeps the first one the
// stub decodes back to the file's data; with -m only that method.
PackedMember packFile(const PackInput& input, const Bytes& data, const PackOptions& options, const Bytes& folded) {
  bool shown = !options.quiet && input.size >= PROGRESS_THRESHOLD;
  progress(shown, "packing " + input.hostPath + " (" + std::to_string(input.size) + " bytes)");
  std::vector<PackedMember> candidates;
  for (uint8_t method : OFFERED_METHODS) {
    if (options.forcedMethod != 0 && method != options.forcedMethod) continue;
    std::optional<Bytes> packed = encoderFor(method)(data);
    progress(shown, "  method " + std::to_string(method) + ": " +
                        (packed ? std::to_string(packed->size()) + " bytes" : std::string("not in this build")));
    if (!packed || packed->size() > 0xFFFFFFFFu) continue;
    PackedMember member;
    member.record.method = method;
    member.packed = std::move(*packed);
    candidates.push_back(std::move(member));
  }
  if (candidates.empty()) {
    failTool("method " + std::to_string(options.forcedMethod) + " cannot pack " + input.hostPath +
             " in this build; nothing written");
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const PackedMember& a, const PackedMember& b) {
    return a.packed.size() + headerSize(a.record.method) < b.packed.size() + headerSize(b.record.method);
  });
  for (PackedMember& member : candidates) {
    member.record.name = input.dosName;
    member.record.packedSize = static_cast<uint32_t>(member.packed.size());
    member.record.unpackedSize = static_cast<uint32_t>(data.size());
    dosDateTime(input.modified, member.record.date, member.record.time);
    member.record.crc = crc16(data);
    scramble(member.packed, folded);
    progress(shown, "testing " + input.dosName + " packed by method " + std::to_string(member.record.method));
    std::string verdict = stubVerdictFor(member, options.password.value_or(""));
    if (verdict.empty()) return std::move(member);
    std::string problem = "method " + std::to_string(member.record.method) + " on " + input.hostPath +
                          " fails the stub's test (" + verdict + ")";
    if (options.forcedMethod != 0) failTool(problem + "; nothing written");
    warnTool(problem + "; trying the next method");
  }
  failTool("no method packs " + input.hostPath + " so that the stub decodes it; nothing written");
}

// The whole written file as the stub tests it: every member announced and
// "okay", exit code 0; and walked as the stub extracts it: exactly the
// written members, none found inside another's packed data.
bool testWrittenFile(const std::string& writtenPath, const std::vector<PackedMember>& members,
                     const std::string& password, std::string& error) {
  std::optional<Bytes> written = readWholeFile(writtenPath, error);
  if (!written) return false;
  StubTest test = runStubTest(*written, password);
  std::string expected;
  for (const PackedMember& member : members) {
    expected += announceLineOf(member.record) + " - okay";
  }
  if (test.exitCode != 0 || test.transcript != expected) {
    error = "the written file fails the stub's test (exit code " + std::to_string(test.exitCode) + ": " +
            verdictText(test.transcript) + "); nothing written";
    return false;
  }
  ArchiveWalk walk = walkAsTheStub(*written, inspectStub(*written).archiveOffset, password, false);
  std::string problem = plainWalkProblem(walk, members.size());
  if (problem.empty()) return true;
  error = "the written file is not walked as it was written (" + problem + "); nothing written";
  return false;
}

int parseMethod(const char* text) {
  char* end = nullptr;
  long method = std::strtol(text, &end, 10);
  if (*text == 0 || *end != 0 || method < 1 || method > 9 || encoderFor(static_cast<uint8_t>(method)) == nullptr) {
    failUsage(std::string("unknown method '") + text + "' (choose 1, 2, 3, 4, 5, 6, 8 or 9)");
  }
  return static_cast<int>(method);
}

PackOptions parseOptions(int argc, char** argv) {
  PackOptions options;
  static const struct option LONG_OPTIONS[] = {{"method", required_argument, nullptr, 'm'},
                                               {"password", required_argument, nullptr, 'g'},
                                               {"ask-password", no_argument, nullptr, 'G'},
                                               {"exclude", required_argument, nullptr, 'x'},
                                               {"name", required_argument, nullptr, 'n'},
                                               {"quiet", no_argument, nullptr, 'q'},
                                               {"help", no_argument, nullptr, 'h'},
                                               {"version", no_argument, nullptr, 'V'},
                                               {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, ":m:g:Gx:n:qhV", LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case 'm': options.forcedMethod = parseMethod(optarg); break;
      case 'g': options.password = optarg; break;
      case 'G': options.askPassword = true; break;
      case 'x': options.excludes.push_back(optarg); break;
      case 'n': options.selfName = optarg; break;
      case 'q': options.quiet = true; break;
      case 'h': printHelp(); std::exit(0);
      case 'V': printVersion(); std::exit(0);
      default: failOption(option, optopt, argv[optind - 1]);
    }
  }
  if (options.password && options.askPassword) failUsage("-g and -G exclude each other");
  if (argc - optind < 2) failUsage(argc - optind == 0 ? "no OUTPUT given" : "no FILE or DIR given");
  return options;
}

void settlePassword(PackOptions& options) {
  std::string error;
  if (options.askPassword) {
    options.password = askPassword(error);
    if (!options.password) failTool(error);
  }
  if (!options.password) return;
  if (!passwordFitsCommandLine(*options.password, error)) failTool(error + "; nothing written");
  if (options.password->size() > MAX_PASSWORD_CHARACTERS) {
    warnTool("only the first " + std::to_string(MAX_PASSWORD_CHARACTERS) +
             " characters of the password count, in the stub as here: '" +
             options.password->substr(0, MAX_PASSWORD_CHARACTERS) + "'");
  }
}

std::string selfNameFor(const PackOptions& options, const std::string& output) {
  std::string name = options.selfName.value_or(baseNameOf(output));
  std::string reason;
  if (!dosNameFor(name, reason)) {
    warnTool("the self-name '" + name + "' " + reason + "; on DOS 2.x the stub opens itself by this name");
  }
  return name;
}

void printReport(const std::vector<PackedMember>& members, const std::string& output, size_t fileSize,
                 size_t archiveSize) {
  uint64_t original = 0;
  for (const PackedMember& member : members) {
    original += member.record.unpackedSize;
    // The ratio as meldix-list gives it: the packed size in per cent of the original.
    std::printf("%-12s  method %u (%s)  %10u -> %10u bytes, ratio ", member.record.name.c_str(), member.record.method,
                methodName(member.record.method), member.record.unpackedSize, member.record.packedSize);
    if (member.record.unpackedSize != 0)
      std::printf("%.1f%%\n", 100.0 * member.record.packedSize / member.record.unpackedSize);
    else
      std::printf("-\n");
  }
  std::printf("%s: %zu bytes: stub %zu bytes, archive %zu bytes, for %llu bytes in %zu %s; tested, every member okay\n",
              output.c_str(), fileSize, STUB_FILE_SIZE, archiveSize, static_cast<unsigned long long>(original),
              members.size(), members.size() == 1 ? "file" : "files");
}

}  // namespace

int main(int argc, char** argv) {
  setToolName("meldix-pack");
  PackOptions options = parseOptions(argc, argv);
  requireDosStub();
  std::string output = argv[optind];
  std::vector<std::string> arguments(argv + optind + 1, argv + argc);
  InputSelection selection = selectInputs(arguments, options.excludes, output);
  for (const std::string& note : selection.notes) warnTool(note);
  if (!selection.errors.empty()) {
    for (const std::string& error : selection.errors) warnTool(error);
    failTool(std::to_string(selection.errors.size()) + (selection.errors.size() == 1 ? " problem" : " problems") +
             " with the inputs; nothing written");
  }
  if (selection.inputs.empty()) failTool("no files to pack; nothing written");
  std::string selfName = selfNameFor(options, output);
  settlePassword(options);
  Bytes folded = options.password ? foldPassword(*options.password) : Bytes{};

  std::vector<PackedMember> members;
  Bytes archive;
  uint64_t total = 0;
  for (const PackInput& input : selection.inputs) {
    std::string error;
    std::optional<Bytes> data = readWholeFile(input.hostPath, error);
    if (!data) failTool(error + "; nothing written");
    if (data->size() != input.size) failTool(input.hostPath + " changed while it was read; nothing written");
    members.push_back(packFile(input, *data, options, folded));
    appendMemberHeader(archive, members.back().record);
    archive.insert(archive.end(), members.back().packed.begin(), members.back().packed.end());
    total += data->size();
  }
  appendEndMarker(archive);
  std::string error;
  std::optional<Bytes> file = makeSelfExtractingFile(selfName, archive, error);
  if (!file) failTool(error + "; nothing written");
  progress(!options.quiet && total >= PROGRESS_THRESHOLD, "testing " + output);
  const std::string password = options.password.value_or("");
  auto test = [&](const std::string& writtenPath, std::string& testError) {
    return testWrittenFile(writtenPath, members, password, testError);
  };
  if (!writeFileAtomically(output, *file, error, test)) failTool(error);
  if (!options.quiet) printReport(members, output, file->size(), archive.size());
  return 0;
}
