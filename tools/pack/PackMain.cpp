// meldix-pack: makes a self-extracting file from host files and directories,
// tests every member and then the written file with the real core before it
// reports success, and never leaves a half-made or untested OUTPUT behind.
#include <getopt.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/Encoders.h"
#include "tools/common/NameList.h"
#include "tools/common/SfxInspect.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/StubTest.h"
#include "tools/common/ToolSupport.h"
#include "tools/pack/PackInputs.h"
#include "tools/pack/PackMember.h"
#include "tools/pack/TerminalPassword.h"

namespace {

// Inputs from this size on get progress lines on standard error.
constexpr uint64_t PROGRESS_THRESHOLD = 1 << 20;
// Bounds both the -j argument and the default, so a host with more processors still starts at a
// number -j would accept.
constexpr long MAX_JOBS = 1024;
unsigned onlineProcessors() { return std::min(onlineProcessorCount(), static_cast<unsigned>(MAX_JOBS)); }

// The optional fields tell "not given" from "given but empty": an empty -P is refused in
// settlePassword instead of packing without a password. A forcedMethod of 0 leaves the choice to
// the packer, and parseMethod cannot return it.
struct PackOptions {
  StubCpu cpu = DEFAULT_STUB_CPU;
  int forcedMethod = 0;
  std::optional<std::string> password;
  bool askPassword = false;
  std::vector<std::string> excludes;
  std::optional<std::string> selfName;
  bool quiet = false;
  bool dosNames = false;
  bool flat = false;                    // only the files directly in each DIR, no folders
  std::optional<std::string> nameList;  // the member that lists the short names
  unsigned jobs = onlineProcessors();   // methods tried at once
  std::optional<time_t> latestDate;     // --date or SOURCE_DATE_EPOCH: no member is dated later
};

// The record packMember gave back. testWrittenFile compares it with what the stub found, and
// printReport takes its sizes from it.
struct PackedMember {
  MemberRecord record;
};

// The text is printf's format itself, so a percent sign added to it must be written twice.
void printHelp() {
  std::printf(
      "Usage: meldix-pack [OPTION]... OUTPUT FILE|DIR|@LIST...\n"
      "Makes the self-extracting file OUTPUT from the FILEs and from each DIR's\n"
      "whole tree: its files, then its subfolders, each in name order, empty\n"
      "folders kept. Each file and folder is named by its name upper-cased, which\n"
      "must be a DOS 8.3 name and no DOS device (or -8 gives it a short name),\n"
      "and a file's whole path, folders and name, must keep within DOS's 64\n"
      "characters. The FILEs and each DIR's contents go to the top. Every member is\n"
      "packed with the method that makes it smallest among those that pass a test\n"
      "with the real stub: the written file is tested as a whole before it takes\n"
      "OUTPUT's place. @LIST stands for the paths in the file LIST, one a line.\n"
      "\n"
      "      --cpu=8086           the stub that runs on every PC, from the 8088 on\n"
      "                           (the default)\n"
      "      --cpu=386            the smaller, faster stub for an 80386 or later; on\n"
      "                           an earlier processor it says so and exits with 1\n"
      "  -m, --method METHOD      pack every file with METHOD: 1 or 2 stored, 3 packed,\n"
      "                           4 squeezed, 5 or 6 crunched (fixed), 8 crunched,\n"
      "                           9 squashed\n"
      "  -P, --password PASSWORD  scramble the members' data with PASSWORD; it is folded\n"
      "                           as the stub folds the /G password (a to z and { | } ~\n"
      "                           lose 20h), and only its first 32 characters count,\n"
      "                           in the stub as here (-g is the old spelling)\n"
      "  -G, --ask-password       read the password from the terminal without echo\n"
      "  -x, --exclude PATTERN    leave out files and folders whose name matches the\n"
      "                           shell PATTERN (without regard to case), or with a\n"
      "                           '/' in it, whose path below the DIR does; may be\n"
      "                           given more than once\n"
      "      --date=WHEN          date no member later than WHEN: @SECONDS since 1970,\n"
      "                           or YYYY-MM-DD[THH:MM[:SS]] in local time; without it\n"
      "                           SOURCE_DATE_EPOCH (seconds) clamps the dates\n"
      "      --flat               pack only the files directly in each DIR, no folders\n"
      "  -8, --dos-names          give every file or folder whose name is no DOS name,\n"
      "                           or is taken by another in its folder, a unique\n"
      "                           short name: the first six usable characters, ~1\n"
      "                           (or ~2, ...), the first three of the extension, in\n"
      "                           upper case\n"
      "  -L, --name-list NAME     with -8: also add the text member NAME that lists\n"
      "                           each short name (with its folders) beside the name\n"
      "                           it stands for\n"
      "  -n, --name NAME          the name the stub opens itself by on DOS 2.x\n"
      "                           (default: OUTPUT's file name)\n"
      "  -j, --jobs=N             try up to N methods at once, each on a thread of its\n"
      "                           own (default: the processors online); the file is\n"
      "                           the same for every N, and -j 1 tries them in turn\n"
      "  -q, --quiet              no report on standard output, no progress lines\n"
      "  -h, --help               show this help and exit\n"
      "  -V, --version            show the version and exit\n"
      "\n"
      "The password scrambles the data, it does not encrypt it: it keeps the\n"
      "members from being read by accident, not from anyone who wants to read them.\n"
      "\n"
      "Member dates and times are the files' modification times in local time (none\n"
      "later than --date or SOURCE_DATE_EPOCH), and nothing comes from the clock, so\n"
      "the same files give the same bytes.\n"
      "Exit status: 0 on success, 1 when nothing was written, 2 for a usage error.\n");
}

// Uses the same channel as the warnings, which keeps standard output for the report.
void progress(bool shown, const std::string& message) {
  if (shown) warnTool(message);
}

// The whole written file as the stub tests it: every member as written, its
// CRC matching and nothing but "okay" said behind it, then the end marker,
// exit code 0. (Each member was walked as the stub extracts it when
// it was written: where the stub looks for the next header after a member
// depends on that member's bytes alone, so no member hides inside another.)
bool testWrittenFile(const std::string& writtenPath, const std::vector<PackedMember>& members,
                     const std::string& password, uint64_t size, std::string& error) {
  EntryStatus status;
  std::string ignored;
  FileHandle descriptor = openInputFile(writtenPath, false, status, ignored);
  if (descriptor == NO_FILE) {
    error = "cannot read back " + writtenPath + "; nothing written";
    return false;
  }
  bool readable = true;
  MemoryDosServedFile written;
  written.size = static_cast<uint32_t>(size);
  // Serves the file piece by piece as the stub asks for it, so a large output need not fit in
  // memory.
  written.read = [&](uint32_t offset, uint8_t* into, uint16_t count) {
    // The read stands left of the &&, so it is still made after an earlier one failed, while
    // readable stays false from the first failure on.
    readable = readFullyAt(descriptor, offset, into, count) == 0 && readable;
  };
  StubTest test = runStubTest(written, password);
  // The read callback uses the descriptor, so it may be closed only once the run is over.
  closeFile(descriptor);
  // Comes before the verdict: after a failed read the stub worked on wrong bytes, and its
  // complaints would say nothing about the members.
  if (!readable) {
    error = "cannot read back " + writtenPath + "; nothing written";
    return false;
  }
  // Equal counts catch a missing or an extra member, and they also keep test.members[i] within
  // range in the loop.
  bool everyMemberPasses = test.endMarker && test.members.size() == members.size();
  for (size_t i = 0; everyMemberPasses && i < members.size(); ++i) {
    const StubTestMember& tested = test.members[i];
    const MemberRecord& record = members[i].record;
    // Method and name are compared as well as the CRC, so members in another order than they were
    // packed in do not pass.
    everyMemberPasses = tested.verdict == MemberVerdict::CRC_MATCHES && !tested.saidMore &&
                        tested.header.method == record.method &&
                        std::equal(record.name, record.name + NAME_FIELD_SIZE, tested.header.name);
  }
  if (test.exitCode == 0 && everyMemberPasses) return true;
  // The ending "; nothing written" is relied on: makeFile in main cuts it off when it packs a
  // second time.
  error = "the written file fails the stub's test (exit code " + std::to_string(test.exitCode) + ": " +
          verdictText(test.transcript) + "); nothing written";
  return false;
}

// An empty text, trailing characters and numbers out of range all end in the usage error. strtol
// gives the largest long on overflow, which the upper bound refuses.
unsigned parseJobs(const char* text) {
  char* end = nullptr;
  long jobs = std::strtol(text, &end, 10);
  if (*text == 0 || *end != 0 || jobs < 1 || jobs > MAX_JOBS)
    failUsage(std::string("the number of jobs '") + text + "' must be from 1 to " + std::to_string(MAX_JOBS));
  return static_cast<unsigned>(jobs);
}

int parseMethod(const char* text) {
  char* end = nullptr;
  long method = std::strtol(text, &end, 10);
  // The range is tested before the cast to eight bits, which would turn 257 into method 1. A
  // number in range without an encoder is refused by the last test.
  if (*text == 0 || *end != 0 || method < 1 || method > 9 || encoderFor(static_cast<uint8_t>(method)) == nullptr) {
    failUsage(std::string("unknown method '") + text + "' (choose 1, 2, 3, 4, 5, 6, 8 or 9)");
  }
  return static_cast<int>(method);
}

// A date as --date takes it: @SECONDS since 1970 (UTC), or a local
// YYYY-MM-DD with an optional THH:MM[:SS] or " HH:MM[:SS]".
time_t parseDate(const char* text, const char* what) {
  if (text[0] == '@') {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older value would
    // make a good number look bad.
    errno = 0;
    long long seconds = std::strtoll(text + 1, &end, 10);
    // "@" alone, trailing characters and negative numbers fall through to the usage error at the
    // end.
    if (text[1] != 0 && *end == 0 && errno == 0 && seconds >= 0) return static_cast<time_t>(seconds);
  } else {
    // The shorter forms come first, so this relies on parseLocalTime refusing text left over
    // behind a form; otherwise the time behind a date would be lost.
    for (const char* form :
         {"%Y-%m-%d", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S"}) {
      struct tm local = {};
      if (!parseLocalTime(text, form, local)) continue;
      // Leaves it to mktime to find out whether daylight saving time holds on that date; zero
      // would shift summer times by an hour.
      local.tm_isdst = -1;
      time_t seconds = mktime(&local);
      // mktime reports failure as -1, so the one second before 1970 that has this value is refused
      // with it.
      if (seconds != static_cast<time_t>(-1)) return seconds;
    }
  }
  failUsage(std::string(what) + " '" + text + "' is no date (@SECONDS, or YYYY-MM-DD with THH:MM[:SS])");
}

// The inputs with each @LIST replaced by the paths in the file LIST, one a
// line (LF or CR LF; empty lines passed over).
std::vector<std::string> expandInputLists(const std::vector<std::string>& arguments) {
  std::vector<std::string> inputs;
  for (const std::string& argument : arguments) {
    // A lone "@" is taken as a path. A file whose name begins with '@' can be given as "./@name".
    if (argument.size() < 2 || argument[0] != '@') {
      inputs.push_back(argument);
      continue;
    }
    std::string error;
    std::optional<std::vector<std::string>> lines = readLineList(argument.substr(1), error);
    if (!lines) failUsage(error);
    // Lines are not expanded again: one that begins with '@' is a path, so lists cannot nest or
    // loop.
    inputs.insert(inputs.end(), lines->begin(), lines->end());
  }
  return inputs;
}

// A repeated option replaces its earlier value, except -x, whose patterns add up. Rules between
// options are checked after the loop, so their order on the command line does not matter.
PackOptions parseOptions(int argc, char** argv) {
  PackOptions options;
  // Lies above any character code, so it cannot collide with a short option.
  enum LongOnly { FLAT = 0x100 };
  // 'c' and 'D' are missing from the short option string below, so --cpu and --date have no short
  // form and -c is an unknown option.
  static const struct option LONG_OPTIONS[] = {{"cpu", required_argument, nullptr, 'c'},
                                               {"method", required_argument, nullptr, 'm'},
                                               {"password", required_argument, nullptr, 'g'},
                                               {"ask-password", no_argument, nullptr, 'G'},
                                               {"exclude", required_argument, nullptr, 'x'},
                                               {"name", required_argument, nullptr, 'n'},
                                               {"dos-names", no_argument, nullptr, '8'},
                                               {"name-list", required_argument, nullptr, 'L'},
                                               {"quiet", no_argument, nullptr, 'q'},
                                               {"help", no_argument, nullptr, 'h'},
                                               {"jobs", required_argument, nullptr, 'j'},
                                               {"version", no_argument, nullptr, 'V'},
                                               {"date", required_argument, nullptr, 'D'},
                                               {"flat", no_argument, nullptr, FLAT},
                                               {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages, as failOption writes them. The ':' that begins the option
  // string makes a missing argument come back as ':' instead of '?'.
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, ":m:g:P:Gx:n:8L:j:qhV", LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case 'c': options.cpu = parseCpuOption(optarg); break;
      case 'm': options.forcedMethod = parseMethod(optarg); break;
      case 'g':  // the old spelling of -P
      case 'P': options.password = optarg; break;
      case 'G': options.askPassword = true; break;
      case 'x': options.excludes.push_back(optarg); break;
      case 'n': options.selfName = optarg; break;
      case '8': options.dosNames = true; break;
      case FLAT: options.flat = true; break;
      case 'L': options.nameList = optarg; break;
      case 'j': options.jobs = parseJobs(optarg); break;
      case 'q': options.quiet = true; break;
      case 'D': options.latestDate = parseDate(optarg, "--date"); break;
      // Exits at once: mistakes in options before it have already been reported, those behind it
      // are not looked at.
      case 'h': printHelp(); std::exit(0);
      case 'V': printVersion(); std::exit(0);
      default: failOption(option, optopt, argv[optind - 1]);
    }
  }
  if (options.password && options.askPassword) failUsage("-P and -G exclude each other");
  // The reproducible-builds rule: SOURCE_DATE_EPOCH clamps every date, and
  // --date, given on the command line, wins over it.
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  // An empty variable counts as unset. The '@' put in front admits seconds alone, so a calendar
  // date in the variable is a usage error.
  if (!options.latestDate && epoch != nullptr && *epoch != 0)
    options.latestDate = parseDate((std::string("@") + epoch).c_str(), "SOURCE_DATE_EPOCH");
  if (options.nameList && !options.dosNames) failUsage("-L lists the short names that -8 makes; give -8 too");
  std::string reason;
  // dosNameFor gives the upper-cased name or nothing, and both differ from a wrong one:
  // "names.txt" is refused because NAMES.TXT comes back.
  if (options.nameList && dosNameFor(*options.nameList, reason) != *options.nameList)
    failUsage("the name list's name '" + *options.nameList + "' must be a DOS name in upper case");
  // What remains must be OUTPUT and at least one input; main relies on argv[optind] being there.
  if (argc - optind < 2) failUsage(argc - optind == 0 ? "no OUTPUT given" : "no FILE or DIR given");
  return options;
}

// Afterwards options.password is either unset or can be typed at a DOS prompt. A terminal password
// goes through the same checks as one given with -P.
void settlePassword(PackOptions& options) {
  std::string error;
  if (options.askPassword) {
    options.password = askPassword(error);
    if (!options.password) failTool(error);
  }
  if (!options.password) return;
  // Checks the whole password, even the characters behind the 32nd that do not count.
  if (!passwordFitsCommandLine(*options.password, error)) failTool(error + "; nothing written");
  if (options.password->size() > MAX_PASSWORD_CHARACTERS) {
    warnTool("only the first " + std::to_string(MAX_PASSWORD_CHARACTERS) +
             " characters of the password count, in the stub as here: '" +
             options.password->substr(0, MAX_PASSWORD_CHARACTERS) + "'");
  }
}

// DOS names compare with ASCII letters in either case.
bool sameDosName(const std::string& left, const std::string& right) {
  auto upper = [](unsigned char character) {
    return character >= 'a' && character <= 'z' ? character - 0x20 : character;
  };
  // The sizes must be compared first: std::equal takes no end for the right-hand side and would
  // read past a shorter one.
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [&](char a, char b) {
           return upper(static_cast<unsigned char>(a)) == upper(static_cast<unsigned char>(b));
         });
}

// An unfit name gives a warning and is still returned, because it matters just on DOS 2.x. An
// output of "out/setup.exe" gives "setup.exe".
std::string selfNameFor(const PackOptions& options, const std::string& output) {
  std::string name = options.selfName.value_or(baseNameOf(output));
  std::string reason;
  if (!dosNameFor(name, reason)) {
    warnTool("the self-name '" + name + "' " + reason + "; on DOS 2.x the stub opens itself by this name");
  }
  return name;
}

// members and paths must run in parallel; main's makeFile adds to both for each member.
void printReport(const std::vector<PackedMember>& members, const std::vector<std::string>& paths,
                 const std::string& output, const EmbeddedStub& stub, size_t fileSize) {
  // 64 bits wide, as the sum of several members can exceed what one member's size field holds.
  uint64_t original = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const PackedMember& member = members[i];
    original += member.record.unpackedSize;
    // The ratio as meldix-list gives it: the packed size in per cent of the original.
    std::printf("%-12s  method %u (%s)  %10u -> %10u bytes, ratio ", paths[i].c_str(), member.record.method,
                methodName(member.record.method), member.record.unpackedSize, member.record.packedSize);
    // An empty file has no ratio, and the test avoids dividing by zero. 1000 bytes packed to 400
    // print as 40.0%.
    if (member.record.unpackedSize != 0)
      std::printf("%.1f%%\n", 100.0 * member.record.packedSize / member.record.unpackedSize);
    else
      std::printf("-\n");
  }
  std::printf(
      "%s: %zu bytes: %s stub %zu bytes, archive %zu bytes, for %llu bytes in %zu %s; tested, every member okay\n",
      shownText(output).c_str(), fileSize, stubCpuName(stub.cpu), stub.fileSize, fileSize - stub.fileSize,
      static_cast<unsigned long long>(original), members.size(), members.size() == 1 ? "file" : "files");
}

