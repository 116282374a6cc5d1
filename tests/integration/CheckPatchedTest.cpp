// meldix-check-patched, the build's check that the whole-program optimiser
// left every field written after the link a variable: on IR lines as the
// optimiser writes them, and on what clang 19 makes of a field that is never
// written, read plainly and read as volatile.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Process.h"

namespace {

const std::string CHECK = "platform/dos386/meldix-check-patched";
const std::string FIELD_BYTES = "[12 x i8] c\"MELDIX.EXE\\00\\FF\"";

struct Checked {
  int exitCode;
  std::string error;
};

Checked check(const std::string& ir, const std::vector<std::string>& names) {
  TemporaryDirectory directory;
  writeFile(directory.file("in.ll"), ir);
  std::vector<std::string> command = {buildPath(CHECK), directory.file("in.ll")};
  command.insert(command.end(), names.begin(), names.end());
  ProcessResult result = runProcess(command);
  return {result.exitCode, result.standardError};
}

class CheckPatched : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(buildPath(CHECK))) GTEST_SKIP() << "no DOS build";
  }
};

// One global's line as the optimiser may leave it, and whether the check
// lets it pass.
struct GlobalRow {
  std::string line;
  bool passes;
};

TEST_F(CheckPatched, RefusesAFieldTheOptimiserMadeAConstant) {
  const std::vector<GlobalRow> rows = {
      // What the 386 build made of the self-name field when it read it plainly.
      {"@field = internal unnamed_addr constant " + FIELD_BYTES + ", section \".selfname\", align 1", false},
      {"@field = dso_local local_unnamed_addr constant " + FIELD_BYTES + ", align 1", false},
      {"@field = internal addrspace(1) constant " + FIELD_BYTES, false},
      // Read as volatile: a variable, whatever its initial contents.
      {"@field = internal global " + FIELD_BYTES + ", section \".selfname\", align 1", true},
      {"@field = dso_local global " + FIELD_BYTES + ", align 1", true},
      // Defined in the entry code's assembly: the compiler never sees its contents.
      {"@field = external dso_local constant i32, align 4", true},
      {"@field = external global i16", true},
      {"@field = extern_weak constant i16", true},
  };
  for (const GlobalRow& row : rows) {
    Checked checked = check("@other = internal constant i8 1\n" + row.line + "\n", {"field"});
    EXPECT_EQ(checked.exitCode, row.passes ? 0 : 1) << row.line << "\n" << checked.error;
    if (!row.passes) {
      EXPECT_NE(checked.error.find("field: the optimiser took it for a constant"), std::string::npos);
    }
  }
}

TEST_F(CheckPatched, SaysWhyAFieldIsMissing) {
  Checked checked = check("@fieldTwo = internal global i8 0\n@other = global i8 0\n", {"other", "field"});
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_NE(checked.error.find(
                "field: the optimised program has none: the optimiser removed it, as the program never writes it"),
            std::string::npos)
      << checked.error;
}

// clang 19 at -Oz on a field that nothing writes, as the DOS builds compile
// it: read plainly it becomes a constant and the check fails; read as
// volatile it stays a variable.
TEST_F(CheckPatched, FailsOnWhatTheCompilerMakesOfAPlainRead) {
  const std::string clang = "/usr/bin/clang++-19", opt = "/usr/bin/opt-19";
  if (!std::filesystem::exists(clang) || !std::filesystem::exists(opt))
    GTEST_SKIP() << "clang++-19 or opt-19 is not installed";
  for (const char* qualifier : {"", "volatile "}) {
    TemporaryDirectory directory;
    // The count comes from outside and the copy goes out, so that neither
    // the loop nor the copy can be dropped: only the field's contents fold.
    writeFile(directory.file("field.cpp"), std::string(qualifier) +
                                               "char field[12] = \"MELDIX.EXE\";\n"
                                               "char copy[13];\n"
                                               "extern \"C\" void use(const char*);\n"
                                               "extern \"C\" void start(unsigned count) {\n"
                                               "  unsigned i = 0;\n"
                                               "  for (; i < count && field[i] != 0; ++i) copy[i] = field[i];\n"
                                               "  copy[i] = 0;\n"
                                               "  use(copy);\n"
                                               "}\n");
    ProcessResult compiled = runProcess({clang, "--target=i386-unknown-none", "-m16", "-ffreestanding", "-Oz", "-S",
                                         "-emit-llvm", "-o", directory.file("field.ll"), directory.file("field.cpp")});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.standardError;
    // Whole-program view: only start is seen from outside.
    ProcessResult internalized =
        runProcess({opt, "-S", "--internalize-public-api-list=start", "-passes=internalize,default<Oz>",
                    directory.file("field.ll"), "-o", directory.file("whole.ll")});
    ASSERT_EQ(internalized.exitCode, 0) << internalized.standardError;
    ProcessResult result = runProcess({buildPath(CHECK), directory.file("whole.ll"), "field"});
    EXPECT_EQ(result.exitCode, *qualifier == 0 ? 1 : 0) << qualifier << result.standardError;
    if (*qualifier == 0) {
      EXPECT_NE(result.standardError.find("field: the optimiser took it for a constant"), std::string::npos);
    }
  }
}

}  // namespace
