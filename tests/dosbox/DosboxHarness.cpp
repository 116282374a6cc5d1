#include "tests/dosbox/DosboxHarness.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "output/Crc16.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tests/support/Wine.h"

namespace fs = std::filesystem;

const std::string OUT_FOLDER = "{OUT}";

namespace {

// Generous: a run takes a fraction of a second, DOSBox's start about one. A
// run that hangs (waiting for the keyboard) ends the session at the limit.
constexpr int SESSION_SECONDS = 30;
constexpr int MOST_SECONDS = 240;

// The session writes this file last, so that a runner knows the batch ended.
const std::string DONE_MARKER = "DONE.TXT";

const std::string DOSBOX_X_RUNNER = std::string(MELDIX_SOURCE_DIR) + "/tests/dosbox/run-dosbox-x.js";
const std::string DOSBOX_X_PACKAGE = std::string(MELDIX_SOURCE_DIR) + "/tests/dosbox/node_modules/emulators";

std::string upperCase(std::string text) {
  for (char& character : text) {
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 0x20);
  }
  return text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string commandTail(const DosCase& dosCase, const std::string& outFolder) {
  std::string tail;
  for (std::string word : dosCase.words) {
    replaceAll(word, OUT_FOLDER, outFolder);
    tail += (tail.empty() ? "" : " ") + word;
  }
  return tail;
}

// The program's name as a path below the case's folder on the host.
std::string hostProgramName(const DosCase& dosCase) {
  std::string name = dosCase.programName;
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Lays the case's program, files and folders out in folder.
void prepareFolder(const DosCase& dosCase, const fs::path& folder) {
  fs::create_directories((folder / hostProgramName(dosCase)).parent_path());
  writeFile((folder / hostProgramName(dosCase)).string(), textOf(dosCase.program));
  for (const std::string& name : dosCase.folders) fs::create_directories(folder / name);
  for (const auto& [name, bytes] : dosCase.files) {
    fs::create_directories((folder / name).parent_path());
    writeFile((folder / name).string(), textOf(bytes));
  }
}

// Every file below folder but the program and its launcher, by relative
// path as the folder holds it: DOS makes every name upper-case, and so must
// the host build. An empty folder is there too, its path ending in '/'.
std::map<std::string, Bytes> filesIn(const fs::path& folder, const DosCase& dosCase) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(folder)) return files;  // a session that failed before it wrote anything back
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory() && !entry.is_symlink() && fs::is_empty(entry.path())) files[name + "/"] = {};
    if (!entry.is_regular_file()) continue;
    if (upperCase(name) == upperCase(hostProgramName(dosCase))) continue;
    if (!dosCase.launcher.empty() && upperCase(name) == upperCase(dosCase.launcher[0])) continue;
    files[name] = bytesOf(readFile(entry.path().string()));
  }
  return files;
}

// The batch file that turns the errorlevel into a number in the file %1.
std::string errorlevelBatch() {
  std::string batch = "@echo off\r\n";
  for (int level = 255; level >= 1; --level)
    batch += "if errorlevel " + std::to_string(level) + " goto e" + std::to_string(level) + "\r\n";
  batch += "echo 0 > %1\r\ngoto end\r\n";
  for (int level = 255; level >= 1; --level)
    batch += ":e" + std::to_string(level) + "\r\necho " + std::to_string(level) + " > %1\r\ngoto end\r\n";
  return batch + ":end\r\n";
}

// The end of a long message, such as Node's report of a failure, which
// starts with the minified source line it failed on.
std::string lastLines(const std::string& text) {
  constexpr size_t MOST_BYTES = 1500;
  return text.size() <= MOST_BYTES ? text : "..." + text.substr(text.size() - MOST_BYTES);
}

// DOSBox mounts the host folder and quits at the end of the batch; DOSBox-X
// under Node finds its files in its own current folder and is stopped by the
// runner when the batch has written its last file.
std::string configuration(const Emulator& emulator, const std::string& mounted, const SessionSettings& settings) {
  bool underNode = &emulator == &DOSBOX_X;
  std::string cpu = underNode ? "[cpu]\r\ncore=normal\r\ncycles=max\r\ncputype=" +
                                    (settings.cpuType.empty() ? std::string("386") : settings.cpuType) + "\r\n"
                              : "[cpu]\r\ncore=auto\r\ncycles=max\r\n";
  return "[sdl]\r\noutput=surface\r\n"
         "[dosbox]\r\nmemsize=16\r\n" +
         cpu +
         "[mixer]\r\nnosound=true\r\n"
         "[speaker]\r\npcspeaker=false\r\ntandy=off\r\ndisney=false\r\n"
         "[sblaster]\r\nsbtype=none\r\n"
         "[gus]\r\ngus=false\r\n"
         "[midi]\r\nmpu401=none\r\nmididevice=none\r\n"
         "[autoexec]\r\nmount c \"" +
         (underNode ? std::string(".") : mounted) + "\"\r\nc:\r\ncall GO.BAT\r\n" + (underNode ? "" : "exit\r\n");
}