struct ShortName {
  std::string dosPath;
  std::string hostPath;
  std::string hostName;
  bool renamed = false;  // -8 made the name; otherwise the host name differs from it in case alone
};

// Every file and folder whose host name its DOS name does not give back: the
// ones -8 gave a short name and those whose case alone differs, in packing
// order (a folder before the files in it).
std::vector<ShortName> shortNames(const InputSelection& selection) {
  std::vector<ShortName> names;
  auto add = [&](const std::string& dosPath, const std::string& dosName, const std::string& hostPath,
                 const std::string& hostName, bool renamed) {
    // A host name "readme.txt" differs from README.TXT, so it is listed with renamed false.
    if (renamed || hostName != dosName) names.push_back({dosPath, hostPath, hostName, renamed});
  };
  size_t folder = 0;
  for (size_t input = 0; input <= selection.inputs.size(); ++input) {
    for (; folder < selection.folders.size() && selection.folders[folder].before == input; ++folder) {
      const PackFolder& entry = selection.folders[folder];
      // The host name covers one folder, so just the last part of the DOS path is compared with
      // it: for "A\\B" that is "B".
      size_t separator = entry.dosPath.rfind('\\');
      std::string ownName = separator == std::string::npos ? entry.dosPath : entry.dosPath.substr(separator + 1);
      add(entry.dosPath, ownName, entry.hostPath, entry.hostName, entry.renamed);
    }
    if (input == selection.inputs.size()) break;
    const PackInput& entry = selection.inputs[input];
    add(dosPathOf(entry.folder, entry.dosName), entry.dosName, entry.hostPath, entry.hostName, entry.renamed);
  }
  return names;
}

