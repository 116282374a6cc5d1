// meldix-translate-8086: turns the assembly that clang's MSP430 back-end
// writes for the whole program into 8086 assembly for GNU as (.code16,
// .arch i8086).
//
//   meldix-translate-8086 INPUT.s OUTPUT.s [REGISTERS.inc [ALLOCATION.log]]
//
// The step refuses what it cannot show to be safe: every instruction,
// operand form, directive and expression it does not know ends the build
// with the line and the reason, and so does a conditional jump or a read of
// the status register whose flags it cannot account for. REGISTERS.inc
// receives the register map as preprocessor names (R4 to R15), so that the
// helper routines written in 8086 assembly use the same map; ALLOCATION.log
// receives a line for each register the translation moves out of its slot
// within a function, or leaves there and why (see RegisterAllocation).
//
// The two machines:
// - Registers. The MSP430 has R4 to R15 (R12 to R15 carry arguments and
//   results; R11 to R15 are the caller's to save), R1 is the stack pointer,
//   R2 the status register. Five of them live in 8086 registers, the rest in
//   memory slots of the data segment, which the 8086 reads as plain direct
//   operands. AX and BX are the translation's scratch: BX addresses memory
//   through a register that cannot (CX, DX, SP, a slot), AX carries a value
//   between two memory operands or stands in for a register that has no
//   byte half (SI, DI, BP). A call may clobber AX and BX, as it may the
//   caller-saved MSP430 registers.
// - Flags. The MSP430 has N Z C V; the 8086 SF ZF CF OF. After a
//   subtraction or comparison the MSP430's C means no borrow, the inverse of
//   the 8086's CF; `bit`, `and`, `xor` and `sxt` set C to not-Z where the
//   8086 clears CF; the 8086's `inc`, `dec` leave CF alone and `rcr` sets
//   neither ZF nor SF. So the translation follows, instruction by
//   instruction, what the 8086 flags mean in MSP430 terms (FlagState) and
//   picks each conditional jump from that, or refuses it. Which flags are
//   read later (flag liveness, worked out backwards before translating)
//   decides whether the cheaper 8086 forms may be used and whether an
//   instruction that leaves the MSP430's flags alone must keep the 8086's
//   with pushf/popf.
// - Flags are never carried across a label: a conditional jump or a status
//   read after a label, before any instruction has set the flags, is refused.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The register map.

enum class HomeKind { REGISTER, SLOT, STACK_POINTER };

struct RegisterHome {
  HomeKind kind;
  const char* word;  // "%cx", a slot's name, or "%sp"
  const char* low;   // the byte half, or nullptr where there is none
  bool addresses;    // usable as a base register (BX, SI, DI, BP)
};

constexpr int MSP430_REGISTERS = 16;

// Indexed by the MSP430 register number; R0, R2 and R3 have no home.
const RegisterHome REGISTER_MAP[MSP430_REGISTERS] = {
    {HomeKind::SLOT, nullptr, nullptr, false},          // r0: the program counter
    {HomeKind::STACK_POINTER, "%sp", nullptr, false},   // r1
    {HomeKind::SLOT, nullptr, nullptr, false},          // r2: the status register
    {HomeKind::SLOT, nullptr, nullptr, false},          // r3: the constant generator
    {HomeKind::SLOT, "meldixR4", "meldixR4", false},    // r4
    {HomeKind::SLOT, "meldixR5", "meldixR5", false},    // r5
    {HomeKind::SLOT, "meldixR6", "meldixR6", false},    // r6
    {HomeKind::SLOT, "meldixR7", "meldixR7", false},    // r7
    {HomeKind::SLOT, "meldixR8", "meldixR8", false},    // r8
    {HomeKind::SLOT, "meldixR9", "meldixR9", false},    // r9
    {HomeKind::REGISTER, "%bp", nullptr, true},         // r10
    {HomeKind::SLOT, "meldixR11", "meldixR11", false},  // r11
    {HomeKind::REGISTER, "%cx", "%cl", false},          // r12
    {HomeKind::REGISTER, "%dx", "%dl", false},          // r13
    {HomeKind::REGISTER, "%si", nullptr, true},         // r14
    {HomeKind::REGISTER, "%di", nullptr, true},         // r15
};

bool hasHome(int number) { return number == 1 || (number >= 4 && number < MSP430_REGISTERS); }

// ---------------------------------------------------------------------------
// Flags.

enum Flag : unsigned { FLAG_C = 1, FLAG_Z = 2, FLAG_N = 4, FLAG_V = 8 };
constexpr unsigned ALL_FLAGS = FLAG_C | FLAG_Z | FLAG_N | FLAG_V;

// What the 8086's CF says about the MSP430's C.
enum class CarryMeaning {
  INVALID,   // nothing known
  DIRECT,    // CF is C (additions, shifts, clrc, setc)
  INVERTED,  // CF is not C (subtractions, comparisons, tst)
  NOT_ZERO,  // C is not ZF (bit, and, xor, sxt); CF is 0
};

struct FlagState {
  CarryMeaning carry = CarryMeaning::INVALID;
  bool zeroAndSign = false;  // ZF and SF are Z and N
  bool overflow = false;     // OF is V
};

const FlagState UNKNOWN_FLAGS{};

// ---------------------------------------------------------------------------
// Parsing.

struct Failure {
  std::string reason;
};

[[noreturn]] void refuse(const std::string& reason) { throw Failure{reason}; }

enum class OperandKind {
  REGISTER,       // Rn
  IMMEDIATE,      // #expr
  ABSOLUTE,       // &expr
  INDEXED,        // expr(Rn)
  INDIRECT,       // @Rn
  POSTINCREMENT,  // @Rn+
  LABEL,          // expr (jump targets)
};

struct Operand {
  OperandKind kind;
  int reg = -1;
  std::string expression;  // immediate value, address or displacement
};

// Numbers and symbol plus or minus a number: all the back-end writes, and
// all that is passed on.
bool isExpression(const std::string& text) {
  static const std::regex FORM("-?[0-9]+|[A-Za-z_.$][A-Za-z0-9_.$]*([+-][0-9]+)?");
  return std::regex_match(text, FORM);
}

bool isNumber(const std::string& text) {
  static const std::regex FORM("-?[0-9]+");
  return std::regex_match(text, FORM);
}

std::string checkedExpression(const std::string& text) {
  if (!isExpression(text)) refuse("unknown expression '" + text + "'");
  return text;
}

std::optional<int> registerNumber(const std::string& text) {
  static const std::regex FORM("r([0-9]|1[0-5])");
  std::smatch match;
  if (!std::regex_match(text, match, FORM)) return std::nullopt;
  return std::stoi(match[1]);
}

Operand parseOperand(const std::string& text) {
  if (auto number = registerNumber(text)) return {OperandKind::REGISTER, *number, ""};
  if (text.size() > 1 && text[0] == '#') return {OperandKind::IMMEDIATE, -1, checkedExpression(text.substr(1))};
  if (text.size() > 1 && text[0] == '&') return {OperandKind::ABSOLUTE, -1, checkedExpression(text.substr(1))};
  if (text.size() > 1 && text[0] == '@') {
    bool increment = text.back() == '+';
    auto number = registerNumber(text.substr(1, text.size() - 1 - (increment ? 1 : 0)));
    if (!number) refuse("unknown operand '" + text + "'");
    return {increment ? OperandKind::POSTINCREMENT : OperandKind::INDIRECT, *number, ""};
  }
  static const std::regex INDEXED_FORM("(.+)\\((r[0-9]+)\\)");
  std::smatch match;
  if (std::regex_match(text, match, INDEXED_FORM)) {
    auto number = registerNumber(match[2]);
    if (!number) refuse("unknown operand '" + text + "'");
    return {OperandKind::INDEXED, *number, checkedExpression(match[1])};
  }
  static const std::regex REGISTER_LIKE("r[0-9]+");
  if (isExpression(text) && !isNumber(text) && !std::regex_match(text, REGISTER_LIKE)) {
    return {OperandKind::LABEL, -1, text};
  }
  refuse("unknown operand '" + text + "'");
}

struct Line {
  int number;
  std::string text;                   // as read
  std::string label;                  // "name" of "name:", or empty
  std::string mnemonic;               // instruction or directive, or empty
  std::vector<std::string> operands;  // split at top-level commas
};

// Drops a comment (';' outside a string) and trailing blanks.
std::string withoutComment(const std::string& text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char character = text[i];
    if (quoted && character == '\\') {
      ++i;
      continue;
    }
    if (character == '"') quoted = !quoted;
    if (!quoted && character == ';') return text.substr(0, i);
  }
  return text;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> splitOperands(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char character = text[i];
    if (quoted && character == '\\' && i + 1 < text.size()) {
      current += character;
      current += text[++i];
      continue;
    }
    if (character == '"') quoted = !quoted;
    if (!quoted && character == '(') ++depth;
    if (!quoted && character == ')') --depth;
    if (!quoted && depth == 0 && character == ',') {
      parts.push_back(trimmed(current));
      current.clear();
      continue;
    }
    current += character;
  }
  if (!trimmed(current).empty() || !parts.empty()) parts.push_back(trimmed(current));
  return parts;
}

Line parseLine(int number, const std::string& text) {
  Line line{number, text, "", "", {}};
  std::string rest = trimmed(withoutComment(text));
  static const std::regex LABEL_FORM("([A-Za-z_.$][A-Za-z0-9_.$]*):(.*)");
  std::smatch match;
  if (std::regex_match(rest, match, LABEL_FORM)) {
    line.label = match[1];
    rest = trimmed(match[2]);
  }
  if (rest.empty()) return line;
  size_t end = rest.find_first_of(" \t");
  line.mnemonic = rest.substr(0, end);
  if (end != std::string::npos) line.operands = splitOperands(trimmed(rest.substr(end)));
  return line;
}

// ---------------------------------------------------------------------------
// The instruction rules.

enum class Action {
  MOVE,                 // mov src, dst
  CLEAR,                // clr dst
  ADD,                  // add src, dst (inc, incd as add #1, #2)
  SUBTRACT,             // sub src, dst (dec, decd as sub #1, #2)
  COMPARE,              // cmp src, dst
  TEST,                 // tst dst
  AND,                  // and src, dst
  BIT,                  // bit src, dst
  XOR,                  // xor src, dst
  INVERT,               // inv dst
  BIS,                  // bis src, dst: or, flags kept
  BIC,                  // bic src, dst: and not, flags kept
  SHIFT_RIGHT,          // rra dst
  ROTATE_CARRY,         // rrc dst
  SWAP_BYTES,           // swpb dst
  SIGN_EXTEND,          // sxt dst
  CLEAR_CARRY,          // clrc
  SET_CARRY,            // setc
  PUSH,                 // push src
  POP,                  // pop dst
  CALL,                 // call src
  RETURN,               // ret
  BRANCH,               // br src
  JUMP,                 // jmp label
  JUMP_IF,              // jeq, jne, jhs, jlo, jge, jl, jn
  NOP,                  // nop
  FAR_LOAD,             // meldix.farload Raddress, Rdst: a byte through ES
  FAR_STORE,            // meldix.farstore Rvalue, Raddress: a byte through ES
  FAR_COPY,             // meldix.farcopy Rtarget, Rsource, Rcount: rep movsb, in DI, SI, CX
  SHIFT_RIGHT_LOGICAL,  // clrc then rrc dst, taken together (see LOGICAL_SHIFT_RIGHT)
};

// Flag effects on the MSP430, in its own terms.
enum class Effect {
  KEEPS,   // leaves N Z C V as they were
  SETS,    // sets all four (the 8086 translation says what they mean)
  CARRY,   // sets C alone (clrc, setc)
  UNKNOWN  // calls and returns: nothing is known afterwards
};

struct Rule {
  const char* mnemonic;
  Action action;
  bool byteForm;
  int operandCount;
  Effect effect;
  unsigned reads;     // flags the instruction itself reads
  const char* extra;  // for inc/dec/incd/decd: the immediate; for jumps: the condition
};

