// meldix-short-calls on small programs: which calls and returns become
// 16-bit, and every meeting of the two kinds of function that it must refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/Process.h"

namespace {

// f and g take every argument in a register; h takes its second on the
// stack, v has a variable argument list.
const std::string IR =
    "define internal x86_stdcallcc void @f() #0 {\n"
    "define internal x86_stdcallcc noundef zeroext i8 @g(ptr inreg noundef %0, i16 inreg noundef zeroext %1) #1 {\n"
    "define internal x86_stdcallcc void @h(i16 inreg noundef %0, ptr noundef dereferenceable(2) %1) #1 {\n"
    "define dso_local x86_stdcallcc void @v(i32 inreg %0, ...) #1 {\n"
    "declare void @llvm.memset.p0.i32(ptr nocapture writeonly, i8, i32, i1 immarg) #2\n";

const std::string FUNCTIONS =
    "\t.text\n"
    "\t.code16\n"
    "\t.type\tf,@function\n"
    "f:                                      # @f\n"
    "\tcalll\tg\n"
    "\tcalll\th\n"
    "\tcalll\t*TABLE(%eax)\n"
    "\tcalll\t*%ecx\n"
    "\tretl\n"
    "g:\n"
    "\tjne\tf                               # TAILCALL\n"
    "\tmovl\t$.Lstring, %eax                 # not f: \"#\"\n"
    "\tretl\n"
    "h:\n"
    "\tcalll\tv\n"
    "\tretl\t$4\n"
    "v:\n"
    "\tjmp\th                               # TAILCALL\n"
    ".Lstring:\n"
    "\t.asciz\t\"f # g\"\n"
    "TABLE:\n"
    "\t.long\tf\n"
    "\t.long\tg\n";

struct Outcome {
  int exitCode;
  std::string output;
  std::string error;
};

Outcome shorten(const std::string& assembly) {
  TemporaryDirectory directory;
  writeFile(directory.file("in.ll"), IR);
  writeFile(directory.file("in.s"), assembly);
  ProcessResult result = runProcess({buildPath("platform/dos386/meldix-short-calls"), directory.file("in.ll"),
                                     directory.file("in.s"), directory.file("out.s")});
  std::string output = result.exitCode == 0 ? readFile(directory.file("out.s")) : "";
  return {result.exitCode, output, result.standardError};
}

class ShortCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(buildPath("platform/dos386/meldix-short-calls"))) GTEST_SKIP() << "no DOS build";
  }
};

// The program with the first occurrence of each line replaced.
std::string replaced(std::string assembly, const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [line, replacement] : changes) {
    size_t at = assembly.find(line);
    if (at == std::string::npos) throw std::runtime_error("no line " + line);
    assembly.replace(at, line.size(), replacement);
  }
  return assembly;
}

TEST_F(ShortCalls, RegisterOnlyFunctionsGetSixteenBitCallsAndReturns) {
  Outcome outcome = shorten(FUNCTIONS);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.error;
  EXPECT_EQ(outcome.output, replaced(FUNCTIONS, {{"\tcalll\tg\n", "\tcallw\tg\n"},
                                                 {"\tcalll\t*TABLE(%eax)\n", "\tcallw\t*TABLE(%eax)\n"},
                                                 {"\tcalll\t*%ecx\n", "\tcallw\t*%cx\n"},
                                                 {"\tretl\n", "\tretw\n"},
                                                 {"\tretl\n", "\tretw\n"}}));
}

// Each row changes one line of the program above into one the step must
// refuse, since a return address of one size would meet a return of the other.
TEST_F(ShortCalls, RefusesWhereTheTwoKindsMeet) {
  struct Row {
    std::string line, replacement, message;
  } rows[] = {
      {"\tjne\tf ", "\tjne\th ", "a tail jump to h in g"},
      {"\tjmp\th ", "\tjmp\tf ", "a tail jump to f in v"},
      {"\t.long\tg\n", "\t.long\th\n", "h takes arguments on the stack and its address is taken"},
      {"\tmovl\t$.Lstring", "\tmovl\t$v", "v takes arguments on the stack and its address is taken"},
      {"\tcalll\tv\n", "\tcalll\tmemset\n", "a call of memset, which the program does not define in h"},
      {"\tcalll\tv\n", "\tjmpl\t*%eax\n", "an indirect jump in h"},
      {"\tretl\n", "\tretl\t$2\n", "a return that pops arguments in f"},
  };
  for (const Row& row : rows) {
    Outcome outcome = shorten(replaced(FUNCTIONS, {{row.line, row.replacement}}));
    EXPECT_EQ(outcome.exitCode, 1) << row.replacement;
    EXPECT_EQ(outcome.error, "meldix-short-calls: " + row.message + "\n") << row.replacement;
  }
}

}  // namespace
