// meldix-translate-8086 on tiny MSP430 fixtures: the 8086 lines each flag
// rule gives, every form it must refuse, and GNU as under the translation's
// .arch i8086 refusing what an 8086 lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace {

const std::string TRANSLATOR = "platform/dos8086/meldix-translate-8086";

struct Outcome {
  int exitCode;
  std::string output;
  std::string error;
  std::string allocation;  // the allocation log
};

// Each fixture is a function f whose jumps go to L, defined at its end, and
// what follows the function.
std::string fixture(const std::string& body, const std::string& after = "") {
  return "\t.text\n\t.type\tf,@function\nf:\n" + body + "L:\n\tret\n.Lfunc_end0:\n\t.size\tf, .Lfunc_end0-f\n" + after;
}

Outcome translate(const std::string& assembly) {
  TemporaryDirectory directory;
  writeFile(directory.file("in.s"), assembly);
  ProcessResult result = runProcess({buildPath(TRANSLATOR), directory.file("in.s"), directory.file("out.s"),
                                     directory.file("map.inc"), directory.file("allocation.log")});
  bool written = result.exitCode == 0;
  return {result.exitCode, written ? readFile(directory.file("out.s")) : "", result.standardError,
          written ? readFile(directory.file("allocation.log")) : ""};
}

// GNU as as the build runs it; returns its messages, empty when it accepts.
std::string assemble(const std::string& assembly) {
  TemporaryDirectory directory;
  writeFile(directory.file("in.s"), assembly);
  ProcessResult result = runProcess(
      {"/usr/bin/env", "as", "--32", "--fatal-warnings", "-o", directory.file("out.o"), directory.file("in.s")});
  return result.exitCode == 0 ? "" : result.standardError + " (exit " + std::to_string(result.exitCode) + ")";
}

// The translated instructions alone: no comments, no directives, no labels.
std::vector<std::string> instructions(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2 || line[0] != '\t' || line[1] == '#' || line[1] == '.') continue;
    lines.push_back(line.substr(1));
  }
  return lines;
}

class Translate8086 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(buildPath(TRANSLATOR))) GTEST_SKIP() << "no DOS build";
  }
};