// One table: each MSP430 instruction the back-end writes and what it means.
// Flags read are those of the jumps and of rrc; the status register read as
// a value (r2 as a source operand) reads all four.
const Rule RULES[] = {
    {"mov", Action::MOVE, false, 2, Effect::KEEPS, 0, nullptr},
    {"mov.b", Action::MOVE, true, 2, Effect::KEEPS, 0, nullptr},
    {"clr", Action::CLEAR, false, 1, Effect::KEEPS, 0, nullptr},
    {"clr.b", Action::CLEAR, true, 1, Effect::KEEPS, 0, nullptr},
    {"add", Action::ADD, false, 2, Effect::SETS, 0, nullptr},
    {"add.b", Action::ADD, true, 2, Effect::SETS, 0, nullptr},
    {"inc", Action::ADD, false, 1, Effect::SETS, 0, "1"},
    {"inc.b", Action::ADD, true, 1, Effect::SETS, 0, "1"},
    {"incd", Action::ADD, false, 1, Effect::SETS, 0, "2"},
    {"incd.b", Action::ADD, true, 1, Effect::SETS, 0, "2"},
    {"sub", Action::SUBTRACT, false, 2, Effect::SETS, 0, nullptr},
    {"sub.b", Action::SUBTRACT, true, 2, Effect::SETS, 0, nullptr},
    {"dec", Action::SUBTRACT, false, 1, Effect::SETS, 0, "1"},
    {"dec.b", Action::SUBTRACT, true, 1, Effect::SETS, 0, "1"},
    {"decd", Action::SUBTRACT, false, 1, Effect::SETS, 0, "2"},
    {"decd.b", Action::SUBTRACT, true, 1, Effect::SETS, 0, "2"},
    {"cmp", Action::COMPARE, false, 2, Effect::SETS, 0, nullptr},
    {"cmp.b", Action::COMPARE, true, 2, Effect::SETS, 0, nullptr},
    {"tst", Action::TEST, false, 1, Effect::SETS, 0, nullptr},
    {"tst.b", Action::TEST, true, 1, Effect::SETS, 0, nullptr},
    {"and", Action::AND, false, 2, Effect::SETS, 0, nullptr},
    {"and.b", Action::AND, true, 2, Effect::SETS, 0, nullptr},
    {"bit", Action::BIT, false, 2, Effect::SETS, 0, nullptr},
    {"bit.b", Action::BIT, true, 2, Effect::SETS, 0, nullptr},
    {"xor", Action::XOR, false, 2, Effect::SETS, 0, nullptr},
    {"xor.b", Action::XOR, true, 2, Effect::SETS, 0, nullptr},
    {"inv", Action::INVERT, false, 1, Effect::SETS, 0, nullptr},
    {"inv.b", Action::INVERT, true, 1, Effect::SETS, 0, nullptr},
    {"bis", Action::BIS, false, 2, Effect::KEEPS, 0, nullptr},
    {"bis.b", Action::BIS, true, 2, Effect::KEEPS, 0, nullptr},
    {"bic", Action::BIC, false, 2, Effect::KEEPS, 0, nullptr},
    {"bic.b", Action::BIC, true, 2, Effect::KEEPS, 0, nullptr},
    {"rra", Action::SHIFT_RIGHT, false, 1, Effect::SETS, 0, nullptr},
    {"rra.b", Action::SHIFT_RIGHT, true, 1, Effect::SETS, 0, nullptr},
    {"rrc", Action::ROTATE_CARRY, false, 1, Effect::SETS, FLAG_C, nullptr},
    {"rrc.b", Action::ROTATE_CARRY, true, 1, Effect::SETS, FLAG_C, nullptr},
    {"swpb", Action::SWAP_BYTES, false, 1, Effect::KEEPS, 0, nullptr},
    {"sxt", Action::SIGN_EXTEND, false, 1, Effect::SETS, 0, nullptr},
    {"clrc", Action::CLEAR_CARRY, false, 0, Effect::CARRY, 0, nullptr},
    {"setc", Action::SET_CARRY, false, 0, Effect::CARRY, 0, nullptr},
    {"push", Action::PUSH, false, 1, Effect::KEEPS, 0, nullptr},
    {"pop", Action::POP, false, 1, Effect::KEEPS, 0, nullptr},
    {"call", Action::CALL, false, 1, Effect::UNKNOWN, 0, nullptr},
    {"ret", Action::RETURN, false, 0, Effect::UNKNOWN, 0, nullptr},
    {"br", Action::BRANCH, false, 1, Effect::UNKNOWN, 0, nullptr},
    {"jmp", Action::JUMP, false, 1, Effect::UNKNOWN, 0, nullptr},
    {"jeq", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_Z, "eq"},
    {"jz", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_Z, "eq"},
    {"jne", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_Z, "ne"},
    {"jnz", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_Z, "ne"},
    {"jhs", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_C, "hs"},
    {"jc", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_C, "hs"},
    {"jlo", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_C, "lo"},
    {"jnc", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_C, "lo"},
    {"jge", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_N | FLAG_V, "ge"},
    {"jl", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_N | FLAG_V, "l"},
    {"jn", Action::JUMP_IF, false, 1, Effect::KEEPS, FLAG_N, "n"},
    {"nop", Action::NOP, false, 0, Effect::KEEPS, 0, nullptr},
    {"meldix.farload", Action::FAR_LOAD, true, 2, Effect::KEEPS, 0, nullptr},
    {"meldix.farstore", Action::FAR_STORE, true, 2, Effect::KEEPS, 0, nullptr},
    {"meldix.farcopy", Action::FAR_COPY, false, 3, Effect::KEEPS, 0, nullptr},
};

// clrc then rrc on a word: a shift right with a zero in, the 8086's shr by
// one. CF is the bit shifted out, ZF and SF are rrc's Z and N (N is the
// zero shifted in); OF is the operand's old sign bit, not V. No mnemonic
// names it: the translation takes the pair for it (translateLogicalShift).
const Rule LOGICAL_SHIFT_RIGHT = {"clrc; rrc", Action::SHIFT_RIGHT_LOGICAL, false, 1, Effect::SETS, 0, nullptr};

const Rule* findRule(const std::string& mnemonic) {
  for (const Rule& rule : RULES) {
    if (mnemonic == rule.mnemonic) return &rule;
  }
  return nullptr;
}

bool isStatusRegister(const Operand& operand) { return operand.kind == OperandKind::REGISTER && operand.reg == 2; }

// The flags an instruction reads: its own, and all four where it reads the
// status register as a value.
unsigned flagsRead(const Rule& rule, const std::vector<Operand>& operands) {
  unsigned reads = rule.reads;
  for (const Operand& operand : operands) {
    if (isStatusRegister(operand)) reads |= ALL_FLAGS;
  }
  return reads;
}

// ---------------------------------------------------------------------------
// Directives: each the back-end writes, checked and passed on.

// What each directive passed on takes, operand by operand: the forms GNU as
// reads the same way on either machine. Anything else in them is an
// expression the translation does not evaluate, and refused.
enum class DirectiveOperand {
  SYMBOL,       // a name
  NUMBER,       // a decimal or hexadecimal constant
  STRING,       // a quoted string
  SYMBOL_TYPE,  // @function or @object
  SYMBOL_SIZE,  // a number, or END-NAME for a function (checked with the program's layout)
};

struct DirectiveForm {
  const char* name;
  int least;                               // operands at least
  std::vector<DirectiveOperand> operands;  // the last one repeats up to any count
  bool repeats;
};

const DirectiveForm PASSED_DIRECTIVES[] = {
    {".text", 0, {}, false},
    {".data", 0, {}, false},
    {".globl", 1, {DirectiveOperand::SYMBOL}, false},
    {".local", 1, {DirectiveOperand::SYMBOL}, false},
    {".type", 2, {DirectiveOperand::SYMBOL, DirectiveOperand::SYMBOL_TYPE}, false},
    {".size", 2, {DirectiveOperand::SYMBOL, DirectiveOperand::SYMBOL_SIZE}, false},
    {".file", 1, {DirectiveOperand::STRING}, false},
    {".ident", 1, {DirectiveOperand::STRING}, false},
    {".ascii", 1, {DirectiveOperand::STRING}, true},
    {".asciz", 1, {DirectiveOperand::STRING}, true},
    // .zero COUNT[, FILL]; .p2align POWER[, FILL[, MOST]]; .comm NAME, SIZE[, ALIGNMENT]
    {".zero", 1, {DirectiveOperand::NUMBER, DirectiveOperand::NUMBER}, false},
    {".p2align", 1, {DirectiveOperand::NUMBER, DirectiveOperand::NUMBER, DirectiveOperand::NUMBER}, false},
    {".comm", 2, {DirectiveOperand::SYMBOL, DirectiveOperand::NUMBER, DirectiveOperand::NUMBER}, false},
};

bool isSymbol(const std::string& text) {
  static const std::regex FORM("[A-Za-z_.$][A-Za-z0-9_.$]*");
  return std::regex_match(text, FORM);
}

bool isDirectiveOperand(DirectiveOperand form, const std::string& text) {
  static const std::regex NUMBER_FORM("-?[0-9]+|0x[0-9A-Fa-f]+");
  static const std::regex STRING_FORM("\"([^\"\\\\]|\\\\.)*\"");
  static const std::regex SIZE_FORM("[0-9]+|[A-Za-z_.$][A-Za-z0-9_.$]*-[A-Za-z_.$][A-Za-z0-9_.$]*");
  switch (form) {
    case DirectiveOperand::SYMBOL: return isSymbol(text);
    case DirectiveOperand::NUMBER: return std::regex_match(text, NUMBER_FORM);
    case DirectiveOperand::STRING: return std::regex_match(text, STRING_FORM);
    case DirectiveOperand::SYMBOL_TYPE: return text == "@function" || text == "@object";
    case DirectiveOperand::SYMBOL_SIZE: return std::regex_match(text, SIZE_FORM);
  }
  return false;
}

bool isKnownSection(const std::string& name) {
  static const std::regex FORM(
      "\\.(text|rodata|data|bss)(\\.[A-Za-z0-9_.$]+)?|\\.selfname|\\.lastinsegment|\"\\.note\\.GNU-stack\"");
  return std::regex_match(name, FORM);
}

// The linker options that LLVM records for its own linker: nothing for this
// link. The section is dropped, and anything placed in it refused.
bool isLinkerOptions(const Line& line) {
  return line.mnemonic == ".section" && !line.operands.empty() && line.operands[0] == "\".linker-options\"";
}

void checkDirective(const Line& line) {
  const std::string& name = line.mnemonic;
  if (name == ".section") {
    if (line.operands.empty() || !isKnownSection(line.operands[0])) refuse("unknown section");
    static const std::regex FLAGS_FORM("\"[aMSwx]*\"");
    static const std::regex TYPE_FORM("@(progbits|nobits)");
    if (line.operands.size() > 1 && !std::regex_match(line.operands[1], FLAGS_FORM)) refuse("unknown section flags");
    if (line.operands.size() > 2 && !std::regex_match(line.operands[2], TYPE_FORM)) refuse("unknown section type");
    if (line.operands.size() > 3 && !isNumber(line.operands[3])) refuse("unknown section entry size");
    if (line.operands.size() > 4) refuse("unknown section form");
    return;
  }
  if (name == ".byte" || name == ".short" || name == ".long") {
    for (const std::string& value : line.operands) checkedExpression(value);
    return;
  }
  for (const DirectiveForm& form : PASSED_DIRECTIVES) {
    if (name != form.name) continue;
    size_t count = line.operands.size();
    if (count < static_cast<size_t>(form.least) || (!form.repeats && count > form.operands.size())) {
      refuse("wrong number of operands for " + name);
    }
    for (size_t i = 0; i < count; ++i) {
      DirectiveOperand expected = form.operands[std::min(i, form.operands.size() - 1)];
      if (!isDirectiveOperand(expected, line.operands[i])) {
        refuse("an expression the translation does not evaluate '" + line.operands[i] + "'");
      }
    }
    return;
  }
  refuse("unknown directive " + name);
}

// ---------------------------------------------------------------------------
// The operand translator.

struct Translator;

// An operand in 8086 terms, once any base register it needs is in place.
struct Place {
  std::string text;     // as GNU as reads it
  bool memory = false;  // a memory operand (also a slot register)
  bool immediate = false;
  const char* reg = nullptr;  // the 16-bit register, where it is one
  const char* low = nullptr;  // its byte half, where it has one
};

struct Translator {
  std::vector<std::string> out;  // 8086 lines of the current instruction
  bool flagsClobbered = false;   // the lines alter the 8086 flags
  int stackBias = 0;             // bytes pushed in front (pushf), for SP-relative operands
  bool bxInUse = false;          // BX holds a base for an operand of this instruction
  // The MSP430 register BX holds a copy of, or -1: on entry what the
  // instructions before left there (Program::bxHolds_), on exit what these
  // lines leave.
  int bxHolds = -1;

  void emit(const std::string& text, bool clobbers = false) {
    out.push_back("\t" + text);
    if (clobbers) flagsClobbered = true;
    if (writesBx(text)) bxHolds = -1;
  }

  // AT&T syntax: the destination comes last. A call may change BX too.
  static bool writesBx(const std::string& text) {
    auto endsWith = [&](const char* name) {
      std::string ending = name;
      return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
    };
    return endsWith("%bx") || endsWith("%bl") || endsWith("%bh") || text.rfind("call", 0) == 0 ||
           text.rfind("xchg", 0) == 0;
  }

  // A register's home as an operand.
  Place home(int number) {
    if (!hasHome(number)) refuse("register r" + std::to_string(number) + " cannot be used here");
    // With the flags pushed to keep them, SP lies two bytes below the
    // MSP430's: memory through it is displaced to match (displaced), the
    // register itself, read or written, is not.
    if (number == 1 && stackBias != 0) refuse("the stack pointer as a register where the flags are kept");
    const RegisterHome& home = REGISTER_MAP[number];
    Place place;
    place.text = home.word;
    if (home.kind == HomeKind::SLOT) {
      place.memory = true;
      place.low = home.low;
    } else {
      place.reg = home.word;
      place.low = home.low;
    }
    return place;
  }

  // A base register for memory operands: the register itself where the
  // 8086 can address through it, else BX loaded from it.
  std::string base(int number) {
    if (number == 2 || number == 3 || number == 0) refuse("memory through r" + std::to_string(number));
    const RegisterHome& registerHome = REGISTER_MAP[number];
    if (registerHome.addresses) return registerHome.word;
    if (bxInUse) refuse("two operands need BX as their base");
    bxInUse = true;
    // Where the flags are kept, SP lies two bytes low: a copy of SP made
    // then is not one of the MSP430's SP, and one made before is not the
    // SP the biased displacements count from.
    bool exact = number != 1 || stackBias == 0;
    if (bxHolds == number && exact) return "%bx";
    emit(std::string("movw ") + registerHome.word + ", %bx");
    bxHolds = exact ? number : -1;
    return "%bx";
  }

  std::string displaced(const std::string& expression, int number) {
    std::string displacement = expression;
    if (number == 1 && stackBias != 0) {
      if (!isNumber(expression)) refuse("a symbolic offset from the stack pointer");
      displacement = std::to_string(std::stol(expression) + stackBias);
    }
    return displacement + "(" + base(number) + ")";
  }

  // The place of a source or destination operand. A post-increment has
  // none: its increment is a second step that only the source load
  // (incrementedSource) carries out, so every other rule refuses it here.
  Place place(const Operand& operand) {
    Place place;
    switch (operand.kind) {
      case OperandKind::REGISTER:
        if (isStatusRegister(operand)) refuse("the status register in this position");
        return home(operand.reg);
      case OperandKind::IMMEDIATE:
        place.text = "$" + operand.expression;
        place.immediate = true;
        return place;
      case OperandKind::ABSOLUTE:
        place.text = operand.expression;
        place.memory = true;
        return place;
      case OperandKind::INDEXED:
        place.text = displaced(operand.expression, operand.reg);
        place.memory = true;
        return place;
      case OperandKind::INDIRECT:
        place.text = displaced("0", operand.reg);
        place.memory = true;
        return place;
      case OperandKind::POSTINCREMENT: refuse("a post-increment where the rule does not carry out the increment");
      case OperandKind::LABEL: break;
    }
    refuse("a label where a value is meant");
  }

  // The memory a post-increment reads, before its increment.
  Place incrementedSource(const Operand& operand) {
    Place place;
    place.text = displaced("0", operand.reg);
    place.memory = true;
    return place;
  }
};

const char* suffix(bool byteForm) { return byteForm ? "b" : "w"; }

// ---------------------------------------------------------------------------
// Translating one instruction.