// The names -8 gave, on standard output.
void printShortNames(const std::vector<ShortName>& names) {
  // Names that differ in case alone are left out here, although the name list holds them.
  for (const ShortName& name : names)
    if (name.renamed)
      std::printf("%-12s  is the short name of %s\n", name.dosPath.c_str(), shownText(name.hostPath).c_str());
}

// The name list member (tools/common/NameList.h), as DOS types it.
Bytes nameListText(const std::vector<ShortName>& names) {
  std::string text;
  // A name whose case alone differs is listed too, so that its case comes back.
  for (const ShortName& name : names) text += nameListLine(name.dosPath, name.hostName);
  // Keeps the member from being empty, so that a reader sees that there was nothing to list.
  if (text.empty()) text = "No file needed a short name.\r\n";
  return Bytes(text.begin(), text.end());
}

// For errors that do not yet end in these words. Those from testWrittenFile do, so they go to
// failTool directly.
[[noreturn]] void failWriting(const std::string& error) { failTool(error + "; nothing written"); }

}  // namespace

// The checks that need just names and options come first, so a refused run ends before it asks for
// a password or creates a file. Then the file is made, tested and put in place, and the report
// follows.
int main(int argc, char** argv) {
  openStandardDescriptors();
  useUtf8Text(argc, argv);
  setToolName("meldix-pack");
  PackOptions options = parseOptions(argc, argv);
  const EmbeddedStub& chosenStub = requireDosStub(options.cpu);
  std::string output = argv[optind];
  std::vector<std::string> arguments = expandInputLists(std::vector<std::string>(argv + optind + 1, argv + argc));
  InputSelection selection = selectInputs(arguments, options.excludes, output, options.dosNames, options.flat);
  for (const std::string& note : selection.notes) warnTool(note);
  if (!selection.errors.empty()) {
    // Lists the problems one by one before the run ends, so that they can be mended together.
    for (const std::string& error : selection.errors) warnTool(error);
    if (selection.namesRefused) warnTool("-8 (--dos-names) gives such files unique DOS 8.3 names");
    failTool(std::to_string(selection.errors.size()) + (selection.errors.size() == 1 ? " problem" : " problems") +
             " with the inputs; nothing written");
  }
  // Empty folders alone are not enough for an output; at least one file must remain.
  if (selection.inputs.empty()) failTool("no files to pack; nothing written");
  // Becomes the date of the name list, so that it depends on the inputs and not on the clock.
  time_t newest = 0;
  for (const PackInput& input : selection.inputs) {
    // Only top files can clash, as the list goes to the top. An exact comparison is enough, since
    // parseOptions insisted on upper case and member names are upper case too.
    if (options.nameList && input.folder.empty() && input.dosName == *options.nameList)
      failTool("the name list " + *options.nameList + " would take the name of " + input.hostPath +
               "; nothing written");
    newest = std::max(newest, input.modified);
  }
  std::string selfName = selfNameFor(options, output);
  // Extracted into the folder the stub runs from, such a member would write
  // over the stub's own file, so the stub refuses it.
  for (const PackInput& input : selection.inputs) {
    // Compares the name without its folder, so a file of that name in a subfolder is refused as
    // well.
    if (sameDosName(input.dosName, selfName))
      failTool(
          "'" + input.hostPath + "' " + input.dosName +
          ": its name is the file's self-name, and the stub refuses to extract it over its own file; nothing written");
  }
  if (options.nameList && sameDosName(*options.nameList, selfName))
    failTool("the name list " + *options.nameList + " would take the file's self-name; nothing written");
  // The name list goes to the top, behind everything else.
  std::vector<PackStep> steps = packingSteps(selection);
  // One past the last input, an index no real file has; makeFile knows the list's step by it.
  const size_t nameListStep = selection.inputs.size();
  if (options.nameList) {
    std::string last;
    for (const PackStep& step : steps)
      if (step.isFolder) last = step.folder;
    // If the last record led into a folder, a record with an empty path leads back to the top;
    // without it the list would land in that folder.
    if (!last.empty()) steps.push_back(PackStep{true, "", 0});
    steps.push_back(PackStep{false, "", nameListStep});
  }
  // Runs after the list's steps are added, so that the record leading back to the top is counted
  // too.
  if (std::optional<std::string> folder = overlongRecordRun(steps))
    failTool("the empty folders from " + *folder +
             " on are too many in a row: a stub short of memory would take their records for a broken archive; nothing "
             "written");
  settlePassword(options);
  // Packing takes the folded password, the test runs take it as typed, because the stub folds it
  // itself.
  Bytes folded = options.password ? foldPassword(*options.password) : Bytes{};
  const std::string password = options.password.value_or("");

  std::string error;
  std::optional<Bytes> stub = stubNamed(chosenStub, selfName, error);
  if (!stub) failWriting(error);
  // Each member is tested once, in the written file's test. Only should
  // that test fail is the file made again with each member tested alone as
  // it is packed, so that a method whose result fails gives way to the next.
  std::vector<PackedMember> members;
  std::vector<std::string> memberPaths;  // as the report shows them
  const std::vector<ShortName> renamed = shortNames(selection);
  uint64_t fileSize = 0;
  // Returns true once the output is in place, and false only when the first round's file failed
  // its test and a second round may help. Any other failure ends the program in here.
  auto makeFile = [&](bool testEachMember) {
    AtomicFile file;
    if (!file.create(output, error)) failWriting(error);
    writeOutput(file, 0, stub->data(), stub->size());
    // A second round starts over, so the first round's records and paths must go, or the counts
    // would not match the new file.
    members.clear();
    memberPaths.clear();
    uint64_t total = 0;
    std::optional<std::string> touched;  // a file that was written to while it was packed
    auto pack = [&](PackSource& source, const std::string& hostPath, const std::string& name, time_t modified) {
      // The limit pulls later dates back and leaves earlier ones as they are.
      if (options.latestDate) modified = std::min(modified, *options.latestDate);
      // Filled by position, so the values must stay in the order of MemberRequest's fields.
      MemberRequest request{
          &chosenStub,          hostPath, name,          modified,
          options.forcedMethod, &folded,  &password,     !options.quiet && source.size() >= PROGRESS_THRESHOLD,
          options.jobs,         output,   testEachMember};
      members.push_back({packMember(source, request, file)});
      total += source.size();
      // Keeps the first such file. It is looked at only if the test fails, where it explains the
      // failure.
      if (!touched && source.touched()) touched = hostPath;
      const MemberRecord& packed = members.back().record;
      // Warns in the first round alone, so that a second one does not repeat it, and just when the
      // forced method was really used: 10 bytes that became 12, say.
      if (!options.quiet && !testEachMember && options.forcedMethod != 0 && packed.method == options.forcedMethod &&
          packed.packedSize > packed.unpackedSize)
        warnTool(name + ": method " + std::to_string(options.forcedMethod) + " makes it larger than stored (" +
                 std::to_string(packed.packedSize) + " bytes for " + std::to_string(packed.unpackedSize) + ")");
    };
    for (const PackStep& step : steps) {
      if (step.isFolder) {
        Bytes record;
        appendFolderRecord(record, step.folder);
        writeOutput(file, file.size(), record.data(), record.size());
      } else if (step.input == nameListStep) {
        MemorySource list(nameListText(renamed));
        pack(list, "the name list", *options.nameList, newest);
        memberPaths.push_back(*options.nameList);
      } else {
        const PackInput& input = selection.inputs[step.input];
        // Takes the size seen when the inputs were selected, and inDirectory so that a file found
        // in a directory is opened without following a link.
        FileSource source(input.hostPath, input.size, input.inDirectory);
        if (!source.open(error)) failWriting(error);
        pack(source, input.hostPath, input.dosName, input.modified);
        memberPaths.push_back(dosPathOf(input.folder, input.dosName));
      }
    }
    Bytes endMarker;
    appendEndMarker(endMarker);
    writeOutput(file, file.size(), endMarker.data(), endMarker.size());
    // Read after the end marker is written, since the test serves exactly this many bytes to the
    // stub.
    fileSize = file.size();
    progress(!options.quiet && total >= PROGRESS_THRESHOLD, "testing " + output);
    // Tells a file that failed its test from one that commit could not put in place: packing again
    // can help only with the first.
    bool failedTest = false;
    auto test = [&](const std::string& writtenPath, std::string& testError) {
      failedTest = !testWrittenFile(writtenPath, members, password, fileSize, testError);
      return !failedTest;
    };
    if (file.commit(test, error)) return true;
    // A second round's failure is final, as its members were already tested one by one.
    if (!failedTest || testEachMember) failTool(error);
    // With a source that changed under the packer, the failure is blamed on that file and no
    // second round is tried.
    if (touched) failWriting(*touched + " changed while it was packed");
    // Cuts the ending off, because the run is not over yet. Should the ending be missing, rfind
    // gives npos and the text stays whole.
    warnTool(error.substr(0, error.rfind("; nothing written")) + "; packing again with each member tested alone");
    return false;
  };
  // The second call's result need not be looked at: with testEachMember set it either returns true
  // or ends the program.
  if (!makeFile(false)) makeFile(true);
  // Reports only now, so that standard output never speaks of a file that did not take its place.
  if (!options.quiet) {
    printShortNames(renamed);
    printReport(members, memberPaths, output, chosenStub, fileSize);
  }
  return 0;
}
