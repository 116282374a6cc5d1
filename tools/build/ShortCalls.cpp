// meldix-short-calls IR.ll IN.s OUT.s: gives MELDIX.EXE 16-bit calls and
// returns where the compiler wrote 32-bit ones.
//
// The compiler knows real mode only as 32-bit code with 66h prefixes: each
// call pushes a 4-byte return address (calll, 6 bytes), each return pops one
// (retl, 2 bytes). A 16-bit call (3 bytes) and return (1 byte) do the same
// work with a 2-byte return address, which changes nothing for a function as
// long as it reads no arguments from the stack: those would lie 2 bytes
// nearer than the compiler thinks. So every function of the program must
// take all its arguments in registers, and the step checks that in IR.ll,
// the optimised program just before code generation: each definition is
// stdcall (x86_stdcallcc, which -mrtd makes every function; the link may
// turn others into fastcc, whose third argument comes on the stack) with
// every parameter `inreg` and no variable argument list. Then every call
// and return becomes 16-bit, direct and indirect ones and tail jumps alike.
//
// The step fails the build on anything else: such a definition, a call of a
// function that IR.ll does not define, a jump to a name that is neither a
// local label nor such a function, and any call or return spelled otherwise
// than the compiler's `calll NAME`, `calll *OPERAND` and `retl`.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "meldix-short-calls: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::string> readLines(const char* path) {
  std::ifstream input(path);
  if (!input) fail(std::string("cannot read ") + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(input, line);) lines.push_back(line);
  return lines;
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The names of the functions that the IR defines, from their definition
// lines: `define [linkage...] CONVENTION ... @name(params) ...`. Fails on a
// definition that takes anything on the stack.
std::set<std::string> registerOnlyFunctions(const std::vector<std::string>& ir) {
  std::set<std::string> functions;
  for (const std::string& line : ir) {
    if (line.rfind("define ", 0) != 0) continue;
    size_t at = line.find(" @");
    if (at == std::string::npos) fail("no function name in: " + line);
    size_t start = at + 2;
    std::string name;
    size_t open;
    if (line[start] == '"') {
      size_t close = line.find('"', start + 1);
      if (close == std::string::npos) fail("unterminated function name in: " + line);
      name = line.substr(start + 1, close - start - 1);
      open = close + 1;
    } else {
      open = line.find('(', start);
      if (open == std::string::npos) fail("no parameter list in: " + line);
      name = line.substr(start, open - start);
    }
    if (open >= line.size() || line[open] != '(') fail("no parameter list in: " + line);
    std::istringstream head(line.substr(0, at));
    bool stdcall = false;
    for (std::string word; head >> word;) stdcall = stdcall || word == "x86_stdcallcc";
    if (!stdcall) fail(name + " is not stdcall");
    // The parameters, split at the commas outside brackets of any kind
    // (attributes, aggregate and vector types), up to the parenthesis that
    // closes the list.
    std::vector<std::string> parameters(1);
    int depth = 0;
    size_t i = open + 1;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == ')' && depth == 0) break;
      if (c == '(' || c == '{' || c == '[' || c == '<') ++depth;
      if (c == ')' || c == '}' || c == ']' || c == '>') --depth;
      if (c == ',' && depth == 0) {
        parameters.emplace_back();
      } else {
        parameters.back() += c;
      }
    }
    if (i == line.size()) fail("unterminated parameter list in: " + line);
    for (const std::string& parameter : parameters) {
      std::string text = trim(parameter);
      if (text.empty()) continue;  // no parameters at all
      std::istringstream words(text);
      bool inRegister = false;
      for (std::string word; words >> word;) inRegister = inRegister || word == "inreg";
      if (!inRegister || text == "...") fail(name + " takes arguments on the stack");
    }
    functions.insert(name);
  }
  if (functions.empty()) fail("the IR defines no functions");
  return functions;
}

// The line without its comment; a # inside a string is no comment.
std::string withoutComment(const std::string& line) {
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (inString && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      inString = !inString;
    } else if (!inString && line[i] == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

// A 32-bit register name for an indirect call through a register, as its
// 16-bit half: the code segment is below 64 KB, so the low half is the whole
// address.
std::string shortRegisterOperand(const std::string& operand) {
  static const std::map<std::string, std::string> halves = {{"*%eax", "*%ax"}, {"*%ebx", "*%bx"}, {"*%ecx", "*%cx"},
                                                            {"*%edx", "*%dx"}, {"*%esi", "*%si"}, {"*%edi", "*%di"},
                                                            {"*%ebp", "*%bp"}};
  auto found = halves.find(operand);
  return found == halves.end() ? operand : found->second;
}

// A name that a jump may go to besides a function: the compiler's local
// labels (.LBB0_1) and the numbered ones of inline assembly (1b, 2f).
bool isLocalLabel(const std::string& name) {
  if (name.rfind(".L", 0) == 0) return true;
  size_t digits = name.find_first_not_of("0123456789");
  return digits != 0 && digits + 1 == name.size() && (name.back() == 'b' || name.back() == 'f');
}

// Whether an instruction calls, returns or jumps far (or into the system):
// of those the step knows calll and retl alone. Near jumps, the only other
// way out of a function, are checked by their target.
bool isCallOrReturn(const std::string& mnemonic) {
  for (const char* family : {"call", "ret", "lcall", "lret", "iret", "ljmp", "sys"}) {
    if (mnemonic.rfind(family, 0) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: meldix-short-calls IR.ll IN.s OUT.s\n");
    return 2;
  }
  std::set<std::string> functions = registerOnlyFunctions(readLines(argv[1]));
  std::vector<std::string> lines = readLines(argv[2]);

  std::string function;
  size_t shortCalls = 0, shortReturns = 0;
  std::ofstream out(argv[3], std::ios::trunc);
  for (const std::string& line : lines) {
    std::string code = trim(withoutComment(line));
    if (!code.empty() && code.back() == ':' && functions.count(code.substr(0, code.size() - 1))) {
      function = code.substr(0, code.size() - 1);
    }
    std::istringstream words(code);
    std::string mnemonic, operand, rest;
    words >> mnemonic >> operand;
    std::getline(words, rest);
    auto where = [&] { return " in " + (function.empty() ? std::string("no function") : function); };
    if (mnemonic == "calll" && !operand.empty() && trim(rest).empty()) {
      if (function.empty()) fail(code + where());
      if (operand[0] == '*') {
        out << "\tcallw\t" << shortRegisterOperand(operand) << "\n";
      } else if (functions.count(operand)) {
        out << "\tcallw\t" << operand << "\n";
      } else {
        fail("a call of " + operand + ", which the program does not define" + where());
      }
      ++shortCalls;
      continue;
    }
    if (mnemonic == "retl" && operand.empty()) {
      if (function.empty()) fail(code + where());
      out << "\tretw\n";
      ++shortReturns;
      continue;
    }
    if (isCallOrReturn(mnemonic)) fail("a call or return it does not know: " + code + where());
    if (!mnemonic.empty() && mnemonic[0] == 'j' && !operand.empty() && operand[0] != '*' && !functions.count(operand) &&
        !isLocalLabel(operand)) {
      fail("a jump to " + operand + ", which the program does not define" + where());
    }
    out << line << "\n";
  }
  if (!out) fail(std::string("cannot write ") + argv[3]);
  std::printf("MELDIX.EXE: %zu calls and %zu returns made 16-bit\n", shortCalls, shortReturns);
  return 0;
}