struct Instruction {
  const Line* line;
  const Rule* rule;
  std::vector<Operand> operands;
  unsigned liveAfter = 0;  // flags read later, before any instruction sets them again
  // Pairs of a slot register and a register whose homes are exchanged in
  // front of the instruction and behind it (see RegisterAllocation).
  std::vector<std::pair<int, int>> exchangesBefore, exchangesAfter;
  // Where the instruction starts a loop of one-bit shifts taken as one shift
  // by CL (see followValues): the line of the loop's last instruction, the
  // 8086 shift, the register shifted and the counter, and whether CX must be
  // kept around it and the counter cleared after it.
  struct ShiftByCount {
    size_t lastLine = 0;
    const char* shift = nullptr;
    int shifted = -1, counter = -1;
    bool keepCx = true, clearCounter = true;
  };
  std::optional<ShiftByCount> shiftByCount;
  // Proven by the values followed forward (see followValues): the source
  // register holds a number below 256, and the destination register does
  // before the instruction (so a byte written into it leaves its high byte 0).
  bool sourceFitsByte = false, destinationFitsByte = false;
};

// Whether BX, a copy of register number after an instruction's lines ran
// (or -1), is still one once the instruction is done: the register is not
// written (conservatively: not named as a register or post-increment, SP
// not moved by a push, pop, call or return) and no register is changed
// behind the operands' back (a call clobbers the caller's registers, a far
// copy CX, SI and DI).
bool keepsBxCopy(const Instruction& instruction, int number) {
  if (number < 0) return false;
  switch (instruction.rule->action) {
    case Action::CALL:
    case Action::RETURN:
    case Action::BRANCH:
    case Action::JUMP:
    case Action::FAR_COPY: return false;
    case Action::PUSH:
    case Action::POP:
      if (number == 1) return false;
      break;
    default: break;
  }
  for (const Operand& operand : instruction.operands) {
    if ((operand.kind == OperandKind::REGISTER || operand.kind == OperandKind::POSTINCREMENT) &&
        operand.reg == number) {
      return false;
    }
  }
  return true;
}

bool sameRegister(const Operand& operand, int number) {
  return operand.kind == OperandKind::REGISTER && operand.reg == number;
}

// A register operand with a home (not r0, r2, r3).
bool isHomeRegister(const Operand& operand) { return operand.kind == OperandKind::REGISTER && hasHome(operand.reg); }

class Program {
 public:
  explicit Program(std::vector<Line> lines) : lines_(std::move(lines)) {}

  // Writes the translation, and a line per register decision to the log.
  void translate(std::ostream& output, std::ostream& log);

 private:
  std::vector<Line> lines_;
  FlagState flags_;
  int bxHolds_ = -1;  // the MSP430 register BX holds a copy of, or -1 (never across a label)

  void translateInstruction(Instruction& instruction, std::vector<std::string>& lines);
  bool translateStatusBit(size_t at, std::vector<Instruction>& instructions, const std::vector<int>& instructionAt,
                          std::vector<std::string>& lines, size_t& last);
  int followingInstruction(size_t at, const std::vector<int>& instructionAt) const;
  int logicalShiftAt(size_t at, const std::vector<Instruction>& instructions,
                     const std::vector<int>& instructionAt) const;
  FlagState run(Translator& t, const Instruction& instruction);
  void materialiseStatus(Translator& t);
  std::string conditionFor(const std::string& condition);
};

// The status register as a value, in the MSP430's layout (C bit 0, Z bit 1,
// N bit 2, V bit 8) in AX, from the 8086 flags as they stand; the helper
// routines keep the flags.
void Program::materialiseStatus(Translator& t) {
  if (!flags_.zeroAndSign || !flags_.overflow) refuse("the status register read where its flags are not known");
  switch (flags_.carry) {
    case CarryMeaning::DIRECT: t.emit("call meldixStatusDirect"); return;
    case CarryMeaning::INVERTED: t.emit("call meldixStatusInverted"); return;
    case CarryMeaning::NOT_ZERO: t.emit("call meldixStatusNotZero"); return;
    case CarryMeaning::INVALID: break;
  }
  refuse("the status register read where its flags are not known");
}

// The 8086 condition for an MSP430 one, from what the flags mean now.
std::string Program::conditionFor(const std::string& condition) {
  if (condition == "eq" || condition == "ne") {
    if (!flags_.zeroAndSign) refuse("a jump on Z where Z is not known");
    return condition == "eq" ? "e" : "ne";
  }
  if (condition == "n") {
    if (!flags_.zeroAndSign) refuse("a jump on N where N is not known");
    return "s";
  }
  if (condition == "ge" || condition == "l") {
    if (!flags_.zeroAndSign || !flags_.overflow) refuse("a jump on N and V where they are not known");
    return condition;
  }
  bool whenSet = condition == "hs";
  switch (flags_.carry) {
    case CarryMeaning::DIRECT: return whenSet ? "c" : "nc";
    case CarryMeaning::INVERTED: return whenSet ? "nc" : "c";
    case CarryMeaning::NOT_ZERO: return whenSet ? "nz" : "z";
    case CarryMeaning::INVALID: break;
  }
  refuse("a jump on C where C is not known");
}

FlagState arithmeticFlags(CarryMeaning carry) { return {carry, true, true}; }