// Each row: MSP430 instructions, and the 8086 instructions they become
// (the fixture's final ret left out).
TEST_F(Translate8086, FlagRulesGiveTheseInstructions) {
  struct Row {
    std::string what, body;
    std::vector<std::string> expected;
  } rows[] = {
      {"after cmp, C is no borrow: jhs is jnc", "\tcmp\tr12, r13\n\tjhs\tL\n", {"cmpw %cx, %dx", "jnc L"}},
      {"after cmp, jlo is jc", "\tcmp\tr12, r13\n\tjlo\tL\n", {"cmpw %cx, %dx", "jc L"}},
      {"after tst, C is set", "\ttst\tr12\n\tjhs\tL\n", {"testw %cx, %cx", "jnc L"}},
      {"after add, C is the carry", "\tadd\tr12, r13\n\tjhs\tL\n", {"addw %cx, %dx", "jc L"}},
      {"after bit, C is not Z", "\tbit\t#4, r12\n\tjhs\tL\n", {"testw $4, %cx", "jnz L"}},
      {"after and, jlo is jz", "\tand\t#4, r12\n\tjlo\tL\n", {"andw $4, %cx", "jz L"}},
      {"after and.b on a register, its high byte cleared, flags kept",
       "\tand.b\t#4, r12\n\tjeq\tL\n",
       {"andb $4, %cl", "movb $0, %ch", "je L"}},
      {"jge and jl on N and V", "\tcmp\t#5, r12\n\tjl\tL\n", {"cmpw $5, %cx", "jl L"}},
      {"inc where C is not read: the 8086's inc", "\tinc\tr12\n\tjeq\tL\n", {"incw %cx", "je L"}},
      {"inc where C is read: add 1", "\tinc\tr12\n\tjhs\tL\n", {"addw $1, %cx", "jc L"}},
      {"dec where C is read: sub 1", "\tdec\tr12\n\tjlo\tL\n", {"subw $1, %cx", "jc L"}},
      {"rrc after cmp: CF inverted first", "\tcmp\tr12, r13\n\trrc\tr14\n", {"cmpw %cx, %dx", "cmc", "rcrw %si"}},
      {"clrc then rrc: a logical shift", "\tclrc\n\trrc\tr14\n", {"shrw %si"}},
      {"clrc then rrc: Z known after it", "\tclrc\n\trrc\tr9\n\tjeq\tL\n", {"shrw meldixR9", "je L"}},
      {"clrc then rrc.b: clc and rcr", "\tclrc\n\trrc.b\tr12\n", {"clc", "rcrb %cl", "movb $0, %ch"}},
      {"bis between cmp and jeq keeps the flags",
       "\tcmp\tr12, r13\n\tbis\t#1, r14\n\tjeq\tL\n",
       {"cmpw %cx, %dx", "pushfw", "orw $1, %si", "popfw", "je L"}},
      {"under pushf the stack operands lie two bytes further",
       "\tcmp\tr12, r13\n\tbis\t#1, 4(r1)\n\tjne\tL\n",
       {"cmpw %cx, %dx", "pushfw", "movw %sp, %bx", "orw $1, 6(%bx)", "popfw", "jne L"}},
      {"bis where no flags are read needs no pushf", "\tbis\t#1, r14\n", {"orw $1, %si"}},
      {"mov r2 after cmp",
       "\tcmp\tr12, r13\n\tmov\tr2, r14\n",
       {"cmpw %cx, %dx", "call meldixStatusInverted", "movw %ax, %si"}},
      {"bic r2 after add",
       "\tadd\tr12, r13\n\tbic\tr2, r14\n",
       {"addw %cx, %dx", "call meldixStatusDirect", "notw %ax", "andw %ax, %si"}},
      {"mov r2 after bit",
       "\tbit\t#1, r12\n\tmov\tr2, r14\n",
       {"testw $1, %cx", "call meldixStatusNotZero", "movw %ax, %si"}},
      {"C as a value after cmp: 1 - CF",
       "\tcmp\tr12, r13\n\tmov\tr2, r14\n\tand\t#1, r14\n",
       {"cmpw %cx, %dx", "movw $0, %si", "sbbw $-1, %si"}},
      {"C as a value after add: CF",
       "\tadd\tr12, r13\n\tmov\tr2, r9\n\tand\t#1, r9\n",
       {"addw %cx, %dx", "movw $0, meldixR9", "adcw $0, meldixR9"}},
      {"Z as a value",
       "\tcmp\tr12, r13\n\tmov\tr2, r14\n\trra\tr14\n\tand\t#1, r14\n",
       {"cmpw %cx, %dx", "movw $0, %si", "jnz 1f", "movw $1, %si"}},
      {"Z as a value, its flags read: those of and #1",
       "\tcmp\tr12, r13\n\tmov\tr2, r14\n\trra\tr14\n\tand\t#1, r14\n\tjhs\tL\n",
       {"cmpw %cx, %dx", "movw $0, %si", "jnz 1f", "movw $1, %si", "cmpw $0, %si", "jnz L"}},
      {"not C as a value after cmp: CF",
       "\tcmp\tr12, r13\n\tmov\t#1, r14\n\tbic\tr2, r14\n",
       {"cmpw %cx, %dx", "movw $0, %si", "adcw $0, %si"}},
      {"not C as a value, the flags read after it kept",
       "\tcmp\tr12, r13\n\tmov\t#1, r14\n\tbic\tr2, r14\n\tjeq\tL\n",
       {"cmpw %cx, %dx", "pushfw", "movw $0, %si", "adcw $0, %si", "popfw", "je L"}},
      {"sxt with flags read",
       "\tsxt\tr12\n\tjeq\tL\n",
       {"movw %cx, %ax", "cbw", "testw %ax, %ax", "movw %ax, %cx", "je L"}},
      {"a slot register: a memory operand",
       "\tmov\tr9, r12\n\tadd\tr12, r9\n",
       {"movw meldixR9, %cx", "addw %cx, meldixR9"}},
      {"two memory operands go through AX", "\tmov\t2(r14), 4(r15)\n", {"movw 2(%si), %ax", "movw %ax, 4(%di)"}},
      {"a base register the 8086 cannot address through goes into BX",
       "\tmov.b\t3(r12), r13\n",
       {"movw %cx, %bx", "movb 3(%bx), %dl", "movb $0, %dh"}},
      {"a byte into a register without a byte half",
       "\tmov.b\t&x, r14\n",
       {"movb x, %al", "movb $0, %ah", "movw %ax, %si"}},
      {"post-increment", "\tmov\t@r14+, r12\n", {"movw 0(%si), %ax", "leaw 2(%si), %si", "movw %ax, %cx"}},
      {"a far load",
       "\tmeldix.farload r12, r14\n",
       {"movw %cx, %bx", "movb %es:(%bx), %al", "movb $0, %ah", "movw %ax, %si"}},
      {"a far store", "\tmeldix.farstore r13, r14\n", {"movb %dl, %es:(%si)"}},
      {"a far copy", "\tmeldix.farcopy r15, r14, r12\n", {"rep movsb"}},
      {"a jump table", "\tbr\t.LJTI0_0(r12)\n", {"movw %cx, %bx", "jmp *.LJTI0_0(%bx)"}},
      // The stack pointer where no flags are kept around the rule.
      {"a pop as a post-increment of SP",
       "\tmov\t@r1+, r12\n",
       {"movw %sp, %bx", "movw 0(%bx), %ax", "leaw 2(%bx), %bx", "movw %bx, %sp", "movw %ax, %cx"}},
      {"bic on SP, no flags read", "\tbic\t#1, r1\n", {"andw $65534, %sp"}},
      {"SP read as a value", "\tcmp\tr12, r13\n\tmov\tr1, r14\n\tjeq\tL\n", {"cmpw %cx, %dx", "movw %sp, %si", "je L"}},
      {"the frame", "\tsub\t#18, r1\n\tadd\t#18, r1\n", {"subw $18, %sp", "addw $18, %sp"}},
      // BX as a base is loaded once while it still holds the register.
      {"BX kept as a copy of SP",
       "\tmov\t2(r1), r12\n\tmov.b\t4(r1), r13\n\tcmp\tr12, r13\n\tjeq\tL\n\tmov\t#1, 6(r1)\n",
       {"movw %sp, %bx", "movw 2(%bx), %cx", "movb 4(%bx), %dl", "movb $0, %dh", "cmpw %cx, %dx", "je L",
        "movw $1, 6(%bx)"}},
      {"BX no copy once its register is written",
       "\tmov\t2(r12), r12\n\tmov\t4(r12), r13\n",
       {"movw %cx, %bx", "movw 2(%bx), %cx", "movw %cx, %bx", "movw 4(%bx), %dx"}},
      {"BX no copy of SP once SP moves",
       "\tmov\t2(r1), r12\n\tpush\tr12\n\tmov\t2(r1), r13\n",
       {"movw %sp, %bx", "movw 2(%bx), %cx", "pushw %cx", "movw %sp, %bx", "movw 2(%bx), %dx"}},
      {"BX no copy behind a call",
       "\tmov\t2(r13), r12\n\tcall\t#g\n\tmov\t2(r13), r12\n",
       {"movw %dx, %bx", "movw 2(%bx), %cx", "call g", "movw %dx, %bx", "movw 2(%bx), %cx"}},
      {"BX no copy behind a label",
       "\tmov\t2(r1), r12\nM:\n\tmov\t2(r1), r13\n",
       {"movw %sp, %bx", "movw 2(%bx), %cx", "movw %sp, %bx", "movw 2(%bx), %dx"}},
      {"BX no copy once another base is loaded",
       "\tmov\t2(r1), r12\n\tmov\t2(r13), r14\n\tmov\t4(r1), r15\n",
       {"movw %sp, %bx", "movw 2(%bx), %cx", "movw %dx, %bx", "movw 2(%bx), %si", "movw %sp, %bx", "movw 4(%bx), %di"}},
      {"BX no copy of SP from under the pushed flags, nor one made before them",
       "\tmov\t2(r1), r14\n\tcmp\tr12, r13\n\tbis\t#1, 4(r1)\n\tjne\tL\n\tmov\t2(r1), r15\n",
       {"movw %sp, %bx", "movw 2(%bx), %si", "cmpw %cx, %dx", "pushfw", "movw %sp, %bx", "orw $1, 6(%bx)", "popfw",
        "jne L", "movw %sp, %bx", "movw 2(%bx), %di"}},
      {"BX no copy once a byte goes through it",
       "\tmov\t2(r1), r12\n\tmov.b\t@r12+, r14\n\tmov\t4(r1), r13\n",
       {"movw %sp, %bx", "movw 2(%bx), %cx", "movw %cx, %bx", "movb 0(%bx), %al", "leaw 1(%bx), %bx", "movw %bx, %cx",
        "movb %al, %bl", "movb $0, %bh", "movw %bx, %si", "movw %sp, %bx", "movw 4(%bx), %dx"}},
      // A move back into the place just copied from is dropped, also behind
      // the clearing of a high byte that cannot overlap either place.
      {"a slot's byte stored back",
       "\tmov.b\t&x, r9\n\tmov.b\tr9, &y\n",
       {"movb x, %al", "movb %al, meldixR9", "movb $0, meldixR9+1", "movb %al, y"}},
      {"a byte in SI used again from AL",
       "\tmov.b\t&x, r14\n\tadd.b\t#1, r14\n",
       {"movb x, %al", "movb $0, %ah", "movw %ax, %si", "addb $1, %al", "movw %ax, %si"}},
      // A number as a byte into a register: one word move. A high byte
      // cleared again while still 0 is not, unless a word write or a label
      // lies between.
      {"mov.b of a number", "\tmov.b\t#200, r14\n\tmov.b\t#-1, r9\n", {"movw $200, %si", "movw $255, meldixR9"}},
      {"a slot's high byte cleared once",
       "\tmov.b\t&x, r9\n\tand.b\t#7, r9\n\tadd.b\tr12, r9\n",
       {"movb x, %al", "movb %al, meldixR9", "movb $0, meldixR9+1", "andb $7, meldixR9", "addb %cl, meldixR9"}},
      {"a high byte cleared again behind a word write",
       "\tmov.b\t&x, r9\n\tadd\tr12, r9\n\tand.b\t#7, r9\n",
       {"movb x, %al", "movb %al, meldixR9", "movb $0, meldixR9+1", "addw %cx, meldixR9", "andb $7, meldixR9",
        "movb $0, meldixR9+1"}},
      {"a high byte cleared again behind a label a way of unknown values joins",
       "\tmov.b\t&x, r13\n\ttst\tr12\n\tjeq\tM\n\tmov\t&y, r13\nM:\n\tand.b\t#7, r13\n",
       {"movb x, %dl", "movb $0, %dh", "testw %cx, %cx", "je M", "movw y, %dx", "andb $7, %dl", "movb $0, %dh"}},
      {"a high byte not cleared where the values followed show it 0",
       "\tmov.b\t&x, r13\nM:\n\tand.b\t#7, r13\n\tmov.b\tr13, r14\n\tinc.b\tr14\n",
       {"movb x, %dl", "movb $0, %dh", "andb $7, %dl", "movw %dx, %si", "movw %si, %ax", "incb %al", "movw %ax, %si"}},
      // mov.b between registers: the low byte, zero-extended, flags kept.
      {"mov.b into a register without a byte half, no flags read",
       "\tmov.b\tr14, r15\n",
       {"movw %si, %di", "andw $255, %di"}},
      {"mov.b into a register without a byte half, flags read",
       "\tcmp\tr12, r13\n\tmov.b\tr14, r15\n\tjeq\tL\n",
       {"cmpw %cx, %dx", "movw %si, %ax", "movb $0, %ah", "movw %ax, %di", "je L"}},
      {"mov.b into a register with a byte half", "\tmov.b\tr14, r12\n", {"movw %si, %cx", "movb $0, %ch"}},
      {"mov.b of a register onto itself", "\tmov.b\tr13, r13\n", {"movb $0, %dh"}},
      {"mov.b of a slot onto itself", "\tmov.b\tr9, r9\n", {"movb $0, meldixR9+1"}},
      {"mov.b between slots", "\tmov.b\tr9, r8\n", {"movw meldixR9, %ax", "movw %ax, meldixR8", "movb $0, meldixR8+1"}},
      {"mov.b of SP's low byte", "\tmov.b\tr1, r12\n", {"movw %sp, %cx", "movb $0, %ch"}},
      {"add of a slot to itself: a shift, flags and all", "\tadd\tr9, r9\n\tjhs\tL\n", {"shlw meldixR9", "jc L"}},
  };
  for (const Row& row : rows) {
    Outcome outcome = translate(fixture(row.body));
    ASSERT_EQ(outcome.exitCode, 0) << row.what << ": " << outcome.error;
    std::vector<std::string> expected = row.expected;
    expected.push_back("ret");
    EXPECT_EQ(instructions(outcome.output), expected) << row.what;
    EXPECT_EQ(assemble(outcome.output), "") << row.what;
  }
}