std::string caseFolder(size_t index) {
  std::string number = std::to_string(index + 1);
  return "C" + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
}

}  // namespace

const Emulator DOSBOX = {
    "DOSBox",
    {
        {DosFeature::FULL_COMMAND_TAIL, "hands a program at most 126 characters of command tail; the 127th is cut"},
        {DosFeature::REDIRECTED_ANSWER,
         "0Ch drains a redirected standard input, so 0Ah waits for the keyboard: the answer cannot come from a file"},
        {DosFeature::FILE_DATES, "5701h reports success and leaves the file's date at the time of writing"},
        {DosFeature::PROCESSOR_MODELS, "runs every program on its own 386-class processor"},
    },
};

const Emulator DOSBOX_X = {
    "DOSBoxX",
    {
        {DosFeature::FULL_COMMAND_TAIL, "hands a program at most 126 characters of command tail too; the 127th is cut"},
        {DosFeature::FILE_DATES, "5701h reports success and leaves the file's date at the time of writing"},
    },
};

const KnownFault* Emulator::fault(DosFeature feature) const {
  for (const KnownFault& known : faults) {
    if (known.feature == feature) return &known;
  }
  return nullptr;
}

const std::vector<const Emulator*>& emulators() {
  static const std::vector<const Emulator*> ALL = {&DOSBOX, &DOSBOX_X};
  return ALL;
}

bool installed(const Emulator& emulator) { return notInstalledReason(emulator).empty(); }

std::string notInstalledReason(const Emulator& emulator) {
  if (&emulator == &DOSBOX) return programOnPath("dosbox").empty() ? "dosbox is not installed" : "";
  if (programOnPath("node").empty()) return "node is not installed";
  if (!fs::exists(DOSBOX_X_PACKAGE)) return "the npm package emulators is not installed (scripts/setup)";
  return "";
}