FlagState Program::run(Translator& t, const Instruction& instruction) {
  const Rule& rule = *instruction.rule;
  const std::vector<Operand>& operands = instruction.operands;
  bool byteForm = rule.byteForm;
  const char* size = suffix(byteForm);
  unsigned live = instruction.liveAfter;
  FlagState kept = flags_;
  if (operands.size() == 2 && operands[0].kind == OperandKind::POSTINCREMENT &&
      (operands[1].kind == OperandKind::INDEXED || operands[1].kind == OperandKind::INDIRECT) &&
      operands[1].reg == operands[0].reg) {
    refuse("a post-increment of the register the destination is addressed through");
  }

  // A value operand: the status register, a post-increment, or a place.
  // With two memory operands, or where a byte half is missing, the source
  // goes through AX first.
  auto loadToAccumulator = [&](const Operand& operand) {
    if (isStatusRegister(operand)) {
      if (byteForm) refuse("the status register read as a byte");
      materialiseStatus(t);
      return;
    }
    Place source = operand.kind == OperandKind::POSTINCREMENT ? t.incrementedSource(operand) : t.place(operand);
    if (byteForm) {
      if (source.reg != nullptr && source.low == nullptr) {
        t.emit(std::string("movw ") + source.reg + ", %ax");
      } else {
        t.emit(std::string("movb ") + (source.low != nullptr ? source.low : source.text.c_str()) + ", %al");
      }
    } else {
      t.emit("movw " + source.text + ", %ax");
    }
    if (operand.kind == OperandKind::POSTINCREMENT) {
      // The MSP430 steps SP by two for a byte too; and where the flags are
      // kept, the increment would pop the pushed flags instead.
      if (operand.reg == 1 && byteForm) refuse("a byte post-increment of the stack pointer");
      if (operand.reg == 1 && t.stackBias != 0)
        refuse("a post-increment of the stack pointer where the flags are kept");
      std::string step = byteForm ? "1" : "2";
      const RegisterHome& registerHome = REGISTER_MAP[operand.reg];
      if (registerHome.addresses) {
        t.emit(std::string("leaw ") + step + "(" + registerHome.word + "), " + registerHome.word);
      } else {
        t.emit("leaw " + step + "(%bx), %bx");
        t.emit(std::string("movw %bx, ") + registerHome.word);
      }
    }
    t.bxInUse = false;
  };
  auto accumulator = [&]() {
    Place place;
    place.text = byteForm ? "%al" : "%ax";
    place.reg = "%ax";
    place.low = "%al";
    return place;
  };
  auto needsAccumulator = [&](const Operand& operand) {
    return isStatusRegister(operand) || operand.kind == OperandKind::POSTINCREMENT;
  };

  // The source, where an instruction has one, ready for combination with a
  // destination place.
  auto sourceFor = [&](const Operand& operand, const Operand& destination) {
    bool destinationMemory =
        destination.kind != OperandKind::REGISTER || REGISTER_MAP[destination.reg].kind == HomeKind::SLOT;
    bool destinationNeedsBx = (destination.kind == OperandKind::INDEXED || destination.kind == OperandKind::INDIRECT) &&
                              !REGISTER_MAP[destination.reg].addresses;
    if (needsAccumulator(operand)) {
      loadToAccumulator(operand);
      return accumulator();
    }
    if (operand.kind == OperandKind::REGISTER) {
      Place source = t.home(operand.reg);
      if (byteForm && source.reg != nullptr && source.low == nullptr) {
        t.emit(std::string("movw ") + source.reg + ", %ax");
        return accumulator();
      }
      if (source.memory && destinationMemory) {
        loadToAccumulator(operand);
        return accumulator();
      }
      if (byteForm && source.low != nullptr) source.text = source.low;
      return source;
    }
    if (operand.kind == OperandKind::IMMEDIATE) return t.place(operand);
    // A memory source.
    if (destinationMemory || destinationNeedsBx) {
      loadToAccumulator(operand);
      return accumulator();
    }
    return t.place(operand);
  };

  // The destination, with a stand-in where the register has no byte half;
  // finish() writes the stand-in back and clears a register's high byte
  // after a byte operation, as the MSP430 does.
  std::string standIn;
  const char* standInFor = nullptr;
  int destinationRegister = -1;
  // An instruction that only writes its destination needs no copy of the
  // register's old value in the stand-in.
  bool writesOnly = rule.action == Action::MOVE || rule.action == Action::CLEAR || rule.action == Action::FAR_LOAD;
  auto destinationFor = [&](const Operand& operand, bool usedAccumulator) {
    if (isStatusRegister(operand)) refuse("a write to the status register");
    if (operand.kind == OperandKind::IMMEDIATE || operand.kind == OperandKind::POSTINCREMENT ||
        operand.kind == OperandKind::LABEL) {
      refuse("unknown destination operand");
    }
    if (operand.kind == OperandKind::INDIRECT) refuse("unknown destination operand");
    Place place = t.place(operand);
    if (operand.kind == OperandKind::REGISTER) {
      destinationRegister = operand.reg;
      if (operand.reg == 1 && byteForm) refuse("a byte operation on the stack pointer");
      if (byteForm && place.reg != nullptr && place.low == nullptr) {
        const char* temporary = usedAccumulator ? "%bx" : "%ax";
        if (!writesOnly) t.emit(std::string("movw ") + place.reg + ", " + temporary);
        standIn = temporary;
        standInFor = place.reg;
        place.text = usedAccumulator ? "%bl" : "%al";
        return place;
      }
      if (byteForm) place.text = place.low;
    }
    return place;
  };
  auto finish = [&](bool writes) {
    if (!writes || destinationRegister < 0) return;
    // Where the high byte is 0 already (and so is a stand-in's copy of it,
    // unless the stand-in was never loaded from it), it is not cleared.
    bool highZero = instruction.destinationFitsByte && (standInFor == nullptr || !writesOnly);
    if (byteForm) {
      const RegisterHome& registerHome = REGISTER_MAP[destinationRegister];
      if (standInFor != nullptr) {
        if (!highZero) t.emit(std::string("movb $0, ") + (standIn == "%ax" ? "%ah" : "%bh"));
        t.emit("movw " + standIn + ", " + standInFor);
      } else if (highZero) {
        return;
      } else if (registerHome.kind == HomeKind::SLOT) {
        t.emit(std::string("movb $0, ") + registerHome.word + "+1");
      } else {
        std::string high = registerHome.word;
        high.back() = 'h';
        t.emit("movb $0, " + high);
      }
    }
  };
  auto twoOperand = [&](const char* op, bool writes) {
    Place source = sourceFor(operands[0], operands[1]);
    bool usedAccumulator = source.reg != nullptr && std::string(source.reg) == "%ax";
    Place destination = destinationFor(operands[1], usedAccumulator);
    t.emit(std::string(op) + size + " " + source.text + ", " + destination.text, std::string(op) != "mov");
    finish(writes);
  };
  auto oneOperand = [&](const char* op, const std::string& source, bool clobbers) {
    Place destination = destinationFor(operands[0], false);
    t.emit(std::string(op) + size + " " + source + destination.text, clobbers);
    finish(true);
  };

  // mov.b between registers: the destination is the source's low byte,
  // zero-extended, the flags as they were. A whole-word copy and the high
  // byte cleared where the destination has one, else the copy masked where
  // no flag is read later, else through AX.
  auto moveLowByte = [&](int source, int destination) {
    if (destination == 1) refuse("a byte operation on the stack pointer");
    Place from = t.home(source);
    Place to = t.home(destination);
    if (from.memory && to.memory && source != destination) {
      t.emit("movw " + from.text + ", %ax");
      from = accumulator();
      from.text = "%ax";
    }
    if (instruction.sourceFitsByte) {
      // The low byte is the whole value.
      if (source != destination) t.emit("movw " + from.text + ", " + to.text);
    } else if (to.low != nullptr) {
      if (source != destination) t.emit("movw " + from.text + ", " + to.text);
      std::string high = to.memory ? to.text + "+1" : std::string(to.low);
      if (!to.memory) high.back() = 'h';
      t.emit("movb $0, " + high);
    } else if (live == 0) {
      if (source != destination) t.emit("movw " + from.text + ", " + to.text);
      t.emit("andw $255, " + to.text, true);
    } else {
      if (from.text != "%ax") t.emit("movw " + from.text + ", %ax");
      t.emit("movb $0, %ah");
      t.emit("movw %ax, " + to.text);
    }
  };

  switch (rule.action) {
    case Action::MOVE:
      if (operands[1].kind == OperandKind::REGISTER && operands[1].reg == 0) refuse("a move into the program counter");
      if (byteForm && isHomeRegister(operands[0]) && isHomeRegister(operands[1])) {
        moveLowByte(operands[0].reg, operands[1].reg);
        return kept;
      }
      // A number into a register's low byte, the high byte cleared: the
      // number as a word, one move into any home.
      if (byteForm && operands[0].kind == OperandKind::IMMEDIATE && isNumber(operands[0].expression) &&
          isHomeRegister(operands[1]) && operands[1].reg != 1) {
        t.emit("movw $" + std::to_string(std::stol(operands[0].expression) & 0xFF) + ", " +
               t.home(operands[1].reg).text);
        return kept;
      }
      twoOperand("mov", true);
      return kept;
    case Action::CLEAR: {
      Place destination = destinationFor(operands[0], false);
      t.emit(std::string("mov") + size + " $0, " + destination.text);
      finish(true);
      return kept;
    }
    case Action::ADD:
    case Action::SUBTRACT: {
      bool add = rule.action == Action::ADD;
      // x + x is x shifted left by one, flags and all (CF the bit out, OF
      // where the sign changes): one instruction on a slot, where add would
      // take the value through AX first.
      if (add && !byteForm && isHomeRegister(operands[0]) && sameRegister(operands[1], operands[0].reg) &&
          REGISTER_MAP[operands[0].reg].kind == HomeKind::SLOT) {
        t.emit(std::string("shlw ") + REGISTER_MAP[operands[0].reg].word, true);
        return arithmeticFlags(CarryMeaning::DIRECT);
      }
      if (rule.extra != nullptr) {
        // inc, dec: the 8086's own forms leave CF alone; use them only
        // where C is not read, and two of them only where V is not either.
        bool one = std::string(rule.extra) == "1";
        bool isRegister =
            operands[0].kind == OperandKind::REGISTER && REGISTER_MAP[operands[0].reg].kind != HomeKind::SLOT;
        if ((live & FLAG_C) == 0 && (one || ((live & FLAG_V) == 0 && isRegister && !byteForm))) {
          const char* op = add ? "inc" : "dec";
          Place destination = destinationFor(operands[0], false);
          t.emit(std::string(op) + size + " " + destination.text, true);
          if (!one) t.emit(std::string(op) + size + " " + destination.text, true);
          finish(true);
          return {CarryMeaning::INVALID, true, one};
        }
        Place destination = destinationFor(operands[0], false);
        t.emit(std::string(add ? "add" : "sub") + size + " $" + rule.extra + ", " + destination.text, true);
        finish(true);
        return arithmeticFlags(add ? CarryMeaning::DIRECT : CarryMeaning::INVERTED);
      }
      twoOperand(add ? "add" : "sub", true);
      return arithmeticFlags(add ? CarryMeaning::DIRECT : CarryMeaning::INVERTED);
    }
    case Action::COMPARE: twoOperand("cmp", false); return arithmeticFlags(CarryMeaning::INVERTED);
    case Action::TEST: {
      // tst is cmp #0: C set (no borrow), V clear; the 8086's CF and OF
      // are clear after the comparison with zero.
      Place destination = t.place(operands[0]);
      if (operands[0].kind == OperandKind::REGISTER && destination.reg != nullptr) {
        if (byteForm && destination.low == nullptr) {
          t.emit(std::string("movw ") + destination.reg + ", %ax");
          destination.text = "%al";
        } else if (byteForm) {
          destination.text = destination.low;
        }
        t.emit(std::string("test") + size + " " + destination.text + ", " + destination.text, true);
      } else {
        t.emit(std::string("cmp") + size + " $0, " + destination.text, true);
      }
      return arithmeticFlags(CarryMeaning::INVERTED);
    }
    case Action::AND: twoOperand("and", true); return {CarryMeaning::NOT_ZERO, true, true};
    case Action::BIT: {
      // test takes its memory operand second.
      Operand source = operands[0];
      Operand destination = operands[1];
      Place first = sourceFor(source, destination);
      Place second = destinationFor(destination, first.reg != nullptr && std::string(first.reg) == "%ax");
      if (first.memory && !second.memory) std::swap(first, second);
      t.emit(std::string("test") + size + " " + first.text + ", " + second.text, true);
      return {CarryMeaning::NOT_ZERO, true, true};
    }
    case Action::XOR:
      // V is set when both operands are negative: the 8086 clears OF.
      twoOperand("xor", true);
      return {CarryMeaning::NOT_ZERO, true, false};
    case Action::INVERT:
      if (live == 0) {
        oneOperand("not", "", false);
        return kept;
      }
      oneOperand("xor", "$-1, ", true);
      return {CarryMeaning::NOT_ZERO, true, false};
    case Action::BIS: twoOperand("or", true); return kept;
    case Action::BIC: {
      if (operands[0].kind == OperandKind::IMMEDIATE) {
        if (!isNumber(operands[0].expression)) refuse("bic with a symbolic mask");
        long mask = ~std::stol(operands[0].expression) & (byteForm ? 0xFF : 0xFFFF);
        Place destination = destinationFor(operands[1], false);
        t.emit(std::string("and") + size + " $" + std::to_string(mask) + ", " + destination.text, true);
        finish(true);
        return kept;
      }
      loadToAccumulator(operands[0]);
      t.emit(std::string("not") + size + " " + (byteForm ? "%al" : "%ax"));
      Place destination = destinationFor(operands[1], true);
      t.emit(std::string("and") + size + " " + (byteForm ? "%al" : "%ax") + ", " + destination.text, true);
      finish(true);
      return kept;
    }
    case Action::SHIFT_RIGHT:
      // sar by one: CF the bit shifted out, OF clear, as rra leaves V.
      oneOperand("sar", "", true);
      return arithmeticFlags(CarryMeaning::DIRECT);
    case Action::SHIFT_RIGHT_LOGICAL: oneOperand("shr", "", true); return {CarryMeaning::DIRECT, true, false};
    case Action::ROTATE_CARRY:
      if (flags_.carry == CarryMeaning::INVERTED) {
        t.emit("cmc", true);
      } else if (flags_.carry != CarryMeaning::DIRECT) {
        refuse("rrc where C is not known");
      }
      oneOperand("rcr", "", true);
      // rcr sets neither ZF nor SF, and its OF is not rrc's V.
      return {CarryMeaning::DIRECT, false, false};
    case Action::SWAP_BYTES: {
      if (operands[0].kind == OperandKind::REGISTER && REGISTER_MAP[operands[0].reg].low != nullptr &&
          REGISTER_MAP[operands[0].reg].kind == HomeKind::REGISTER) {
        std::string low = REGISTER_MAP[operands[0].reg].low;
        std::string high = low;
        high.back() = 'h';
        t.emit("xchgb " + high + ", " + low);
        return kept;
      }
      Place destination = destinationFor(operands[0], false);
      t.emit("movw " + destination.text + ", %ax");
      t.emit("xchgb %ah, %al");
      t.emit("movw %ax, " + destination.text);
      return kept;
    }
    case Action::SIGN_EXTEND: {
      Place destination = destinationFor(operands[0], false);
      t.emit("movw " + destination.text + ", %ax");
      t.emit("cbw");
      if (live != 0) t.emit("testw %ax, %ax", true);
      t.emit("movw %ax, " + destination.text);
      return live != 0 ? FlagState{CarryMeaning::NOT_ZERO, true, true} : kept;
    }
    case Action::CLEAR_CARRY:
    case Action::SET_CARRY:
      t.emit(rule.action == Action::CLEAR_CARRY ? "clc" : "stc", true);
      kept.carry = CarryMeaning::DIRECT;
      return kept;
    case Action::PUSH: {
      const Operand& source = operands[0];
      if (source.kind == OperandKind::REGISTER && source.reg == 1) refuse("a push of the stack pointer");
      // Whether the MSP430 addresses the source before or after its
      // decrement of SP is not shown by the back-end's code: refused.
      if (source.kind != OperandKind::REGISTER && source.reg == 1) refuse("a push of a stack operand");
      if (source.kind == OperandKind::IMMEDIATE || needsAccumulator(source)) {
        if (source.kind == OperandKind::IMMEDIATE) {
          t.emit("movw " + t.place(source).text + ", %ax");
        } else {
          loadToAccumulator(source);
        }
        t.emit("pushw %ax");
        return kept;
      }
      t.emit("pushw " + t.place(source).text);
      return kept;
    }
    case Action::POP: {
      const Operand& destination = operands[0];
      if (destination.kind != OperandKind::REGISTER || destination.reg == 1) refuse("a pop into memory");
      t.emit("popw " + t.home(destination.reg).text);
      return kept;
    }
    case Action::CALL:
    case Action::BRANCH: {
      const char* op = rule.action == Action::CALL ? "call" : "jmp";
      const Operand& target = operands[0];
      if (target.kind == OperandKind::IMMEDIATE) {
        if (isNumber(target.expression)) refuse("a jump to a fixed address");
        t.emit(std::string(op) + " " + target.expression);
      } else if (target.kind == OperandKind::REGISTER) {
        if (target.reg == 1) refuse("a jump to the stack pointer's value");
        t.emit(std::string(op) + " *" + t.home(target.reg).text);
      } else if (target.kind == OperandKind::ABSOLUTE || target.kind == OperandKind::INDEXED) {
        if (target.kind == OperandKind::INDEXED && target.reg == 1) refuse("a jump through the stack");
        t.emit(std::string(op) + " *" + t.place(target).text);
      } else {
        refuse("unknown jump target");
      }
      return UNKNOWN_FLAGS;
    }
    case Action::RETURN: t.emit("ret"); return UNKNOWN_FLAGS;
    case Action::JUMP:
      if (operands[0].kind != OperandKind::LABEL) refuse("unknown jump target");
      t.emit("jmp " + operands[0].expression);
      return UNKNOWN_FLAGS;
    case Action::JUMP_IF:
      if (operands[0].kind != OperandKind::LABEL) refuse("unknown jump target");
      t.emit("j" + conditionFor(rule.extra) + " " + operands[0].expression);
      return kept;
    case Action::NOP: return kept;
    case Action::FAR_LOAD: {
      if (operands[0].kind != OperandKind::REGISTER || operands[1].kind != OperandKind::REGISTER) {
        refuse("a far access through other than registers");
      }
      std::string address = t.base(operands[0].reg);
      const RegisterHome& target = REGISTER_MAP[operands[1].reg];
      if (target.kind == HomeKind::REGISTER && target.low != nullptr) {
        Place destination = destinationFor(operands[1], false);
        t.emit("movb %es:(" + address + "), " + destination.text);
        finish(true);
        return kept;
      }
      t.emit("movb %es:(" + address + "), %al");
      t.emit("movb $0, %ah");
      t.emit("movw %ax, " + t.home(operands[1].reg).text);
      return kept;
    }
    case Action::FAR_STORE: {
      if (operands[0].kind != OperandKind::REGISTER || operands[1].kind != OperandKind::REGISTER) {
        refuse("a far access through other than registers");
      }
      Place value = t.home(operands[0].reg);
      std::string text;
      if (value.low != nullptr && !value.memory) {
        text = value.low;
      } else {
        loadToAccumulator(operands[0]);
        text = "%al";
      }
      std::string address = t.base(operands[1].reg);
      t.emit("movb " + text + ", %es:(" + address + ")");
      return kept;
    }
    case Action::FAR_COPY: {
      const char* const NEEDED[] = {"%di", "%si", "%cx"};
      for (int i = 0; i < 3; ++i) {
        if (operands[i].kind != OperandKind::REGISTER || REGISTER_MAP[operands[i].reg].word == nullptr ||
            std::string(REGISTER_MAP[operands[i].reg].word) != NEEDED[i]) {
          refuse("a far copy with its operands elsewhere than in DI, SI and CX");
        }
      }
      t.emit("rep movsb");
      return kept;
    }
  }
  refuse("unknown instruction");
}

void Program::translateInstruction(Instruction& instruction, std::vector<std::string>& lines) {
  FlagState before = flags_;
  Translator first;
  first.bxHolds = bxHolds_;
  FlagState after = run(first, instruction);
  bool keepsFlags = instruction.rule->effect == Effect::KEEPS;
  if (keepsFlags && first.flagsClobbered && instruction.liveAfter != 0) {
    // The MSP430 instruction leaves the flags, its translation does not:
    // keep them around it. SP-relative operands lie two bytes further.
    flags_ = before;
    Translator second;
    second.bxHolds = bxHolds_;
    second.stackBias = 2;
    second.out.push_back("\tpushfw");
    after = run(second, instruction);
    second.out.push_back("\tpopfw");
    after = before;
    first = second;
  } else if (keepsFlags && first.flagsClobbered) {
    after = UNKNOWN_FLAGS;
  }
  flags_ = after;
  bxHolds_ = keepsBxCopy(instruction, first.bxHolds) ? first.bxHolds : -1;
  lines.insert(lines.end(), first.out.begin(), first.out.end());
}

// The line of the instruction right after the one at a line, with nothing
// but blank lines and comments between, or -1.
int Program::followingInstruction(size_t at, const std::vector<int>& instructionAt) const {
  for (size_t i = at + 1; i < lines_.size(); ++i) {
    if (instructionAt[i] >= 0) return static_cast<int>(i);
    if (!lines_[i].label.empty() || !lines_[i].mnemonic.empty()) return -1;
  }
  return -1;
}

bool isImmediate(const Operand& operand, const char* value) {
  return operand.kind == OperandKind::IMMEDIATE && operand.expression == value;
}

// The line of the rrc where the instruction at a line is a clrc followed
// by a word rrc (nothing but comments between), or -1.
int Program::logicalShiftAt(size_t at, const std::vector<Instruction>& instructions,
                            const std::vector<int>& instructionAt) const {
  if (instructions[instructionAt[at]].rule->action != Action::CLEAR_CARRY) return -1;
  int next = followingInstruction(at, instructionAt);
  if (next < 0) return -1;
  const Rule& rule = *instructions[instructionAt[next]].rule;
  return rule.action == Action::ROTATE_CARRY && !rule.byteForm ? next : -1;
}

