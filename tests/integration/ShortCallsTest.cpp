// meldix-short-calls on small programs: every call and return becomes
// 16-bit, and it refuses every definition that takes anything on the stack
// and every call, return or jump that it does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/Process.h"

namespace {

// The IR's definitions, each stdcall with every argument in a register;
// declarations are no definitions.
const std::string IR =
    "define internal x86_stdcallcc void @f() #0 {\n"
    "define internal x86_stdcallcc noundef zeroext i8 @g(ptr inreg noundef %0, i16 inreg noundef zeroext %1) #1 {\n"
    "define dso_local x86_stdcallcc void @\"h i\"(i32 inreg %0, { i16, i16 } inreg %1) #1 {\n"
    "declare void @llvm.memset.p0.i32(ptr nocapture writeonly, i8, i32, i1 immarg) #2\n";

const std::string FUNCTIONS =
    "\t.text\n"
    "\t.code16\n"
    "\t.type\tf,@function\n"
    "f:                                      # @f\n"
    "\tcalll\tg\n"
    "\tcalll\t*TABLE(%eax)\n"
    "\tcalll\t*%ecx\n"
    "\tjmp\t.LBB0_1\n"
    ".LBB0_1:\n"
    "\tint\t$0x21\n"
    "\tjc\t1f\n"
    "1:\n"
    "\tretl\n"
    "g:\n"
    "\tjne\tf                               # TAILCALL\n"
    "\tmovl\t$.Lstring, %eax                 # not f: \"#\"\n"
    "\tretl\n"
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

Outcome shorten(const std::string& ir, const std::string& assembly) {
  TemporaryDirectory directory;
  writeFile(directory.file("in.ll"), ir);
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

// The text with the first occurrence of each line replaced.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [line, replacement] : changes) {
    size_t at = text.find(line);
    if (at == std::string::npos) throw std::runtime_error("no line " + line);
    text.replace(at, line.size(), replacement);
  }
  return text;
}

TEST_F(ShortCalls, EveryCallAndReturnBecomesSixteenBit) {
  Outcome outcome = shorten(IR, FUNCTIONS);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.error;
  EXPECT_EQ(outcome.output, replaced(FUNCTIONS, {{"\tcalll\tg\n", "\tcallw\tg\n"},
                                                 {"\tcalll\t*TABLE(%eax)\n", "\tcallw\t*TABLE(%eax)\n"},
                                                 {"\tcalll\t*%ecx\n", "\tcallw\t*%cx\n"},
                                                 {"\tretl\n", "\tretw\n"},
                                                 {"\tretl\n", "\tretw\n"}}));
}

// A row changes one line of the IR or of the program into one that the
// step must refuse, with the message it must give.
struct Refusal {
  std::string line, replacement, message;
};

void expectRefusals(const std::vector<Refusal>& rows, bool inIr) {
  for (const Refusal& row : rows) {
    Outcome outcome = inIr ? shorten(replaced(IR, {{row.line, row.replacement}}), FUNCTIONS)
                           : shorten(IR, replaced(FUNCTIONS, {{row.line, row.replacement}}));
    EXPECT_EQ(outcome.exitCode, 1) << row.replacement;
    EXPECT_EQ(outcome.error, "meldix-short-calls: " + row.message + "\n") << row.replacement;
  }
}

// Definitions that would take something on the stack, as the link makes
// them when -mrtd is missing (fastcc passes the third argument on the stack).
TEST_F(ShortCalls, RefusesEveryDefinitionThatIsNotStdcallWithRegisterArguments) {
  expectRefusals(
      {
          {"internal x86_stdcallcc void @f()", "internal fastcc void @f()", "f is not stdcall"},
          {"internal x86_stdcallcc void @f()", "internal void @f()", "f is not stdcall"},
          {"internal x86_stdcallcc void @f()", "internal x86_fastcallcc void @f()", "f is not stdcall"},
          {"i16 inreg noundef zeroext %1", "i16 noundef zeroext %1", "g takes arguments on the stack"},
          {"ptr inreg noundef %0", "ptr noundef byval(i16) %0", "g takes arguments on the stack"},
          {"{ i16, i16 } inreg %1)", "...)", "h i takes arguments on the stack"},
      },
      true);
}

// Calls, returns and jumps of spellings the step does not know.
TEST_F(ShortCalls, RefusesEveryCallReturnOrJumpItDoesNotKnow) {
  expectRefusals(
      {
          {"\tcalll\tg\n", "\tcalll\tmemset\n", "a call of memset, which the program does not define in f"},
          {"\tjne\tf ", "\tjne\tmemcpy ", "a jump to memcpy, which the program does not define in g"},
          {"\tjc\t1f\n", "\tjc\tx1f\n", "a jump to x1f, which the program does not define in f"},
          {"\tretl\n", "\tretl\t$2\n", "a call or return it does not know: retl\t$2 in f"},
          {"\tretl\n", "\tretw\n", "a call or return it does not know: retw in f"},
          {"\tretl\n", "\tlretl\n", "a call or return it does not know: lretl in f"},
          {"\tretl\n", "\tiretw\n", "a call or return it does not know: iretw in f"},
          {"\tcalll\tg\n", "\tcallw\tg\n", "a call or return it does not know: callw\tg in f"},
          {"\tcalll\tg\n", "\tcall\tg\n", "a call or return it does not know: call\tg in f"},
          {"\tcalll\tg\n", "\tlcalll\t$0, $g\n", "a call or return it does not know: lcalll\t$0, $g in f"},
          {"\tcalll\tg\n", "\tcalll\tg, f\n", "a call or return it does not know: calll\tg, f in f"},
          {"\tjmp\t.LBB0_1\n", "\tljmp\t$0, $f\n", "a call or return it does not know: ljmp\t$0, $f in f"},
          {"\t.text\n", "\t.text\n\tcalll\tf\n", "calll\tf in no function"},
      },
      false);
}

}  // namespace