std::vector<DosOutcome> runInEmulator(const Emulator& emulator, const std::vector<DosCase>& cases,
                                      const SessionSettings& settings) {
  TemporaryDirectory root;
  fs::path mounted = fs::path(root.path()) / "c";
  fs::create_directories(mounted);
  writeFile((mounted / "RC.BAT").string(), errorlevelBatch());
  writeFile((mounted / "REDIRECT.COM").string(), readFile(MELDIX_REDIRECT_COM));
  std::string go = "@echo off\r\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const DosCase& dosCase = cases[i];
    std::string folder = caseFolder(i);
    prepareFolder(dosCase, mounted / folder);
    go += "cd \\" + folder + "\r\n";
    if (!dosCase.dosVersion.empty()) go += "ver set " + dosCase.dosVersion + "\r\n";
    // REDIRECT.COM starts the first program by its full path, as the shell
    // passes it to EXEC.
    std::vector<std::string> command = dosCase.launcher;
    command.push_back(dosCase.programName);
    if (!dosCase.outputToConsole) {
      command[0] = "C:\\" + folder + "\\" + command[0];
      std::string output = dosCase.standardOutput.empty() ? "\\" + folder + ".OUT" : dosCase.standardOutput;
      command.insert(command.begin(), {"\\REDIRECT.COM", output});
    }
    std::string tail = commandTail(dosCase, "C:\\" + folder + "\\OUT");
    if (!tail.empty()) command.push_back(tail);
    if (!dosCase.standardInput.empty()) {
      writeFile((mounted / (folder + ".IN")).string(), dosCase.standardInput);
      command.push_back("< \\" + folder + ".IN");
    }
    for (const std::string& word : command) go += word + (&word == &command.back() ? "\r\n" : " ");
    go += "call \\RC.BAT \\" + folder + ".RC\r\n";
    if (!dosCase.dosVersion.empty()) go += "ver set 5 0\r\n";
  }
  go += "cd \\\r\necho done > " + DONE_MARKER + "\r\n";
  writeFile((mounted / "GO.BAT").string(), go);
  std::string config = root.file("dosbox.conf");
  writeFile(config, configuration(emulator, mounted.string(), settings));

  int seconds = SESSION_SECONDS;
  for (const DosCase& dosCase : cases) seconds += dosCase.seconds;
  seconds = std::min(MOST_SECONDS, seconds);
  if (&emulator == &DOSBOX) {
    runProcess({"/usr/bin/env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "timeout", "-s", "KILL",
                std::to_string(seconds), programOnPath("dosbox"), "-conf", config, "-noconsole"},
               "", root.path());
  } else {
    // The runner copies drive C: out when the batch is done; a bit of extra
    // time lets it do so before timeout ends it.
    fs::path copied = fs::path(root.path()) / "out";
    ProcessResult runner =
        runProcess({"/usr/bin/env", "timeout", "-s", "KILL", std::to_string(seconds + 30), programOnPath("node"),
                    DOSBOX_X_RUNNER, config, mounted.string(), copied.string(), std::to_string(seconds), DONE_MARKER},
                   "", root.path());
    // 124: the batch did not finish in time. Either way the cases the
    // session did not finish show that themselves; a failed runner says why
    // once, here.
    if (runner.exitCode != 0 && runner.exitCode != 124)
      std::fprintf(stderr, "the DOSBox-X runner failed with exit code %d: %s\n", runner.exitCode,
                   lastLines(runner.standardError).c_str());
    mounted = copied;
  }

  std::vector<DosOutcome> outcomes;
  for (size_t i = 0; i < cases.size(); ++i) {
    const DosCase& dosCase = cases[i];
    std::string folder = caseFolder(i);
    DosOutcome outcome;
    fs::path exitFile = mounted / (folder + ".RC");
    if (fs::exists(exitFile)) {
      outcome.ran = true;
      outcome.exitCode = std::atoi(readFile(exitFile.string()).c_str());
    }
    outcome.standardOutput = readFile((mounted / (folder + ".OUT")).string());
    std::string selfPath = dosCase.dosVersion.rfind("2 ", 0) == 0
                               ? std::string()
                               : "C:\\" + folder + "\\" + upperCase(dosCase.programName);
    replaceAll(outcome.standardOutput, selfPath, "<SELF>");
    outcome.files = filesIn(mounted / folder, dosCase);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

namespace {

// A Linux path as a DOS path that build/meldix takes for it: D: in front,
// which it drops, and backslashes.
std::string dosPathOnHost(const std::string& linuxPath) {
  std::string path = linuxPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "D:" + path;
}

std::string asItIs(const std::string& path) { return path; }

// Runs the case with a host runner, which is given the output folder as the
// DOS path outFolderPath makes of it and its own file by the path selfPath
// makes of it.
using PathOf = std::string (*)(const std::string&);
DosOutcome runOnHostRunner(const DosCase& dosCase, const std::vector<std::string>& runner, PathOf outFolderPath,
                           PathOf selfPath) {
  TemporaryDirectory directory;
  fs::path folder = directory.path();
  prepareFolder(dosCase, folder);
  char absolute[PATH_MAX];
  std::string program = (folder / hostProgramName(dosCase)).string();
  if (realpath(program.c_str(), absolute) == nullptr) throw std::runtime_error("realpath " + program);
  std::string self = selfPath(absolute);
  std::vector<std::string> arguments = runner;
  arguments.push_back(self);
  for (std::string word : dosCase.words) {
    replaceAll(word, OUT_FOLDER, outFolderPath((folder / "OUT").string()));
    arguments.push_back(word);
  }
  ProcessResult result = selfPath == wineDrivePath
                             ? runUnderWine(arguments, dosCase.standardInput, folder.string(), true)
                             : runProcess(arguments, dosCase.standardInput, folder.string());
  DosOutcome outcome;
  outcome.ran = true;
  outcome.exitCode = result.exitCode;
  outcome.standardOutput = result.standardOutput;
  replaceAll(outcome.standardOutput, self, "<SELF>");
  outcome.files = filesIn(folder, dosCase);
  return outcome;
}

}  // namespace

DosOutcome runOnHost(const DosCase& dosCase) {
  return runOnHostRunner(dosCase, {buildPath("meldix")}, dosPathOnHost, asItIs);
}

DosOutcome runOnWine(const DosCase& dosCase) {
  return runOnHostRunner(dosCase, wineCommand("meldix"), wineDrivePath, wineDrivePath);
}

std::string DosTarget::unavailableReason() const {
  if (embeddedStub(cpu) == nullptr)
    return std::string("this build did not make ") + stubFileName(cpu) + ", the " + stubCpuName(cpu) + " stub";
  return notInstalledReason(*emulator);
}

const EmbeddedStub& DosTarget::stub() const { return *embeddedStub(cpu); }

std::string DosTarget::cpuOption() const { return std::string("--cpu=") + stubCpuName(cpu); }

SessionSettings DosTarget::session() const {
  SessionSettings settings;
  if (!emulator->fault(DosFeature::PROCESSOR_MODELS) && cpu == StubCpu::CPU_8086) settings.cpuType = "8086";
  return settings;
}

std::string DosTarget::name() const { return emulator->name + stubCpuName(cpu); }

void PrintTo(const DosTarget& target, std::ostream* out) { *out << target.name(); }

StubLayout stubLayoutOf(const Bytes& file) {
  StubLayout stub;
  stub.file = file;
  if (stub.file.size() < 32 || stub.file[0] != 'M' || stub.file[1] != 'Z')
    throw std::runtime_error("the stub is no MZ program");
  auto word = [&](size_t offset) { return size_t{stub.file[offset]} | size_t{stub.file[offset + 1]} << 8; };
  stub.headerBytes = word(8) * 16;
  stub.codeSize = word(14) * 16;
  stub.stackTop = word(16);
  size_t pages = word(4);
  size_t lastPage = word(2);
  stub.imageLength = (lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage) - stub.headerBytes;
  return stub;
}

StubLayout realStub(StubCpu cpu) { return stubLayoutOf(bytesOf(readFile(buildPath(stubFileName(cpu))))); }

std::string stubProgramPath(StubCpu cpu) {
  return cpu == StubCpu::CPU_8086 ? buildPath("platform/dos8086/MELDIX86.elf")
                                  : buildPath("platform/dos386/MELDIX.elf");
}

size_t crcPolynomialOffset(const Bytes& stubFile, StubCpu cpu) {
  StubLayout layout = stubLayoutOf(stubFile);
  // In the 386 stub as the immediate of the builder's 32-bit AND,
  // sign-extended: the two bytes alone turn up between instructions too (a
  // call's displacement 01xxh before a move to AL, A0h). In the 8086 stub as
  // the immediate of a move into a 16-bit register (B8h to BFh).
  auto isPolynomial = [&](Bytes::const_iterator at) {
    if (cpu == StubCpu::CPU_8086) return (at[-1] & 0xF8) == 0xB8 && at[0] == 0x01 && at[1] == 0xA0;
    return at[0] == 0x01 && at[1] == 0xA0 && at[2] == 0xFF && at[3] == 0xFF;
  };
  auto codeStart = stubFile.begin() + static_cast<std::ptrdiff_t>(layout.headerBytes);
  auto codeEnd = codeStart + static_cast<std::ptrdiff_t>(layout.codeSize);
  size_t found = 0;
  size_t offset = 0;
  for (auto at = codeStart + 1; at + 4 <= codeEnd; ++at) {
    if (!isPolynomial(at)) continue;
    ++found;
    offset = static_cast<size_t>(at - stubFile.begin());
  }
  if (found != 1) throw std::runtime_error("the CRC polynomial is not once in the stub's code");
  return offset;
}

uint16_t coveredCrc(const Bytes& stubFile, uint16_t polynomial) {
  StubLayout layout = stubLayoutOf(stubFile);
  uint16_t table[256];
  for (unsigned i = 0; i < 256; ++i) table[i] = crcOfByte(static_cast<uint8_t>(i), polynomial);
  uint16_t crc = 0;
  auto fold = [&](size_t from, size_t length) {
    for (size_t i = from; i < from + length; ++i)
      crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ stubFile[i]) & 0xFF]);
  };
  fold(layout.headerBytes, layout.codeSize);
  fold(layout.headerBytes + layout.codeSize + 76, layout.imageLength - layout.codeSize - 76 - 2);
  return crc;
}

bool packWithMeldixPack(const std::vector<std::string>& options, const std::map<std::string, Bytes>& files, Bytes& sfx,
                        std::string& error) {
  TemporaryDirectory directory;
  std::vector<std::string> arguments = {buildPath("meldix-pack"), "-q"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(directory.file("T.EXE"));
  for (const auto& [name, bytes] : files) {
    writeFile(directory.file(name), textOf(bytes));
    arguments.push_back(directory.file(name));
  }
  ProcessResult result = runProcess(arguments);
  if (result.exitCode != 0) {
    error = result.standardError;
    return false;
  }
  sfx = bytesOf(readFile(directory.file("T.EXE")));
  return true;
}