// The back-end reads the status register for one bit of it, in three forms
// that the translation gives without building the whole register:
//   mov r2, Rn / and #1, Rn          Rn = C
//   mov r2, Rn / rra Rn / and #1, Rn Rn = Z
//   mov #1, Rn / bic r2, Rn          Rn = not C
// The first two leave the flags as the and does (C is not Z, V clear); the
// third, a bic, keeps them. Returns false where the lines are none of these
// or the flags do not allow it; last is the line of the last instruction
// taken.
bool Program::translateStatusBit(size_t at, std::vector<Instruction>& instructions,
                                 const std::vector<int>& instructionAt, std::vector<std::string>& lines, size_t& last) {
  const Instruction& first = instructions[instructionAt[at]];
  const std::vector<Operand>& operands = first.operands;
  auto carryInto = [&](const std::string& target, bool inverse, Translator& t) {
    // adc gives CF, sbb from -1 gives its inverse (1 - CF).
    bool direct = flags_.carry == CarryMeaning::DIRECT;
    t.emit("movw $0, " + target);
    t.emit(std::string(direct != inverse ? "adcw $0, " : "sbbw $-1, ") + target, true);
  };
  if (first.rule->action == Action::MOVE && !first.rule->byteForm && isStatusRegister(operands[0]) &&
      operands[1].kind == OperandKind::REGISTER && hasHome(operands[1].reg) && operands[1].reg != 1) {
    int number = operands[1].reg;
    int second = followingInstruction(at, instructionAt);
    if (second < 0) return false;
    const Instruction& next = instructions[instructionAt[second]];
    Translator t;
    std::string target = t.home(number).text;
    if (next.rule->action == Action::AND && !next.rule->byteForm && isImmediate(next.operands[0], "1") &&
        sameRegister(next.operands[1], number)) {
      if (flags_.carry != CarryMeaning::DIRECT && flags_.carry != CarryMeaning::INVERTED) return false;
      carryInto(target, false, t);
      flags_ = {CarryMeaning::NOT_ZERO, true, true};
      lines.insert(lines.end(), t.out.begin(), t.out.end());
      last = static_cast<size_t>(second);
      return true;
    }
    int third = followingInstruction(static_cast<size_t>(second), instructionAt);
    if (third < 0 || next.rule->action != Action::SHIFT_RIGHT || next.rule->byteForm ||
        !sameRegister(next.operands[0], number)) {
      return false;
    }
    const Instruction& masking = instructions[instructionAt[third]];
    if (masking.rule->action != Action::AND || masking.rule->byteForm || !isImmediate(masking.operands[0], "1") ||
        !sameRegister(masking.operands[1], number) || !flags_.zeroAndSign) {
      return false;
    }
    t.emit("movw $0, " + target);
    t.emit("jnz 1f");
    t.emit("movw $1, " + target);
    t.out.push_back("1:");
    flags_ = UNKNOWN_FLAGS;
    if (masking.liveAfter != 0) {
      // As and #1 leaves them: C not Z, V and N clear; the comparison with
      // 0 clears CF and OF.
      t.emit("cmpw $0, " + target, true);
      flags_ = {CarryMeaning::NOT_ZERO, true, true};
    }
    lines.insert(lines.end(), t.out.begin(), t.out.end());
    last = static_cast<size_t>(third);
    return true;
  }
  if (first.rule->action == Action::MOVE && !first.rule->byteForm && isImmediate(operands[0], "1") &&
      operands[1].kind == OperandKind::REGISTER && hasHome(operands[1].reg) && operands[1].reg != 1) {
    int second = followingInstruction(at, instructionAt);
    if (second < 0) return false;
    const Instruction& next = instructions[instructionAt[second]];
    if (next.rule->action != Action::BIC || next.rule->byteForm || !isStatusRegister(next.operands[0]) ||
        !sameRegister(next.operands[1], operands[1].reg)) {
      return false;
    }
    if (flags_.carry != CarryMeaning::DIRECT && flags_.carry != CarryMeaning::INVERTED) return false;
    Translator t;
    std::string target = t.home(operands[1].reg).text;
    bool keep = next.liveAfter != 0;
    if (keep) t.emit("pushfw");
    carryInto(target, true, t);
    if (keep) t.emit("popfw");
    if (!keep) flags_ = UNKNOWN_FLAGS;
    lines.insert(lines.end(), t.out.begin(), t.out.end());
    last = static_cast<size_t>(second);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The program's layout: which function each label belongs to. A jump or a
// branch is translated as a jump to a label, so the 8086 code reaches the
// same instruction only where the target is a label of the jump's own
// function; an offset from a label or from '.' counts MSP430 bytes and would
// land elsewhere. A function runs from its label (named by .type NAME,
// @function) to its .size line.

constexpr int NO_FUNCTION = -1;

struct Layout {
  std::vector<std::string> functions;                      // by index
  std::map<std::string, int> owner;                        // label -> function, or NO_FUNCTION (data)
  std::map<std::string, std::vector<std::string>> tables;  // data label -> the .short/.long/.byte entries behind it
  std::vector<int> functionAt;                             // by line: the function it lies in
  std::vector<std::string> tableAt;                        // by line: the data label its entries follow, or empty

  bool isEntry(const std::string& name) const {
    return std::find(functions.begin(), functions.end(), name) != functions.end();
  }
  // A label inside a function other than its entry: code reached by jumps.
  bool isInterior(const std::string& name) const {
    auto found = owner.find(name);
    return found != owner.end() && found->second != NO_FUNCTION && !isEntry(name);
  }
  // A table of code labels behind a data label: only a branch of their
  // function may use it.
  bool isJumpTable(const std::string& name) const {
    auto found = tables.find(name);
    if (found == tables.end()) return false;
    for (const std::string& entry : found->second) {
      if (isInterior(entry)) return true;
    }
    return false;
  }
  int ownerOf(const std::string& name) const {
    auto found = owner.find(name);
    return found == owner.end() ? NO_FUNCTION : found->second;
  }
};

// The symbol an expression names ("" for a number).
std::string symbolOf(const std::string& expression) {
  if (isNumber(expression)) return "";
  size_t end = expression.find_first_of("+-", 1);
  return expression.substr(0, end);
}

bool isDataDirective(const std::string& name) { return name == ".short" || name == ".long" || name == ".byte"; }

Layout layoutOf(const std::vector<Line>& lines) {
  Layout layout;
  std::set<std::string> typedFunctions;
  bool inText = false;
  int current = NO_FUNCTION;
  std::string table;
  layout.functionAt.assign(lines.size(), NO_FUNCTION);
  layout.tableAt.assign(lines.size(), "");
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    try {
      if (!line.label.empty()) {
        if (layout.owner.count(line.label) != 0) refuse("a label defined twice");
        if (inText && typedFunctions.count(line.label) != 0) {
          if (current != NO_FUNCTION) refuse("a function inside another");
          current = static_cast<int>(layout.functions.size());
          layout.functions.push_back(line.label);
        }
        layout.owner[line.label] = inText ? current : NO_FUNCTION;
        table = inText ? "" : line.label;
        if (!inText) layout.tables[line.label];
      }
      layout.functionAt[i] = current;
      const std::string& name = line.mnemonic;
      if (name.empty()) continue;
      if (name == ".text") inText = true;
      if (name == ".data") inText = false;
      if (name == ".section") inText = !line.operands.empty() && line.operands[0].rfind(".text", 0) == 0;
      if (name == ".type" && line.operands.size() == 2 && line.operands[1] == "@function") {
        typedFunctions.insert(line.operands[0]);
      }
      if (isDataDirective(name) && !table.empty()) {
        layout.tableAt[i] = table;
        for (const std::string& entry : line.operands) layout.tables[table].push_back(entry);
      } else if (name[0] == '.') {
        table.clear();
      }
      if (name == ".size" && !line.operands.empty() && current != NO_FUNCTION &&
          line.operands[0] == layout.functions[current]) {
        current = NO_FUNCTION;
      }
    } catch (const Failure& failure) {
      throw Failure{std::to_string(line.number) + ": " + failure.reason + ": " + trimmed(line.text)};
    }
  }
  return layout;
}

// Every target and every label used as a value, against the layout.
void checkTargets(const Instruction& instruction, int function, const Layout& layout) {
  if (function == NO_FUNCTION) refuse("an instruction outside a function");
  const Action action = instruction.rule->action;
  for (const Operand& operand : instruction.operands) {
    if (operand.expression.empty() || isNumber(operand.expression)) continue;
    const std::string& expression = operand.expression;
    std::string symbol = symbolOf(expression);
    if (action == Action::JUMP || action == Action::JUMP_IF) {
      if (layout.ownerOf(expression) != function) refuse("a jump target that is not a label of this function");
      continue;
    }
    if (action == Action::BRANCH && operand.kind == OperandKind::IMMEDIATE) {
      if (layout.ownerOf(expression) != function && !layout.isEntry(expression))
        refuse("a branch target that is neither a label of this function nor a function");
      continue;
    }
    if (action == Action::CALL && operand.kind == OperandKind::IMMEDIATE) {
      // A function of this file, or one the helpers define (not in the file).
      if (!layout.isEntry(expression) && (expression != symbol || layout.owner.count(symbol) != 0)) {
        refuse("a call target that is not a function");
      }
      continue;
    }
    if (layout.isJumpTable(symbol)) {
      bool branch = action == Action::BRANCH && operand.kind == OperandKind::INDEXED && expression == symbol;
      if (!branch) refuse("a jump table used other than by a branch through it");
      for (const std::string& entry : layout.tables.at(symbol)) {
        if (layout.ownerOf(entry) != function) {
          refuse("a jump table whose entries are not all labels of this function");
        }
      }
      continue;
    }
    if (layout.isInterior(symbol)) refuse("a label inside a function used as a value");
  }
}

// Labels in data: a code label inside a function only as an entry of a
// jump table (see checkTargets), a size only as a function's extent.
void checkDataLabels(const Line& line, size_t at, const Layout& layout) {
  if (isDataDirective(line.mnemonic)) {
    for (const std::string& value : line.operands) {
      std::string symbol = symbolOf(value);
      if (!layout.isInterior(symbol)) continue;
      if (layout.tableAt[at].empty() || value != symbol) refuse("a label inside a function used as a value");
      if (layout.functionAt[at] != NO_FUNCTION) refuse("a jump table inside a function");
    }
  }
  if (line.mnemonic == ".size" && line.operands.size() == 2 && !isNumber(line.operands[1])) {
    const std::string& name = line.operands[0];
    const std::string& size = line.operands[1];
    size_t minus = size.find('-');
    bool extent = minus != std::string::npos && size.substr(minus + 1) == name && layout.isEntry(name) &&
                  layout.ownerOf(size.substr(0, minus)) == layout.ownerOf(name);
    if (!extent) refuse("an expression the translation does not evaluate '" + size + "'");
  }
}

// ---------------------------------------------------------------------------
// Registers by function.
//
// The calling convention, one rule for every function of the program and
// every helper routine in 8086 assembly: a call may change R11 to R15 (R11's
// slot, CX, DX, SI, DI), AX, BX and the flags, and reads its arguments from
// R12 to R15 (and the stack); R4 to R10 (their slots and BP) are as they
// were when it returns: a routine that changes one saves it with a push
// among its first instructions and restores it with a pop right in front of
// each ret.
//
// Within one function, a register whose home is a slot (R4 to R9, R11) is
// renamed to one whose home is an 8086 register (R10, R12 to R15) where the
// two are never live at once: liveness is worked out over the function's
// own jumps, a word move between the two not counting as a conflict (both
// then hold one value). Every use but the slot's own save and restore is
// renamed; those stay on the slot, which nothing in between changes any
// more, so they keep the caller's value as before. A register is left in
// its slot where the proof fails: its value from the caller is read, it is
// changed but not saved and restored on every way out, or every candidate
// is live with it somewhere. A function whose jumps are not all known (a
// branch through a register or memory other than one of its jump tables)
// keeps every register in its slot. Each decision and its reason goes to the
// allocation log.

using RegisterSet = unsigned;

constexpr RegisterSet bitOf(int number) { return 1u << number; }
constexpr RegisterSet ARGUMENT_REGISTERS = bitOf(12) | bitOf(13) | bitOf(14) | bitOf(15);
constexpr RegisterSet CALL_CHANGES = bitOf(11) | ARGUMENT_REGISTERS;
constexpr RegisterSet CALLEE_KEEPS = bitOf(4) | bitOf(5) | bitOf(6) | bitOf(7) | bitOf(8) | bitOf(9) | bitOf(10);
// The registers the allocation follows: R4 to R15 (SP, the status register
// and the constant generator are no candidates).
constexpr RegisterSet FOLLOWED = CALLEE_KEEPS | CALL_CHANGES;
// The slot registers renamed, and the registers they may be renamed to, in
// order of preference where the costs tie.
const int SLOT_REGISTERS[] = {4, 5, 6, 7, 8, 9, 11};
const int REGISTER_TARGETS[] = {12, 13, 14, 15, 10};

// What an instruction reads and writes: the registers its operands name,
// and those a call may change without naming them (clobbers). Liveness is
// ended by the named writes alone, the safe side: a register read behind a
// call that may change it stays live across the call.
struct Access {
  RegisterSet uses = 0;
  RegisterSet defines = 0;
  RegisterSet clobbers = 0;
};

enum class Role { READ, WRITE, READ_WRITE };

// The roles of an instruction's operands, in order.
std::vector<Role> rolesOf(const Instruction& instruction) {
  size_t count = instruction.operands.size();
  switch (instruction.rule->action) {
    case Action::MOVE:
    case Action::FAR_LOAD: return {Role::READ, Role::WRITE};
    case Action::CLEAR:
    case Action::POP: return {Role::WRITE};
    case Action::ADD:
    case Action::SUBTRACT:
    case Action::AND:
    case Action::XOR:
    case Action::BIS:
    case Action::BIC:
      if (count == 1) return {Role::READ_WRITE};
      return {Role::READ, Role::READ_WRITE};
    case Action::COMPARE:
    case Action::BIT:
    case Action::FAR_STORE: return {Role::READ, Role::READ};
    case Action::TEST:
    case Action::PUSH:
    case Action::CALL:
    case Action::BRANCH: return {Role::READ};
    case Action::INVERT:
    case Action::SHIFT_RIGHT:
    case Action::ROTATE_CARRY:
    case Action::SWAP_BYTES:
    case Action::SIGN_EXTEND:
    case Action::SHIFT_RIGHT_LOGICAL: return {Role::READ_WRITE};
    case Action::FAR_COPY: return {Role::READ_WRITE, Role::READ_WRITE, Role::READ_WRITE};
    case Action::CLEAR_CARRY:
    case Action::SET_CARRY:
    case Action::RETURN:
    case Action::JUMP:
    case Action::JUMP_IF:
    case Action::NOP: return {};
  }
  refuse("unknown instruction");
}

// A function's instructions in order, with where each may go next.
struct FunctionCode {
  int function = NO_FUNCTION;
  std::vector<int> instructions;       // indexes into the program's instructions
  std::vector<std::vector<int>> next;  // by position: the positions that may follow
  std::vector<bool> leaves;            // by position: a ret, or a branch to a function
  std::vector<bool> entered;           // by position: a label lies in front (since the instruction before)
  std::vector<int> weight;             // by position: 1, times 8 for each loop it lies in
  std::string unknownJump;             // why the jumps are not all known, or empty
};

// The registers an instruction reads and writes, calls, returns and
// branches to a function as the convention has them; a call reads the
// argument registers callReads.
Access accessOf(const Instruction& instruction, bool leaves, RegisterSet callReads) {
  Access access;
  std::vector<Role> roles = rolesOf(instruction);
  for (size_t i = 0; i < instruction.operands.size() && i < roles.size(); ++i) {
    const Operand& operand = instruction.operands[i];
    if (operand.reg < 0) continue;
    RegisterSet bit = bitOf(operand.reg);
    if (operand.kind == OperandKind::REGISTER) {
      if (roles[i] != Role::WRITE) access.uses |= bit;
      if (roles[i] != Role::READ) access.defines |= bit;
    } else {
      access.uses |= bit;  // a base
      if (operand.kind == OperandKind::POSTINCREMENT) access.defines |= bit;
    }
  }
  if (instruction.rule->action == Action::CALL) {
    access.uses |= callReads;
    access.clobbers |= CALL_CHANGES;
  }
  if (leaves) access.uses |= ARGUMENT_REGISTERS | CALLEE_KEEPS;
  access.uses &= FOLLOWED;
  access.defines &= FOLLOWED;
  return access;
}

// A word move from one register to another.
bool isMoveBetween(const Instruction& instruction, int from, int to) {
  return instruction.rule->action == Action::MOVE && !instruction.rule->byteForm &&
         sameRegister(instruction.operands[0], from) && sameRegister(instruction.operands[1], to);
}

std::string registerName(int number) { return "r" + std::to_string(number); }

class RegisterAllocation {
 public:
  RegisterAllocation(const std::vector<Line>& lines, std::vector<Instruction>& instructions,
                     const std::vector<int>& instructionAt, const Layout& layout)
      : lines_(lines), instructions_(instructions), instructionAt_(instructionAt), layout_(layout) {}

  // Renames within every function; returns the log, a line per decision.
  std::vector<std::string> run();

 private:
  const std::vector<Line>& lines_;
  std::vector<Instruction>& instructions_;
  const std::vector<int>& instructionAt_;
  const Layout& layout_;

  // By function: the argument registers it reads before writing them (all
  // four where that is not known).
  std::vector<RegisterSet> argumentsRead_;

  FunctionCode codeOf(int function, size_t first, size_t end) const;
  std::vector<Access> accessesOf(const FunctionCode& code) const;
  void allocate(const FunctionCode& code, std::vector<std::string>& log);
  void exchange(const FunctionCode& code, std::vector<std::string>& log);
  void followValues(const FunctionCode& code);
};

// Live registers in front of (liveIn) and behind (liveOut) each position.
void liveness(const FunctionCode& code, const std::vector<Access>& accesses, std::vector<RegisterSet>& liveIn,
              std::vector<RegisterSet>& liveOut) {
  size_t count = accesses.size();
  liveIn.assign(count, 0);
  liveOut.assign(count, 0);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t at = count; at-- > 0;) {
      RegisterSet out = 0;
      for (int following : code.next[at]) out |= liveIn[static_cast<size_t>(following)];
      RegisterSet in = accesses[at].uses | (out & ~accesses[at].defines);
      changed = changed || in != liveIn[at] || out != liveOut[at];
      liveIn[at] = in;
      liveOut[at] = out;
    }
  }
}