// A fixture's allocation log, and where expected is given its 8086
// instructions (the fixture's final ret left out).
void checkAllocation(const std::string& what, const std::string& assembly, const std::string& log,
                     std::vector<std::string> expected) {
  Outcome outcome = translate(assembly);
  ASSERT_EQ(outcome.exitCode, 0) << what << ": " << outcome.error;
  EXPECT_EQ(outcome.allocation, log) << what;
  if (!expected.empty()) {
    expected.push_back("ret");
    EXPECT_EQ(instructions(outcome.output), expected) << what;
  }
  EXPECT_EQ(assemble(outcome.output), "") << what;
}

// Each row: a function f, what the allocation log says of it, and where
// that changes the 8086 lines, what they are. At f's ret R12 to R15 are
// live (its results) and R10 (kept for the caller) unless f restores it.
TEST_F(Translate8086, SlotRegistersMoveIntoFreeRegistersWhereItIsProven) {
  // A function that reads r12 alone and sets r13 to r15 before its ret.
  const std::string READS_R12 =
      "\t.type\tg,@function\ng:\n\tmov\tr12, &w\n\tclr\tr13\n\tclr\tr14\n\tclr\tr15\n\tret\n.Lfunc_end1:\n"
      "\t.size\tg, .Lfunc_end1-g\n";
  struct Row {
    std::string what, body, log;
    std::vector<std::string> expected = {};
    std::string after = "";
  } rows[] = {
      {"r11 into BP between f's save and restore of r10",
       "\tpush\tr10\n\tmov\t&x, r11\n\tadd\tr11, r11\n\tmov\tr11, &y\n\tpop\tr10\n\tret\n",
       "f: r11 in r10 (%bp)\n",
       {"pushw %bp", "movw x, %bp", "addw %bp, %bp", "movw %bp, y", "popw %bp", "ret"}},
      {"r11 into CX before CX is set for the result",
       "\tmov\t&x, r11\n\tmov\tr11, &y\n\tmov\t#5, r12\n\tret\n",
       "f: r11 in r12 (%cx)\n",
       {"movw x, %cx", "movw %cx, y", "movw $5, %cx", "ret"}},
      {"a word move from the register is no conflict",
       "\tmov\t&x, r12\n\tmov\tr12, r11\n\tadd\tr11, &y\n\tadd\tr12, &z\n\tret\n",
       "f: r11 in r12 (%cx)\n",
       {"movw x, %cx", "addw %cx, y", "addw %cx, z", "ret"}},
      {"live across a call: only into a register the call keeps",
       "\tpush\tr10\n\tmov\t&x, r11\n\tcall\t#g\n\tmov\tr11, &y\n\tpop\tr10\n\tret\n", "f: r11 in r10 (%bp)\n"},
      {"live across a call and no register free", "\tmov\t&x, r11\n\tcall\t#g\n\tmov\tr11, &y\n\tret\n",
       "f: r11 in its slot: live at once with each of r12, r13, r14, r15, r10\n"},
      {"a call reads only the arguments its function reads",
       "\tmov\t&x, r11\n\tmov\t#1, r12\n\tmov\tr11, &y\n\tcall\t#g\n\tclr\tr13\n\tclr\tr14\n\tclr\tr15\n\tret\n",
       "f: r11 in r13 (%dx)\n",
       {},
       READS_R12},
      {"a kept register saved and restored",
       "\tpush\tr9\n\tmov\t&x, r9\n\tmov\tr9, &y\n\tmov\t#5, r12\n\tpop\tr9\n\tret\n",
       "f: r9 in r12 (%cx)\n",
       {"pushw meldixR9", "movw x, %cx", "movw %cx, y", "movw $5, %cx", "popw meldixR9", "ret"}},
      {"the caller's value read", "\tpush\tr9\n\tmov\tr9, &x\n\tmov\t#5, r12\n\tpop\tr9\n\tret\n",
       "f: r9 in its slot: its value from the caller is read\n"},
      {"a kept register changed without its save", "\tmov\t&x, r9\n\tmov\tr9, &y\n\tmov\t#5, r12\n\tret\n",
       "f: r9 in its slot: not saved and restored on every way out\n"},
      {"a kept register not restored on every way out",
       "\tpush\tr9\n\tmov\t&x, r9\n\tmov\tr9, &y\n\tmov\t#5, r12\n\ttst\tr12\n\tjeq\tL\n\tpop\tr9\n\tret\n",
       "f: r9 in its slot: not saved and restored on every way out\n"},
      {"a restore that a jump passes by is none",
       "\tpush\tr9\n\tmov\t&x, r9\n\tmov\tr9, &y\n\tmov\t#5, r12\n\tjmp\tM\n\tpop\tr9\nM:\n\tret\n",
       "f: r9 in its slot: not saved and restored on every way out\n"},
      {"a branch through a register", "\tmov\t&x, r11\n\tbr\tr11\n",
       "f: every register in its slot: a jump whose targets are not known (line 5: br\tr11)\n"},
      {"a jump to the function's entry", "\tmov\t&x, r11\n\tmov\tr11, &y\n\tjmp\tf\n",
       "f: every register in its slot: a jump whose targets are not known (line 6: jmp\tf)\n"},
      {"a loop: a register written inside it conflicts throughout",
       "\tmov\t#5, r11\nM:\n\tmov\tr11, &y\n\tmov\t&x, r12\n\tdec\tr11\n\tjne\tM\n\tret\n",
       "f: r11 in its slot: live at once with each of r12, r13, r14, r15, r10\n"},
  };
  for (const Row& row : rows) checkAllocation(row.what, fixture(row.body, row.after), row.log, row.expected);
}

