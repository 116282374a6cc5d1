// meldix-sfx OUTPUT ARCHIVE: puts this build's stub for the processor chosen
// (--cpu, the 8086 stub by default) in front of a bare archive, after a walk
// of the archive by the stub's rules has found its end marker.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "tools/common/SfxInspect.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/StubTest.h"
#include "tools/common/ToolFiles.h"
#include "tools/common/ToolSupport.h"

namespace {

void printHelp() {
  std::printf(
      "Usage: meldix-sfx [OPTION]... OUTPUT ARCHIVE\n"
      "Writes the self-extracting file OUTPUT: this build's MELDIX stub for the\n"
      "processor chosen, its self-name field set to OUTPUT's file name, then the\n"
      "bytes of ARCHIVE unchanged (member headers and data, the end marker and\n"
      "whatever follows it). The archive is walked first as the stub walks it,\n"
      "decoding members where the stub's way through the archive depends on it; one\n"
      "without an end marker, with a cut header, with data past its end or with a\n"
      "member hidden inside another member's packed data is refused.\n"
      "\n"
      "      --cpu=8086    the stub that runs on every PC, from the 8088 on (the default)\n"
      "      --cpu=386     the smaller, faster stub for an 80386 or later; on an earlier\n"
      "                    processor it says so and exits with 1\n"
      "  -n, --name NAME   the name the stub opens itself by on DOS 2.x\n"
      "                    (default: OUTPUT's file name)\n"
      "  -f, --force       write OUTPUT even when the archive is damaged\n"
      "  -h, --help        show this help and exit\n"
      "  -V, --version     show the version and exit\n"
      "\n"
      "Exit status: 0 on success, 1 when nothing was written, 2 for a usage error.\n");
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  useUtf8Text(argc, argv);
  setToolName("meldix-sfx");
  std::optional<std::string> selfName;
  bool force = false;
  StubCpu cpu = DEFAULT_STUB_CPU;
  // The cpu entry returns 'c', which the short option string lacks, so --cpu works while -c is
  // refused.
  static const struct option LONG_OPTIONS[] = {
      {"cpu", required_argument, nullptr, 'c'}, {"name", required_argument, nullptr, 'n'},
      {"force", no_argument, nullptr, 'f'},     {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},   {nullptr, 0, nullptr, 0}};
  // getopt_long prints no messages of its own. The leading colon in the option string makes it
  // return ':' for a missing argument and '?' for an unknown option, and both reach failOption
  // through the default case.
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, ":n:fhV", LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case 'c': cpu = parseCpuOption(optarg); break;
      case 'n': selfName = optarg; break;
      case 'f': force = true; break;
      // Help and version act as soon as they are reached: "-h --bogus" prints the help and returns
      // 0, while "--bogus -h" fails first.
      case 'h': printHelp(); return 0;
      case 'V': printVersion(); return 0;
      default: failOption(option, optopt, argv[optind - 1]);
    }
  }
  // optind now stands at the first argument that is no option. For "meldix-sfx -f OUT ARC", argc
  // is 4 and optind 2, which leaves the two needed.
  if (argc - optind != 2) failUsage("OUTPUT and ARCHIVE are needed");
  const EmbeddedStub& stub = requireDosStub(cpu);
  const std::string output = argv[optind];
  const std::string archivePath = argv[optind + 1];
  // This comes before the archive is opened, since its mapped bytes are still being read while the
  // output is written.
  refuseOutputAmongInputs(output, {archivePath});
  std::string error;
  // Mapped, not read: the archive is walked and written from where it lies.
  std::optional<WholeFile> archive = openWholeFile(archivePath, error);
  if (!archive) failTool(error);
  ArchiveWalk walk = walkAsTheStub(archive->bytes(), 0, "", false);
  // Findings that are not damage are passed over silently. The warnings come before the refusal
  // below, so they appear with --force too.
  for (const Finding& finding : walk.findings) {
    if (finding.damage)
      warnTool(archivePath + ": at offset " + std::to_string(finding.offset) + ": " + finding.message);
  }
  if (walk.damaged() && !force) failTool(archivePath + " is damaged; nothing written (--force writes it all the same)");
  // A name given with --name wins, even an empty one; otherwise only the last part of the output
  // path is used.
  std::string name = selfName.value_or(baseNameOf(output));
  std::string reason;
  // A name that fails this check only brings a warning, with the reason set in mid-sentence, and
  // the file is still written with that name unchanged.
  if (!dosNameFor(name, reason))
    warnTool("the self-name '" + name + "' " + reason + "; on DOS 2.x the stub opens itself by this name");
  if (!writeSelfExtractingFile(output, stub, name, archive->bytes(), error)) failTool(error);
  return 0;
}