std::vector<Access> RegisterAllocation::accessesOf(const FunctionCode& code) const {
  std::vector<Access> accesses;
  for (size_t at = 0; at < code.instructions.size(); ++at) {
    const Instruction& instruction = instructions_[code.instructions[at]];
    RegisterSet callReads = ARGUMENT_REGISTERS;
    if (instruction.rule->action == Action::CALL && instruction.operands[0].kind == OperandKind::IMMEDIATE &&
        layout_.isEntry(instruction.operands[0].expression)) {
      size_t callee = static_cast<size_t>(
          std::find(layout_.functions.begin(), layout_.functions.end(), instruction.operands[0].expression) -
          layout_.functions.begin());
      callReads = argumentsRead_[callee];
    }
    accesses.push_back(accessOf(instruction, code.leaves[at], callReads));
  }
  return accesses;
}

FunctionCode RegisterAllocation::codeOf(int function, size_t first, size_t end) const {
  FunctionCode code;
  code.function = function;
  std::map<std::string, int> labelPosition;  // a label: the position of the first instruction behind it
  std::vector<std::string> pending;
  std::vector<size_t> lineOf;
  for (size_t i = first; i < end; ++i) {
    // The function's own label: no jump may go there (see below).
    if (!lines_[i].label.empty() && lines_[i].label != layout_.functions[function]) pending.push_back(lines_[i].label);
    if (instructionAt_[i] < 0) continue;
    for (const std::string& label : pending) labelPosition[label] = static_cast<int>(code.instructions.size());
    code.entered.push_back(!pending.empty());
    pending.clear();
    code.instructions.push_back(instructionAt_[i]);
    lineOf.push_back(i);
  }
  size_t count = code.instructions.size();
  code.next.assign(count, {});
  code.leaves.assign(count, false);
  code.weight.assign(count, 1);
  auto unknown = [&](size_t at) {
    if (code.unknownJump.empty()) {
      code.unknownJump =
          std::to_string(lines_[lineOf[at]].number) + ": " + trimmed(withoutComment(lines_[lineOf[at]].text));
    }
  };
  for (size_t at = 0; at < count; ++at) {
    const Instruction& instruction = instructions_[code.instructions[at]];
    std::vector<std::string> targets;
    bool fallsThrough = true;
    const Operand* target = instruction.operands.empty() ? nullptr : &instruction.operands[0];
    switch (instruction.rule->action) {
      case Action::JUMP:
        fallsThrough = false;
        targets.push_back(target->expression);
        break;
      case Action::JUMP_IF: targets.push_back(target->expression); break;
      case Action::RETURN:
        fallsThrough = false;
        code.leaves[at] = true;
        break;
      case Action::BRANCH:
        fallsThrough = false;
        if (target->kind == OperandKind::IMMEDIATE && layout_.isEntry(target->expression)) {
          code.leaves[at] = true;
        } else if (target->kind == OperandKind::IMMEDIATE) {
          targets.push_back(target->expression);
        } else if (target->kind == OperandKind::INDEXED && layout_.isJumpTable(target->expression)) {
          targets = layout_.tables.at(target->expression);
        } else {
          unknown(at);
        }
        break;
      default: break;
    }
    for (const std::string& label : targets) {
      auto found = labelPosition.find(label);
      // The function's entry as a target would run its saves again.
      if (found == labelPosition.end() || label == layout_.functions[function]) {
        unknown(at);
        continue;
      }
      int position = found->second;
      code.next[at].push_back(position);
      // A jump back: everything from its target to here lies in a loop.
      if (position <= static_cast<int>(at)) {
        for (size_t inside = static_cast<size_t>(position); inside <= at; ++inside) {
          code.weight[inside] = std::min(code.weight[inside] * 8, 1 << 20);
        }
      }
    }
    if (fallsThrough && at + 1 < count) code.next[at].push_back(static_cast<int>(at + 1));
  }
  return code;
}

void RegisterAllocation::allocate(const FunctionCode& code, std::vector<std::string>& log) {
  const std::string& name = layout_.functions[code.function];
  size_t count = code.instructions.size();
  auto instructionAt = [&](size_t at) -> Instruction& { return instructions_[code.instructions[at]]; };
  auto isRegisterAccess = [&](size_t at, Action action) {
    const Instruction& instruction = instructionAt(at);
    return instruction.rule->action == action && instruction.operands[0].kind == OperandKind::REGISTER;
  };
  // The saves: the pushes of R4 to R10 the function starts with, nothing
  // jumping in between; the restores: the pops right in front of a way out
  // that every path to it passes.
  std::vector<bool> saveOrRestore(count, false);
  RegisterSet saved = 0;
  for (size_t at = 0; at < count && !code.entered[at] && isRegisterAccess(at, Action::PUSH) &&
                      (bitOf(instructionAt(at).operands[0].reg) & CALLEE_KEEPS) != 0;
       ++at) {
    saveOrRestore[at] = true;
    saved |= bitOf(instructionAt(at).operands[0].reg);
  }
  std::vector<RegisterSet> restored(count, 0);  // by way out: the registers restored in front of it
  for (size_t at = 0; at < count; ++at) {
    if (!code.leaves[at]) continue;
    for (size_t cursor = at; cursor > 0 && !code.entered[cursor] && isRegisterAccess(cursor - 1, Action::POP);
         --cursor) {
      saveOrRestore[cursor - 1] = true;
      restored[at] |= bitOf(instructionAt(cursor - 1).operands[0].reg);
    }
  }

  // The positions the entry reaches: a way out no path takes needs no restore.
  std::vector<bool> reached(count, false);
  std::vector<size_t> work = {0};
  while (!work.empty()) {
    size_t at = work.back();
    work.pop_back();
    if (at >= count || reached[at]) continue;
    reached[at] = true;
    for (int following : code.next[at]) work.push_back(static_cast<size_t>(following));
  }

  // Slot registers by weighted uses, the most used first.
  std::vector<std::pair<long, int>> candidates;
  for (int slot : SLOT_REGISTERS) {
    long uses = 0;
    for (size_t at = 0; at < count; ++at) {
      for (const Operand& operand : instructionAt(at).operands) uses += operand.reg == slot ? code.weight[at] : 0;
    }
    if (uses > 0) candidates.push_back({-uses, slot});
  }
  if (candidates.empty()) return;
  if (!code.unknownJump.empty()) {
    log.push_back(name + ": every register in its slot: a jump whose targets are not known (line " + code.unknownJump +
                  ")");
    return;
  }
  std::sort(candidates.begin(), candidates.end());

  for (const auto& [negativeUses, slot] : candidates) {
    RegisterSet slotBit = bitOf(slot);
    std::string head = name + ": " + registerName(slot);
    // What each position reads and writes, the slot's own save and restore
    // and the use of the kept registers on the way out left aside.
    std::vector<Access> accesses = accessesOf(code);
    bool restoredEverywhere = (saved & slotBit) != 0;
    for (size_t at = 0; at < count; ++at) {
      if (saveOrRestore[at] && instructionAt(at).operands[0].reg == slot) accesses[at] = {};
      if (code.leaves[at]) {
        accesses[at].uses &= ~slotBit;
        restoredEverywhere = restoredEverywhere && (!reached[at] || (restored[at] & slotBit) != 0);
      }
    }
    if ((slotBit & CALLEE_KEEPS) != 0 && !restoredEverywhere) {
      log.push_back(head + " in its slot: not saved and restored on every way out");
      continue;
    }
    std::vector<RegisterSet> liveIn, liveOut;
    liveness(code, accesses, liveIn, liveOut);
    if (count > 0 && (liveIn[0] & slotBit) != 0) {
      log.push_back(head + " in its slot: its value from the caller is read");
      continue;
    }
    int best = -1;
    long bestCost = 0;
    std::string conflicts;
    for (int target : REGISTER_TARGETS) {
      RegisterSet targetBit = bitOf(target);
      bool conflict = false;
      long cost = 0;
      for (size_t at = 0; at < count && !conflict; ++at) {
        const Instruction& instruction = instructionAt(at);
        // A write of one where the other is live. A call's clobber of the
        // slot register is no write of its value: once renamed, the value
        // is elsewhere; a clobber of the target is.
        conflict = ((accesses[at].defines & slotBit) != 0 && (liveOut[at] & targetBit) != 0 &&
                    !isMoveBetween(instruction, target, slot)) ||
                   (((accesses[at].defines | accesses[at].clobbers) & targetBit) != 0 && (liveOut[at] & slotBit) != 0 &&
                    !isMoveBetween(instruction, slot, target));
        // The 8086's cost of the register in the slot's uses: a base
        // through BX, a byte through AX.
        if (saveOrRestore[at] && instruction.operands[0].reg == slot) continue;
        for (const Operand& operand : instruction.operands) {
          if (operand.reg != slot) continue;
          bool base = operand.kind != OperandKind::REGISTER;
          if (base && !REGISTER_MAP[target].addresses) cost += code.weight[at];
          if (!base && instruction.rule->byteForm && REGISTER_MAP[target].low == nullptr) cost += 2 * code.weight[at];
        }
      }
      if (conflict) {
        conflicts += (conflicts.empty() ? "" : ", ") + registerName(target);
        continue;
      }
      if (best < 0 || cost < bestCost) {
        best = target;
        bestCost = cost;
      }
    }
    if (best < 0) {
      log.push_back(head + " in its slot: live at once with each of " + conflicts);
      continue;
    }
    for (size_t at = 0; at < count; ++at) {
      if (saveOrRestore[at] && instructionAt(at).operands[0].reg == slot) continue;
      for (Operand& operand : instructionAt(at).operands) {
        if (operand.reg == slot) operand.reg = best;
      }
    }
    log.push_back(head + " in " + registerName(best) + " (" + REGISTER_MAP[best].word + ")");
  }
  exchange(code, log);
}