// A slot register much used where no register is free trades homes with a
// register for the whole function: the homes exchanged at its entry, in
// front of each ret and around each call.
TEST_F(Translate8086, AMuchUsedSlotRegisterTradesHomesWithARegister) {
  auto times = [](int count, const std::string& text) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += text;
    return lines;
  };
  auto repeated = [](int count, const std::string& text) { return std::vector<std::string>(count, text); };
  auto joined = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
  };
  const std::string EXCHANGE = "xchgw %cx, meldixR9";
  struct Row {
    std::string what, body, log;
    std::vector<std::string> expected;
  } rows[] = {
      {"too few uses to pay for the exchanges",
       "\tpush\tr9\n\tmov\t&x, r9\n" + times(5, "\tadd\tr9, &y\n") + "\tpop\tr9\n\tret\n",
       "f: r9 in its slot: live at once with each of r12, r13, r14, r15, r10\n",
       {}},
      {"exchanged at the entry, around the call and in front of each ret",
       "\tpush\tr9\n\tmov\t&x, r9\n" + times(7, "\tadd\tr9, &y\n") + "\tcall\t#g\n" + times(7, "\tadd\tr9, &y\n") +
           "\tpop\tr9\n\tret\n",
       "f: r9 in its slot: live at once with each of r12, r13, r14, r15, r10\nf: r9 and r12 trade homes (weighted gain "
       "2)\n",
       joined({{EXCHANGE, "pushw %cx", "movw x, %cx"},
               repeated(7, "addw %cx, y"),
               {EXCHANGE, "call g", EXCHANGE},
               repeated(7, "addw %cx, y"),
               {"popw %cx", EXCHANGE, "ret", EXCHANGE}})},
  };
  for (const Row& row : rows) checkAllocation(row.what, fixture(row.body), row.log, row.expected);
}

