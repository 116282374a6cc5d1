// The stub a self-extracting file carries, chosen when it is made: each tool
// that writes one takes --cpu=8086 (the default) or --cpu=386, meldix-list
// says which stub a file carries and what processor it needs, build/meldix
// runs files with either. A build that lacks a stub refuses to make files
// with it and names the --cpu it has.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/stubs/StubImage.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

struct CpuCase {
  StubCpu cpu;
  std::string option;     // the word that chooses it; empty for the default
  std::string processor;  // what meldix-list says the stub needs
};

const std::vector<CpuCase>& cpuCases() {
  static const std::vector<CpuCase> CASES = {
      {StubCpu::CPU_8086, "--cpu=8086", "needs an 8086 or later: runs on every PC"},
      {StubCpu::CPU_8086, "", "needs an 8086 or later: runs on every PC"},
      {StubCpu::CPU_386, "--cpu=386", "needs an 80386 or later; on an earlier processor it says so and exits with 1"},
  };
  return CASES;
}

std::vector<std::string> withOption(std::vector<std::string> arguments, const std::string& option) {
  if (!option.empty()) arguments.insert(arguments.begin() + 1, option);
  return arguments;
}

// The --cpu words of the stubs this build has, as the refusal names them.
std::string optionsTheBuildHas() {
  std::string text;
  for (size_t i = 0; i < EMBEDDED_STUB_COUNT; ++i)
    text += std::string(text.empty() ? "" : " or ") + "--cpu=" + stubCpuName(EMBEDDED_STUBS[i].cpu);
  return text;
}

TEST(StubChoice, EachToolMakesTheFileWithTheStubChosenOrRefuses) {
  for (const CpuCase& row : cpuCases()) {
    SCOPED_TRACE(row.option.empty() ? "no --cpu" : row.option);
    TemporaryDirectory directory;
    writeFile(directory.file("A.TXT"), "first member\r\n");
    Bytes archive = ArchiveBuilder().stored("A.TXT", bytesOf("first member\r\n")).end().bytes();
    writeFile(directory.file("kit.arc"), textOf(archive));
    ProcessResult packed = runProcess(withOption(
        {buildPath("meldix-pack"), "-q", "-m", "1", directory.file("KIT.EXE"), directory.file("A.TXT")}, row.option));
    ProcessResult wrapped = runProcess(
        withOption({buildPath("meldix-sfx"), directory.file("SFX.EXE"), directory.file("kit.arc")}, row.option));
    const EmbeddedStub* stub = embeddedStub(row.cpu);
    if (stub == nullptr) {
      const std::string cpu = stubCpuName(row.cpu);
      const std::string reason = ": this build has no " + cpu + " stub (it did not make " + stubFileName(row.cpu) +
                                 "); " + optionsTheBuildHas() +
                                 " makes the file with the stub it has; nothing written\n";
      EXPECT_EQ(packed.exitCode, 1);
      EXPECT_EQ(packed.standardError, "meldix-pack" + reason);
      EXPECT_EQ(wrapped.exitCode, 1);
      EXPECT_EQ(wrapped.standardError, "meldix-sfx" + reason);
      EXPECT_FALSE(fileExists(directory.file("KIT.EXE")));
      EXPECT_FALSE(fileExists(directory.file("SFX.EXE")));
      continue;
    }
    ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
    ASSERT_EQ(wrapped.exitCode, 0) << wrapped.standardError;
    // Both files are the chosen stub, named, and an archive behind it (the
    // packer's with the file's own date).
    Bytes kit = bytesOf(readFile(directory.file("KIT.EXE")));
    ASSERT_GE(kit.size(), stub->fileSize);
    EXPECT_EQ(Bytes(kit.begin(), kit.begin() + static_cast<ptrdiff_t>(stub->fileSize)),
              selfExtractingFile(Bytes(), "KIT.EXE", *stub));
    EXPECT_EQ(bytesOf(readFile(directory.file("SFX.EXE"))), selfExtractingFile(archive, "SFX.EXE", *stub));
    EXPECT_EQ(identicalStubOf(kit.data(), kit.size()), stub);

    ProcessResult listed = runProcess({buildPath("meldix-list"), directory.file("KIT.EXE")});
    EXPECT_EQ(listed.exitCode, 0) << listed.standardOutput;
    const std::string name =
        std::string("this build's ") + stubCpuName(row.cpu) + " stub" + (stub->isPlaceholder ? " (a placeholder)" : "");
    EXPECT_NE(listed.standardOutput.find("  stub          intact: " + name + ", apart from the self-name field\n"),
              std::string::npos)
        << listed.standardOutput;
    if (!stub->isPlaceholder) {
      EXPECT_NE(listed.standardOutput.find("  processor     " + row.processor + "\n"), std::string::npos)
          << listed.standardOutput;
    }
    nlohmann::json json = nlohmann::json::parse(
        runProcess({buildPath("meldix-list"), "--json", directory.file("KIT.EXE")}).standardOutput);
    EXPECT_EQ(json[0]["stub"]["stubCpu"], stubCpuName(row.cpu));
    EXPECT_EQ(json[0]["stub"]["buildImageLength"], stub->imageLength);

    ProcessResult run = runProcess({buildPath("meldix"), directory.file("KIT.EXE"), "/T"}, "", directory.path());
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_EQ(run.standardError, "");
    EXPECT_NE(run.standardOutput.find(announceLine(" extract", "A.TXT") + " - okay"), std::string::npos)
        << run.standardOutput;
  }
}

TEST(StubChoice, AnUnknownProcessorIsAUsageError) {
  for (const char* tool : {"meldix-pack", "meldix-sfx"}) {
    for (const char* word : {"--cpu=286", "--cpu=", "--cpu=8088"}) {
      TemporaryDirectory directory;
      writeFile(directory.file("A.TXT"), "a");
      ProcessResult result = runProcess({buildPath(tool), word, directory.file("KIT.EXE"), directory.file("A.TXT")});
      EXPECT_EQ(result.exitCode, 2) << tool << " " << word;
      const std::string typed = std::string(word).substr(6);
      EXPECT_EQ(result.standardError, std::string(tool) + ": unknown processor '" + typed +
                                          "' (choose 8086 or 386)\nTry '" + tool + " --help' for more information.\n");
      EXPECT_FALSE(fileExists(directory.file("KIT.EXE")));
    }
  }
}

}  // namespace