// What is left: a slot register much used where a register is little used
// trade homes for the whole function. The function's code is written with
// the two names swapped, and the homes exchanged (xchg, the flags kept) at
// every boundary where the convention holds: at its entry, in front of each
// way out, and around each call, whose operands stay as they were. A pair
// is taken where the uses it moves out of memory, weighted by loops,
// outweigh the exchanges, each counted as three uses, and it costs no bytes
// (an exchange takes four, a slot operand two more than a register). None
// where a jump may reach the entry, or for a register a far copy names.
void RegisterAllocation::exchange(const FunctionCode& code, std::vector<std::string>& log) {
  const std::string& name = layout_.functions[code.function];
  size_t count = code.instructions.size();
  if (count == 0 || code.entered[0] || !code.unknownJump.empty()) return;
  auto instructionAt = [&](size_t at) -> Instruction& { return instructions_[code.instructions[at]]; };
  RegisterSet fixed = 0;  // registers a far copy names
  long boundaryWeight = 1, boundaries = 1;
  for (size_t at = 0; at < count; ++at) {
    const Instruction& instruction = instructionAt(at);
    if (instruction.rule->action == Action::FAR_COPY) {
      for (const Operand& operand : instruction.operands) fixed |= bitOf(operand.reg);
    }
    if (instruction.rule->action == Action::CALL) {
      boundaryWeight += 2L * code.weight[at];
      boundaries += 2;
    }
    if (code.leaves[at]) {
      boundaryWeight += code.weight[at];
      boundaries += 1;
    }
  }
  auto usesOf = [&](int number, bool weighted) {
    long uses = 0;
    for (size_t at = 0; at < count; ++at) {
      const Instruction& instruction = instructionAt(at);
      if (instruction.rule->action == Action::CALL) continue;
      for (const Operand& operand : instruction.operands) {
        if (operand.reg == number) uses += weighted ? code.weight[at] : 1;
      }
    }
    return uses;
  };
  std::vector<std::pair<int, int>> pairs;
  std::set<int> taken;
  for (;;) {
    int bestSlot = -1, bestTarget = -1;
    long bestGain = 0;
    for (int slot : SLOT_REGISTERS) {
      if (taken.count(slot) != 0) continue;
      for (int target : REGISTER_TARGETS) {
        if (taken.count(target) != 0 || (fixed & bitOf(target)) != 0) continue;
        long gain = usesOf(slot, true) - usesOf(target, true) - 3 * boundaryWeight;
        long bytes = 2 * (usesOf(slot, false) - usesOf(target, false)) - 4 * boundaries;
        if (gain > bestGain && bytes >= 0) {
          bestGain = gain;
          bestSlot = slot;
          bestTarget = target;
        }
      }
    }
    if (bestSlot < 0) break;
    taken.insert(bestSlot);
    taken.insert(bestTarget);
    pairs.push_back({bestSlot, bestTarget});
    for (size_t at = 0; at < count; ++at) {
      Instruction& instruction = instructionAt(at);
      if (instruction.rule->action == Action::CALL) continue;
      for (Operand& operand : instruction.operands) {
        if (operand.reg == bestSlot) {
          operand.reg = bestTarget;
        } else if (operand.reg == bestTarget) {
          operand.reg = bestSlot;
        }
      }
    }
    log.push_back(name + ": " + registerName(bestSlot) + " and " + registerName(bestTarget) +
                  " trade homes (weighted gain " + std::to_string(bestGain) + ")");
  }
  if (pairs.empty()) return;
  instructionAt(0).exchangesBefore = pairs;
  for (size_t at = 0; at < count; ++at) {
    Instruction& instruction = instructionAt(at);
    if (instruction.rule->action == Action::CALL) {
      instruction.exchangesBefore = pairs;
      instruction.exchangesAfter = pairs;
    }
    if (code.leaves[at]) instruction.exchangesBefore = pairs;
  }
}

std::vector<std::string> RegisterAllocation::run() {
  std::vector<FunctionCode> codes;
  for (size_t i = 0; i < lines_.size();) {
    int function = layout_.functionAt[i];
    size_t end = i + 1;
    while (end < lines_.size() && layout_.functionAt[end] == function) ++end;
    if (function != NO_FUNCTION) codes.push_back(codeOf(function, i, end));
    i = end;
  }
  // The arguments each function reads, from all four down until nothing
  // changes: where calls go round in a circle, what is left is read or
  // may be (the safe side).
  argumentsRead_.assign(layout_.functions.size(), ARGUMENT_REGISTERS);
  for (bool changed = true; changed;) {
    changed = false;
    for (const FunctionCode& code : codes) {
      if (!code.unknownJump.empty() || code.instructions.empty()) continue;
      std::vector<RegisterSet> liveIn, liveOut;
      liveness(code, accessesOf(code), liveIn, liveOut);
      RegisterSet read = liveIn[0] & ARGUMENT_REGISTERS;
      changed = changed || read != argumentsRead_[static_cast<size_t>(code.function)];
      argumentsRead_[static_cast<size_t>(code.function)] = read;
    }
  }
  std::vector<std::string> log;
  for (const FunctionCode& code : codes) {
    allocate(code, log);
    followValues(code);
  }
  return log;
}

// ---------------------------------------------------------------------------
// Shift loops. The MSP430 shifts a word by a variable count in a loop of
// one-bit steps, which its back-end writes as
//
//   L:  add Rx, Rx  (or rra Rx, or clrc then rrc Rx)
//       sub.b #1, Rc  (or dec.b, or the word forms)
//       jne L
//
// Rc times (256 where Rc's low byte is 0 for a byte counter). The 8086
// shifts by CL at once: shl, sar or shr. They agree where the count lies in
// 1 to 31 (a 286 or later takes the count modulo 32; a word shifted by 16
// or more is the same on every one), so the loop is taken as one shift only
// where that is proven: the counter's values worked out forward over the
// function's jumps (intervals, widened to all values where a loop keeps
// changing them), the loop reached from one place alone, whose values they
// are, and either those exclude 0 or the loop is guarded by a comparison
// of the counter with 0 and a jeq round it. The counter is 0 after the
// loop, as the loop leaves it; no other jump may reach L, and no flag may
// be read after it (see the translation, which keeps the loop otherwise).
// CX is kept around the shift unless R12 is dead there; a loop that
// shifts R12 itself stays a loop.

struct Interval {
  long low = 0, high = 0xFFFF;
  bool operator==(const Interval& other) const { return low == other.low && high == other.high; }
};

const Interval ANY_WORD{0, 0xFFFF};
const Interval ANY_BYTE{0, 0xFF};

using Ranges = std::vector<Interval>;  // by register number

// The ranges after an instruction, from those before it.
Ranges rangesAfter(const Instruction& instruction, const Access& access, Ranges ranges) {
  const Rule& rule = *instruction.rule;
  const std::vector<Operand>& operands = instruction.operands;
  long limit = rule.byteForm ? 0xFF : 0xFFFF;
  auto valueOf = [&](const Operand& operand) -> Interval {
    if (operand.kind == OperandKind::IMMEDIATE && isNumber(operand.expression)) {
      long value = std::stol(operand.expression) & limit;
      return {value, value};
    }
    if (operand.kind == OperandKind::REGISTER && hasHome(operand.reg) && operand.reg != 1) {
      Interval range = ranges[static_cast<size_t>(operand.reg)];
      return range.high <= limit ? range : Interval{0, limit};
    }
    return {0, limit};
  };
  Interval result{0, limit};
  int target = -1;
  const Operand* destination = operands.empty() ? nullptr : &operands.back();
  if (destination != nullptr && destination->kind == OperandKind::REGISTER) target = destination->reg;
  if (target >= 0) {
    Interval before = valueOf(*destination);
    Interval source = rule.extra != nullptr && operands.size() == 1
                          ? Interval{std::stol(rule.extra), std::stol(rule.extra)}
                      : operands.size() == 2 ? valueOf(operands[0])
                                             : Interval{0, limit};
    switch (rule.action) {
      case Action::MOVE: result = source; break;
      case Action::CLEAR: result = {0, 0}; break;
      case Action::AND:
        if (operands[0].kind == OperandKind::IMMEDIATE) result = {0, std::min(before.high, source.high)};
        break;
      case Action::ADD:
        if (before.high + source.high <= limit) result = {before.low + source.low, before.high + source.high};
        break;
      case Action::SUBTRACT:
        if (before.low >= source.high) result = {before.low - source.high, before.high - source.low};
        break;
      default: break;
    }
  }
  for (int number = 0; number < MSP430_REGISTERS; ++number) {
    if (((access.defines | access.clobbers) & bitOf(number)) == 0) continue;
    ranges[static_cast<size_t>(number)] = number == target ? result : ANY_WORD;
  }
  return ranges;
}

bool isCounterStep(const Instruction& instruction, int counter) {
  const Rule& rule = *instruction.rule;
  const std::vector<Operand>& operands = instruction.operands;
  if (!sameRegister(operands.back(), counter)) return false;
  if (rule.action == Action::SUBTRACT) {
    return (operands.size() == 1 && std::string(rule.extra) == "1") || isImmediate(operands[0], "1");
  }
  return rule.action == Action::ADD && operands.size() == 2 && isImmediate(operands[0], "-1");
}

void RegisterAllocation::followValues(const FunctionCode& code) {
  size_t count = code.instructions.size();
  if (count == 0 || !code.unknownJump.empty()) return;
  auto instructionAt = [&](size_t at) -> Instruction& { return instructions_[code.instructions[at]]; };
  // Where homes are traded, a call's registers are not those its code
  // names (see exchange): nothing here is worked out for such a function.
  for (size_t at = 0; at < count; ++at) {
    if (!instructionAt(at).exchangesBefore.empty()) return;
  }
  std::vector<Access> accesses = accessesOf(code);
  std::vector<RegisterSet> liveIn, liveOut;
  liveness(code, accesses, liveIn, liveOut);
  std::vector<std::vector<size_t>> previous(count);
  for (size_t at = 0; at < count; ++at) {
    for (int following : code.next[at]) previous[static_cast<size_t>(following)].push_back(at);
  }
  // Forward: the ranges in front of each position (none yet where no path
  // has reached it).
  std::vector<std::optional<Ranges>> rangesIn(count);
  rangesIn[0] = Ranges(MSP430_REGISTERS, ANY_WORD);
  for (int pass = 0, changed = 1; changed != 0; ++pass) {
    changed = 0;
    for (size_t at = 0; at < count; ++at) {
      if (!rangesIn[at]) continue;
      Ranges out = rangesAfter(instructionAt(at), accesses[at], *rangesIn[at]);
      for (int following : code.next[at]) {
        std::optional<Ranges>& in = rangesIn[static_cast<size_t>(following)];
        if (!in) {
          in = out;
          changed = 1;
          continue;
        }
        for (size_t number = 0; number < out.size(); ++number) {
          Interval joined{std::min((*in)[number].low, out[number].low), std::max((*in)[number].high, out[number].high)};
          if (joined == (*in)[number]) continue;
          // Widened once the passes go on: a value a loop keeps changing.
          (*in)[number] = pass >= 4 ? ANY_WORD : joined;
          changed = 1;
        }
      }
    }
  }

  // Byte values: a source register below 256, a destination register
  // below 256 before a byte is written into it.
  for (size_t at = 0; at < count; ++at) {
    Instruction& instruction = instructionAt(at);
    if (!rangesIn[at] || !instruction.rule->byteForm) continue;
    auto fits = [&](const Operand& operand) {
      return operand.kind == OperandKind::REGISTER && hasHome(operand.reg) && operand.reg != 1 &&
             (*rangesIn[at])[static_cast<size_t>(operand.reg)].high <= 0xFF;
    };
    instruction.sourceFitsByte = instruction.operands.size() == 2 && fits(instruction.operands[0]);
    instruction.destinationFitsByte = fits(instruction.operands.back());
  }

  for (size_t start = 1; start + 2 < count; ++start) {
    if (!code.entered[start]) continue;
    size_t at = start;
    const Instruction& first = instructionAt(at);
    const char* shift = nullptr;
    int shifted = -1;
    if (first.rule->action == Action::ADD && !first.rule->byteForm && first.operands.size() == 2 &&
        first.operands[0].kind == OperandKind::REGISTER && sameRegister(first.operands[1], first.operands[0].reg)) {
      shift = "shlw";
      shifted = first.operands[0].reg;
    } else if (first.rule->action == Action::SHIFT_RIGHT && !first.rule->byteForm &&
               first.operands[0].kind == OperandKind::REGISTER) {
      shift = "sarw";
      shifted = first.operands[0].reg;
    } else if (first.rule->action == Action::CLEAR_CARRY) {
      const Instruction& rotate = instructionAt(++at);
      if (code.entered[at] || rotate.rule->action != Action::ROTATE_CARRY || rotate.rule->byteForm ||
          rotate.operands[0].kind != OperandKind::REGISTER) {
        continue;
      }
      shift = "shrw";
      shifted = rotate.operands[0].reg;
    } else {
      continue;
    }
    if (at + 2 >= count || code.entered[at + 1] || code.entered[at + 2]) continue;
    const Instruction& step = instructionAt(at + 1);
    const Instruction& jump = instructionAt(at + 2);
    int counter = step.operands.back().kind == OperandKind::REGISTER ? step.operands.back().reg : -1;
    if (counter < 0 || counter == shifted || !isCounterStep(step, counter) || shifted == 1 || counter == 1 ||
        !hasHome(shifted) || !hasHome(counter) || shifted == 12) {
      continue;
    }
    // The jne back to the loop's start, and nothing else reaching it but
    // the one place before it.
    if (jump.rule->action != Action::JUMP_IF || std::string(jump.rule->extra) != "ne" ||
        code.next[at + 2].size() != 2 || code.next[at + 2][0] != static_cast<int>(start)) {
      continue;
    }
    std::vector<size_t> into = previous[start];
    into.erase(std::remove(into.begin(), into.end(), at + 2), into.end());
    if (into.size() != 1 || into[0] != start - 1 || !rangesIn[start - 1]) continue;
    Interval counts =
        rangesAfter(instructionAt(start - 1), accesses[start - 1], *rangesIn[start - 1])[static_cast<size_t>(counter)];
    // For a byte counter the count is its low byte, for a word the word:
    // within 1 to 31 the same either way.
    bool guarded = false;
    if (start >= 2 && !code.entered[start - 1]) {
      const Instruction& test = instructionAt(start - 2);
      const Instruction& skip = instructionAt(start - 1);
      bool comparesWithZero = (test.rule->action == Action::TEST && sameRegister(test.operands[0], counter)) ||
                              (test.rule->action == Action::COMPARE && isImmediate(test.operands[0], "0") &&
                               sameRegister(test.operands[1], counter));
      guarded = comparesWithZero && test.rule->byteForm == step.rule->byteForm &&
                skip.rule->action == Action::JUMP_IF && std::string(skip.rule->extra) == "eq";
    }
    if (counts.high > 31 || (counts.low < 1 && !guarded)) continue;
    Instruction::ShiftByCount loop;
    loop.lastLine = static_cast<size_t>(jump.line - &lines_[0]);
    loop.shift = shift;
    loop.shifted = shifted;
    loop.counter = counter;
    // What is live behind the loop: in front of the instruction after it.
    RegisterSet behind = at + 3 < count ? liveIn[at + 3] : 0;
    loop.keepCx = counter != 12 && (behind & bitOf(12)) != 0;
    loop.clearCounter = (behind & bitOf(counter)) != 0;
    instructionAt(start).shiftByCount = loop;
  }
}