// A loop of one-bit shifts becomes one shift by CL where the count is
// proven to lie in 1 to 31; every other loop stays a loop. In these
// fixtures r4 to r7 stay in their slots (f saves none of them), and R12,
// f's result, is live to its ret, so CX is kept around the shift.
TEST_F(Translate8086, OneBitShiftLoopsBecomeOneShiftByClWhereTheCountIsProven) {
  const std::string COUNT_0_TO_7 = "\tmov.b\t&x, r6\n\tand.b\t#7, r6\n";
  const std::vector<std::string> COUNT_0_TO_7_LINES = {"movb x, %al", "movb %al, meldixR6", "movb $0, meldixR6+1",
                                                       "andb $7, meldixR6"};
  auto after = [&](std::vector<std::string> lines) {
    lines.insert(lines.begin(), COUNT_0_TO_7_LINES.begin(), COUNT_0_TO_7_LINES.end());
    lines.push_back("ret");  // the fixture's own, behind L
    return lines;
  };
  struct Row {
    std::string what, body;
    std::vector<std::string> expected;  // empty: the loop stays
  } rows[] = {
      {"a count of 0 to 7 guarded by a jeq round the loop",
       COUNT_0_TO_7 +
           "\tcmp.b\t#0, r6\n\tjeq\tM\nN:\n\tclrc\n\trrc\tr5\n\tsub.b\t#1, r6\n\tjne\tN\nM:\n\tmov\tr5, &y\n\tret\n",
       after({"cmpb $0, meldixR6", "je M", "pushw %cx", "movw meldixR6, %cx", "shrw %cl, meldixR5", "popw %cx",
              "movw $0, meldixR6", "movw meldixR5, %ax", "movw %ax, y", "ret"})},
      {"8 less a count of 0 to 7: 1 to 8 without a guard",
       COUNT_0_TO_7 +
           "\tmov.b\t#8, r4\n\tsub.b\tr6, r4\nN:\n\tadd\tr7, r7\n\tsub.b\t#1, r4\n\tjne\tN\n\tmov\tr7, &y\n\tret\n",
       after({"movw $8, meldixR4", "movb meldixR6, %al", "subb %al, meldixR4", "pushw %cx", "movw meldixR4, %cx",
              "shlw %cl, meldixR7", "popw %cx", "movw $0, meldixR4", "movw meldixR7, %ax", "movw %ax, y", "ret"})},
      {"the count's range carried across a label both ways into it keep",
       COUNT_0_TO_7 +
           "\ttst\tr13\n\tjeq\tM\n\tmov\t#1, r5\nM:\n\tcmp.b\t#0, r6\n\tjeq\tK\nN:\n\tclrc\n\trrc\tr5\n\tsub.b\t#1, "
           "r6\n\tjne\tN\nK:\n\tret\n",
       after({"testw %dx, %dx", "je M", "movw $1, meldixR5", "cmpb $0, meldixR6", "je K", "pushw %cx",
              "movw meldixR6, %cx", "shrw %cl, meldixR5", "popw %cx", "movw $0, meldixR6", "ret"})},
      {"the count already in CX: nothing kept, CX cleared as the loop leaves it",
       "\tmov.b\t&x, r12\n\tand.b\t#7, r12\n\tcmp.b\t#0, "
       "r12\n\tjeq\tM\nN:\n\trra\tr14\n\tdec.b\tr12\n\tjne\tN\nM:\n\tret\n",
       {"movb x, %cl", "movb $0, %ch", "andb $7, %cl", "cmpb $0, %cl", "je M", "sarw %cl, %si", "movw $0, %cx", "ret",
        "ret"}},
      {"a count that may pass 31",
       "\tmov.b\t&x, r6\n\tand.b\t#63, r6\n\tcmp.b\t#0, r6\n\tjeq\tM\nN:\n\tclrc\n\trrc\tr5\n\tsub.b\t#1, "
       "r6\n\tjne\tN\nM:\n\tret\n",
       {}},
      {"a count that may be 0 (256 steps), no guard",
       COUNT_0_TO_7 + "N:\n\tclrc\n\trrc\tr5\n\tsub.b\t#1, r6\n\tjne\tN\n\tret\n",
       {}},
      {"a second way into the loop",
       COUNT_0_TO_7 + "\tcmp.b\t#0, r6\n\tjeq\tM\nN:\n\tclrc\n\trrc\tr5\n\tsub.b\t#1, r6\n\tjne\tN\nM:\n\tjmp\tN\n",
       {}},
      {"a flag read behind the loop",
       COUNT_0_TO_7 +
           "\tmov.b\t#8, r4\n\tsub.b\tr6, r4\nN:\n\tadd\tr7, r7\n\tsub.b\t#1, r4\n\tjne\tN\n\tjeq\tL\n\tret\n",
       {}},
      {"R12 itself shifted",
       COUNT_0_TO_7 + "\tmov.b\t#8, r4\n\tsub.b\tr6, r4\nN:\n\tadd\tr12, r12\n\tsub.b\t#1, r4\n\tjne\tN\n\tret\n",
       {}},
      {"a count that a loop before keeps changing",
       "\tmov\t#1, r6\nP:\n\tinc\tr6\n\tcmp\t&x, r6\n\tjne\tP\nN:\n\tadd\tr7, r7\n\tsub\t#1, r6\n\tjne\tN\n\tret\n",
       {}},
  };
  for (const Row& row : rows) {
    Outcome outcome = translate(fixture(row.body));
    ASSERT_EQ(outcome.exitCode, 0) << row.what << ": " << outcome.error;
    std::vector<std::string> lines = instructions(outcome.output);
    if (row.expected.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "jne N"), lines.end()) << row.what;
      for (const std::string& line : lines)
        EXPECT_EQ(line.find("%cl, "), std::string::npos) << row.what << ": " << line;
    } else {
      EXPECT_EQ(lines, row.expected) << row.what;
    }
    EXPECT_EQ(assemble(outcome.output), "") << row.what;
  }
}

// Each row: an MSP430 line the translation does not know or cannot prove
// right, and the reason it gives with the line.
TEST_F(Translate8086, RefusesWhatItCannotProveSafe) {
  // A second function g, and a jump table in read-only data.
  const std::string SECOND = "\t.type\tg,@function\ng:\n\tret\n.Lfunc_end1:\n\t.size\tg, .Lfunc_end1-g\n";
  const std::string TABLE = "\t.section\t.rodata,\"a\",@progbits\nT:\n";
  struct Row {
    std::string body, line, reason, after = "";
  } rows[] = {
      {"\taddc\tr12, r13\n", "addc\tr12, r13", "unknown instruction addc"},
      {"\treti\n", "reti", "unknown instruction reti"},
      {"\tmov\t#1+2*3, r12\n", "mov\t#1+2*3, r12", "unknown expression '1+2*3'"},
      {"\tmov\tr16, r12\n", "mov\tr16, r12", "unknown operand 'r16'"},
      {"\tmov\t@r12-, r13\n", "mov\t@r12-, r13", "unknown operand '@r12-'"},
      {"\tmov\tr12\n", "mov\tr12", "wrong number of operands"},
      {"\tmov\tr12, r2\n", "mov\tr12, r2", "a write to the status register"},
      {"\tmov\tr12, r0\n", "mov\tr12, r0", "a move into the program counter"},
      {"\tmov\t#5, r3\n", "mov\t#5, r3", "register r3 cannot be used here"},
      {"\tpush\tr1\n", "push\tr1", "a push of the stack pointer"},
      {"\tmov.b\tr12, r1\n", "mov.b\tr12, r1", "a byte operation on the stack pointer"},
      {"\tjeq\tL\n", "jeq\tL", "a jump on Z where Z is not known"},
      {"\tcall\t#g\n\tjne\tL\n", "jne\tL", "a jump on Z where Z is not known"},
      {"\tcmp\tr12, r13\nM:\n\tjeq\tL\n", "jeq\tL", "a jump on Z where Z is not known"},
      {"\txor\tr12, r13\n\tjge\tL\n", "jge\tL", "a jump on N and V where they are not known"},
      {"\trrc\tr12\n", "rrc\tr12", "rrc where C is not known"},
      {"\tcmp\tr12, r13\n\trrc\tr12\n\tjeq\tL\n", "jeq\tL", "a jump on Z where Z is not known"},
      {"\tclrc\n\trrc\tr12\n\tjge\tL\n", "jge\tL", "a jump on N and V where they are not known"},
      {"\tcall\t#g\n\tmov\tr2, r13\n", "mov\tr2, r13", "the status register read where its flags are not known"},
      {"\tbic\t#f, r12\n", "bic\t#f, r12", "bic with a symbolic mask"},
      {"\tbr\t#4096\n", "br\t#4096", "a jump to a fixed address"},
      {"\tmeldix.farload 2(r12), r13\n", "meldix.farload 2(r12), r13", "a far access through other than registers"},
      {"\tmeldix.farcopy r14, r15, r12\n", "meldix.farcopy r14, r15, r12",
       "a far copy with its operands elsewhere than in DI, SI and CX"},
      {"\t.weak\tf\n", ".weak\tf", "unknown directive .weak"},
      {"\t.section\t.init,\"ax\",@progbits\n", ".section\t.init,\"ax\",@progbits", "unknown section"},
      {"\t.short\tf-g\n", ".short\tf-g", "unknown expression 'f-g'"},
      {"\t.short\tf@lo\n", ".short\tf@lo", "unknown expression 'f@lo'"},
      // Targets: only a label of the jump's own function is the same
      // instruction on both machines.
      {"\tjne\t.+4\n", "jne\t.+4", "a jump target that is not a label of this function"},
      {"\tcmp\tr12, r13\n\tjeq\tL+2\n", "jeq\tL+2", "a jump target that is not a label of this function"},
      {"\tjmp\tM\n", "jmp\tM", "a jump target that is not a label of this function", SECOND + "M:\n"},
      {"\tjmp\tg\n", "jmp\tg", "a jump target that is not a label of this function", SECOND},
      {"\tbr\t#L+2\n", "br\t#L+2", "a branch target that is neither a label of this function nor a function"},
      {"\tbr\t#.LBB1_1\n", "br\t#.LBB1_1", "a branch target that is neither a label of this function nor a function",
       "\t.type\tg,@function\ng:\n.LBB1_1:\n\tret\n\t.size\tg, 2\n"},
      {"\tcall\t#L\n", "call\t#L", "a call target that is not a function"},
      {"\tcall\t#g+2\n", "call\t#g+2", "a call target that is not a function", SECOND},
      {"\tcall\t#h+2\n", "call\t#h+2", "a call target that is not a function"},
      {"\tcall\t#T\n", "call\t#T", "a call target that is not a function", TABLE + "\t.short\t1\n"},
      {"\tmov\t#L, r12\n", "mov\t#L, r12", "a label inside a function used as a value"},
      {"\tmov\t&L+2, r12\n", "mov\t&L+2, r12", "a label inside a function used as a value"},
      {"", ".short\tL+2", "a label inside a function used as a value", TABLE + "\t.short\tL+2\n"},
      {"\t.short\tL\n", ".short\tL", "a label inside a function used as a value"},
      {"", "br\tT(r12)", "a jump table whose entries are not all labels of this function",
       "\t.type\tg,@function\ng:\n\tbr\tT(r12)\n\t.size\tg, 4\n" + TABLE + "\t.short\tL\n"},
      {"\tmov\t#T, r12\n", "mov\t#T, r12", "a jump table used other than by a branch through it",
       TABLE + "\t.short\tL\n"},
      {"", "nop", "an instruction outside a function", "\tnop\n"},
      {"\t.type\tg,@function\ng:\n", "g:", "a function inside another"},
      {"M:\n\tnop\nM:\t; again\n", "M:\t; again", "a label defined twice"},
      // Addressing modes whose side effect a rule does not carry out.
      {"\ttst\t@r14+\n", "tst\t@r14+", "a post-increment where the rule does not carry out the increment"},
      {"\tbit\t#1, @r14+\n", "bit\t#1, @r14+", "unknown destination operand"},
      {"\tcall\t@r14+\n", "call\t@r14+", "unknown jump target"},
      {"\tmeldix.farload @r14+, r12\n", "meldix.farload @r14+, r12", "a far access through other than registers"},
      {"\tadd\t@r14+, 2(r14)\n", "add\t@r14+, 2(r14)",
       "a post-increment of the register the destination is addressed through"},
      // Operands on r1 a rule does not carry out exactly: under the pushf
      // that keeps the flags SP lies two bytes low, and a post-increment
      // would pop the flags.
      {"\tcmp\tr12, r13\n\tbis\t@r1+, r14\n\tjeq\tL\n", "bis\t@r1+, r14",
       "a post-increment of the stack pointer where the flags are kept"},
      {"\tcmp\tr12, r13\n\tbic\t@r1+, r14\n\tjeq\tL\n", "bic\t@r1+, r14",
       "a post-increment of the stack pointer where the flags are kept"},
      {"\tcmp\tr12, r13\n\tbic\t#1, r1\n\tjeq\tL\n", "bic\t#1, r1",
       "the stack pointer as a register where the flags are kept"},
      {"\tcmp\tr12, r13\n\tbis\tr14, r1\n\tjne\tL\n", "bis\tr14, r1",
       "the stack pointer as a register where the flags are kept"},
      {"\tcmp\tr12, r13\n\tbis\tr1, r14\n\tjhs\tL\n", "bis\tr1, r14",
       "the stack pointer as a register where the flags are kept"},
      {"\tcmp\tr12, r13\n\tbic\tr1, r14\n\tjlo\tL\n", "bic\tr1, r14",
       "the stack pointer as a register where the flags are kept"},
      {"\tcmp\tr12, r13\n\tbis.b\t#1, r1\n\tjeq\tL\n", "bis.b\t#1, r1", "a byte operation on the stack pointer"},
      {"\tmov.b\t@r1+, r12\n", "mov.b\t@r1+, r12", "a byte post-increment of the stack pointer"},
      {"\tpush\t2(r1)\n", "push\t2(r1)", "a push of a stack operand"},
      {"\tpush\t@r1+\n", "push\t@r1+", "a push of a stack operand"},
      {"\tcall\tr1\n", "call\tr1", "a jump to the stack pointer's value"},
      {"\tbr\t2(r1)\n", "br\t2(r1)", "a jump through the stack"},
      // Directive expressions the translation does not evaluate.
      {"", ".comm\tx,2*4,2", "an expression the translation does not evaluate '2*4'", "\t.comm\tx,2*4,2\n"},
      {"", ".comm\tx,8,y", "an expression the translation does not evaluate 'y'", "\t.comm\tx,8,y\n"},
      {"", ".zero\t8+8", "an expression the translation does not evaluate '8+8'", "\t.zero\t8+8\n"},
      {"", ".zero\tn", "an expression the translation does not evaluate 'n'", "\t.zero\tn\n"},
      {"", ".p2align\t1+1", "an expression the translation does not evaluate '1+1'", "\t.p2align\t1+1\n"},
      {"", ".size\tx, .-x", "an expression the translation does not evaluate '.-x'", "x:\n\t.size\tx, .-x\n"},
      {"", ".size\tg, .Lfunc_end0-g", "an expression the translation does not evaluate '.Lfunc_end0-g'",
       "\t.type\tg,@function\ng:\n\tret\n\t.size\tg, .Lfunc_end0-g\n"},
      {"", ".type\tx,@gnu_indirect_function",
       "an expression the translation does not evaluate '@gnu_indirect_function'",
       "\t.type\tx,@gnu_indirect_function\n"},
      {"", ".ascii\t\"a\" \"b\"", "an expression the translation does not evaluate '\"a\" \"b\"'",
       "\t.ascii\t\"a\" \"b\"\n"},
      {"", ".globl\tx+1", "an expression the translation does not evaluate 'x+1'", "\t.globl\tx+1\n"},
      {"", ".zero\t1, 2, 3", "wrong number of operands for .zero", "\t.zero\t1, 2, 3\n"},
  };
  for (const Row& row : rows) {
    std::string assembly = fixture(row.body, row.after);
    Outcome outcome = translate(assembly);
    EXPECT_EQ(outcome.exitCode, 1) << row.line;
    // The line number: the fixture's first line is "\t.text".
    size_t number = 1;
    for (size_t at = 0; at < assembly.find(row.line); ++at) number += assembly[at] == '\n';
    EXPECT_NE(outcome.error.find(":" + std::to_string(number) + ": " + row.reason + ": " + row.line + "\n"),
              std::string::npos)
        << row.line << ": " << outcome.error;
  }
}

// Should a rule ever write an instruction that the 8086 lacks, the assembly
// of the translation fails: .arch i8086 in front of everything it writes.
TEST_F(Translate8086, GnuAsRefusesWhatAnEightySixLacks) {
  Outcome outcome = translate(fixture(""));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.error;
  ASSERT_EQ(assemble(outcome.output), "");
  const std::string LATER[] = {"pushw $5",        "shlw $3, %ax",       "enter $4, $0", "leave",
                               "movzbw %al, %ax", "imulw $3, %ax, %ax", "pusha",        "movl %eax, %ebx",
                               "movw %ax, %fs",   "bound %ax, (%bx)"};
  for (const std::string& instruction : LATER) {
    EXPECT_NE(assemble(outcome.output + "\t" + instruction + "\n"), "") << instruction;
  }
}

}  // namespace