// A move onto itself changes nothing, and neither does a move into a place
// that was just copied from it: "movS
// A, B" right behind "movS B, A" with only comments between (no label, so
// no other way in), or behind "movS B, A" and a "movb $0" into a third place
// that cannot overlap A or B (the high half's clearing behind a byte). Such
// moves are dropped from the translated lines.
struct MoveLine {
  std::string size, from, to;
};

std::optional<MoveLine> moveOf(const std::string& text) {
  static const std::regex FORM("\t(movb|movw) ([^,]+), ([^,]+)");
  std::smatch match;
  if (!std::regex_match(text, match, FORM)) return std::nullopt;
  return MoveLine{match[1], match[2], match[3]};
}

bool isRegisterText(const std::string& text) {
  return !text.empty() && text[0] == '%' && text.find(':') == std::string::npos;
}

// Whether places a and b, as the translation writes them, are distinct
// bytes: a register and anything else but itself, or two named places
// without a base (a slot and its high byte).
bool distinctPlaces(const std::string& a, const std::string& b) {
  if (a == b) return false;
  if (isRegisterText(a) || isRegisterText(b)) {
    // %al and %ax overlap, %al and %ah do not.
    return !(a.size() == 3 && b.size() == 3 && a[1] == b[1] && (a[2] == 'x' || b[2] == 'x'));
  }
  return a.find('(') == std::string::npos && b.find('(') == std::string::npos && a.find(':') == std::string::npos &&
         b.find(':') == std::string::npos;
}

void dropMovesBack(std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  int previous = -1, beforePrevious = -1;  // indexes in kept of the last two instruction lines
  for (const std::string& text : lines) {
    bool comment = text.rfind("\t#", 0) == 0;
    bool instruction = !comment && text.size() > 1 && text[0] == '\t' && text[1] != '.';
    if (!comment && !instruction) previous = beforePrevious = -1;
    if (instruction) {
      std::optional<MoveLine> move = moveOf(text);
      auto undoes = [&](int at) {
        if (at < 0 || !move) return false;
        std::optional<MoveLine> earlier = moveOf(kept[at]);
        // The earlier move must not have changed a base of its own source.
        return earlier && earlier->size == move->size && earlier->from == move->to && earlier->to == move->from &&
               !(isRegisterText(earlier->to) && earlier->from.find('(') != std::string::npos);
      };
      bool drop = move && move->from == move->to;  // a move onto itself
      drop = drop || undoes(previous);
      if (!drop && undoes(beforePrevious)) {
        std::optional<MoveLine> between = moveOf(kept[previous]);
        // No base that the clearing could change.
        drop = between && between->size == "movb" && between->from == "$0" && distinctPlaces(between->to, move->from) &&
               distinctPlaces(between->to, move->to) && move->from.find('(') == std::string::npos &&
               move->to.find('(') == std::string::npos;
      }
      if (drop) continue;
      beforePrevious = previous;
      previous = static_cast<int>(kept.size());
    }
    kept.push_back(text);
  }
  lines = std::move(kept);
}

// A high byte cleared again while it is still 0: "movb $0, P" where P, a
// register's high half (%ah to %dh) or a slot's (meldixRn+1), was cleared
// before on the way here (no label between) and nothing since may have
// written it. What may: a word write of the register or slot, a write of P
// itself, an exchange, and every instruction this pass does not know
// (calls, string and multiplying instructions among them), after which
// nothing is known. A write through a base register or ES is none of
// them: no address of a slot is ever taken, and the high halves are
// registers. Such lines are dropped.
void dropKnownZeroBytes(std::vector<std::string>& lines) {
  static const std::regex FORM("\t([a-z]+)( (.*))?");
  static const std::set<std::string> WRITES_LAST = {
      "movb", "movw", "addb", "addw", "subb", "subw", "andb", "andw", "orb",  "orw",  "xorb", "xorw",
      "adcb", "adcw", "sbbb", "sbbw", "incb", "incw", "decb", "decw", "notb", "notw", "negb", "negw",
      "shlw", "shrw", "sarw", "rcrw", "rclw", "shlb", "shrb", "sarb", "rcrb", "rclb", "leaw"};
  static const std::set<std::string> WRITES_NOTHING = {"cmpb", "cmpw", "testb", "testw", "pushw",
                                                       "clc",  "stc",  "cmc",   "pushfw"};
  std::set<std::string> zero;  // places known to hold 0
  auto overlaps = [](const std::string& written, bool word, const std::string& place) {
    if (written == place) return true;
    if (place.size() == 3 && place[0] == '%') return word && written.size() == 3 && written[1] == place[1];
    return word && written + "+1" == place;
  };
  std::vector<std::string> kept;
  for (const std::string& text : lines) {
    std::smatch match;
    bool instruction = text.size() > 1 && text[0] == '\t' && text[1] != '#' && text[1] != '.';
    if (text.rfind("\t#", 0) == 0) {
      kept.push_back(text);
      continue;
    }
    if (!instruction || !std::regex_match(text, match, FORM)) {
      zero.clear();
      kept.push_back(text);
      continue;
    }
    std::string mnemonic = match[1];
    std::vector<std::string> operands = splitOperands(match[3]);
    bool clearsByte = mnemonic == "movb" && operands.size() == 2 && operands[0] == "$0";
    bool tracked = clearsByte && ((operands[1].size() == 3 && operands[1][0] == '%' && operands[1][2] == 'h') ||
                                  (operands[1].rfind("meldixR", 0) == 0 && operands[1].size() > 2 &&
                                   operands[1].compare(operands[1].size() - 2, 2, "+1") == 0));
    if (tracked && zero.count(operands[1]) != 0) continue;
    if (mnemonic[0] == 'j' && mnemonic != "jmp") {
      // A conditional jump: the way on keeps what is known.
    } else if (WRITES_NOTHING.count(mnemonic) != 0) {
    } else if (WRITES_LAST.count(mnemonic) != 0 && !operands.empty()) {
      const std::string& written = operands.back();
      bool word = mnemonic.back() == 'w';
      for (auto place = zero.begin(); place != zero.end();) {
        place = overlaps(written, word, *place) ? zero.erase(place) : std::next(place);
      }
    } else {
      zero.clear();
    }
    if (tracked) zero.insert(operands[1]);
    kept.push_back(text);
  }
  lines = std::move(kept);
}

void Program::translate(std::ostream& output, std::ostream& log) {
  // Parse the instructions and find the flags each leaves for later.
  std::vector<Instruction> instructions;
  std::vector<int> instructionAt(lines_.size(), -1);
  Layout layout = layoutOf(lines_);
  // The section of linker options is dropped (see isLinkerOptions).
  std::vector<bool> droppedAt(lines_.size(), false);
  bool dropping = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.mnemonic.empty()) continue;
    try {
      if (isLinkerOptions(line)) dropping = true;
      if (line.mnemonic == ".section" || line.mnemonic == ".text" || line.mnemonic == ".data") {
        dropping = isLinkerOptions(line);
      }
      if (dropping && line.mnemonic != ".ident") {
        if (!isLinkerOptions(line)) refuse("contents for the linker options");
        droppedAt[i] = true;
        continue;
      }
      if (line.mnemonic[0] == '.') {
        checkDirective(line);
        checkDataLabels(line, i, layout);
        continue;
      }
      const Rule* rule = findRule(line.mnemonic);
      if (rule == nullptr) refuse("unknown instruction " + line.mnemonic);
      if (static_cast<int>(line.operands.size()) != rule->operandCount) refuse("wrong number of operands");
      Instruction instruction{&line, rule, {}, 0, {}, {}, std::nullopt, false, false};
      for (const std::string& text : line.operands) instruction.operands.push_back(parseOperand(text));
      checkTargets(instruction, layout.functionAt[i], layout);
      instructionAt[i] = static_cast<int>(instructions.size());
      instructions.push_back(instruction);
    } catch (const Failure& failure) {
      throw Failure{std::to_string(line.number) + ": " + failure.reason + ": " + trimmed(line.text)};
    }
  }
  for (const std::string& decision : RegisterAllocation(lines_, instructions, instructionAt, layout).run()) {
    log << decision << "\n";
  }
  // Backwards: flags live after each instruction. A label or a directive
  // ends what is known (nothing is carried across one); an instruction
  // whose effect is UNKNOWN reads nothing further.
  unsigned live = 0;
  for (size_t i = lines_.size(); i-- > 0;) {
    const Line& line = lines_[i];
    int index = instructionAt[i];
    if (index >= 0) {
      Instruction& instruction = instructions[index];
      instruction.liveAfter = live;
      const Rule& rule = *instruction.rule;
      switch (rule.effect) {
        case Effect::KEEPS: break;
        case Effect::SETS:
        case Effect::UNKNOWN: live = 0; break;
        case Effect::CARRY: live &= ~static_cast<unsigned>(FLAG_C); break;
      }
      live |= flagsRead(rule, instruction.operands);
    }
    if (!line.label.empty() || (!line.mnemonic.empty() && line.mnemonic[0] == '.')) live = 0;
  }

  std::vector<std::string> translated = {"\t.code16", "\t.arch i8086"};
  flags_ = UNKNOWN_FLAGS;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    try {
      if (!line.label.empty()) {
        flags_ = UNKNOWN_FLAGS;
        bxHolds_ = -1;
        translated.push_back(line.label + ":");
      }
      if (line.mnemonic.empty() || droppedAt[i]) continue;
      if (line.mnemonic[0] == '.') {
        flags_ = UNKNOWN_FLAGS;
        bxHolds_ = -1;
        translated.push_back("\t" + trimmed(withoutComment(line.text).substr(
                                        line.label.empty() ? 0 : withoutComment(line.text).find(':') + 1)));
        continue;
      }
      std::vector<std::string> lines;
      auto exchanges = [&](const std::vector<std::pair<int, int>>& pairs) {
        for (const auto& [slot, target] : pairs) {
          lines.push_back(std::string("\txchgw ") + REGISTER_MAP[target].word + ", " + REGISTER_MAP[slot].word);
          bxHolds_ = -1;
        }
      };
      exchanges(instructions[instructionAt[i]].exchangesBefore);
      size_t last = i;
      const auto& shiftByCount = instructions[instructionAt[i]].shiftByCount;
      if (shiftByCount && instructions[instructionAt[shiftByCount->lastLine]].liveAfter == 0) {
        // One shift by CL for the loop (followValues).
        auto home = [](int number) { return std::string(REGISTER_MAP[number].word); };
        if (shiftByCount->keepCx) lines.push_back("\tpushw %cx");
        if (shiftByCount->counter != 12) lines.push_back("\tmovw " + home(shiftByCount->counter) + ", %cx");
        lines.push_back(std::string("\t") + shiftByCount->shift + " %cl, " + home(shiftByCount->shifted));
        if (shiftByCount->keepCx) lines.push_back("\tpopw %cx");
        if (shiftByCount->clearCounter) lines.push_back("\tmovw $0, " + home(shiftByCount->counter));
        flags_ = UNKNOWN_FLAGS;
        bxHolds_ = -1;
        last = shiftByCount->lastLine;
      } else if (translateStatusBit(i, instructions, instructionAt, lines, last)) {
        bxHolds_ = -1;
      } else if (int rotate = logicalShiftAt(i, instructions, instructionAt); rotate >= 0) {
        const Instruction& rrc = instructions[instructionAt[rotate]];
        Instruction shift{rrc.line, &LOGICAL_SHIFT_RIGHT, rrc.operands, rrc.liveAfter, {},
                          {},       std::nullopt,         false,        false};
        translateInstruction(shift, lines);
        last = static_cast<size_t>(rotate);
      } else {
        translateInstruction(instructions[instructionAt[i]], lines);
      }
      exchanges(instructions[instructionAt[last]].exchangesAfter);
      for (size_t j = i; j <= last; ++j) {
        if (instructionAt[j] >= 0) translated.push_back("\t# " + trimmed(withoutComment(lines_[j].text)));
      }
      translated.insert(translated.end(), lines.begin(), lines.end());
      i = last;
    } catch (const Failure& failure) {
      throw Failure{std::to_string(line.number) + ": " + failure.reason + ": " + trimmed(line.text)};
    }
  }
  dropMovesBack(translated);
  dropKnownZeroBytes(translated);
  for (const std::string& text : translated) output << text << "\n";
}

// The map as preprocessor names for the helper routines.
void writeRegisterNames(std::ostream& output) {
  output << "// Written by meldix-translate-8086: where each MSP430 register lives.\n";
  for (int number = 4; number < MSP430_REGISTERS; ++number) {
    output << "#define R" << number << " " << REGISTER_MAP[number].word << "\n";
  }
  output << "#define REGISTER_SLOTS";
  bool first = true;
  for (int number = 4; number < MSP430_REGISTERS; ++number) {
    if (REGISTER_MAP[number].kind != HomeKind::SLOT) continue;
    output << (first ? " " : ", ") << REGISTER_MAP[number].word;
    first = false;
  }
  output << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: meldix-translate-8086 INPUT.s OUTPUT.s [REGISTERS.inc [ALLOCATION.log]]\n";
    return 2;
  }
  std::ifstream input(argv[1]);
  if (!input) {
    std::cerr << "meldix-translate-8086: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<Line> lines;
  std::string text;
  for (int number = 1; std::getline(input, text); ++number) lines.push_back(parseLine(number, text));
  std::ostringstream translated, log;
  try {
    Program(std::move(lines)).translate(translated, log);
  } catch (const Failure& failure) {
    std::cerr << "meldix-translate-8086: " << argv[1] << ":" << failure.reason << "\n";
    return 1;
  }
  std::ofstream output(argv[2]);
  output << translated.str();
  if (!output.flush()) {
    std::cerr << "meldix-translate-8086: cannot write " << argv[2] << "\n";
    return 1;
  }
  if (argc >= 4) {
    std::ofstream names(argv[3]);
    writeRegisterNames(names);
    if (!names.flush()) {
      std::cerr << "meldix-translate-8086: cannot write " << argv[3] << "\n";
      return 1;
    }
  }
  if (argc == 5) {
    std::ofstream allocation(argv[4]);
    allocation << log.str();
    if (!allocation.flush()) {
      std::cerr << "meldix-translate-8086: cannot write " << argv[4] << "\n";
      return 1;
    }
  }
  return 0;
}
