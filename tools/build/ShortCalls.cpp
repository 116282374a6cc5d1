// meldix-short-calls IR.ll IN.s OUT.s: gives MELDIX.EXE 16-bit calls and
// returns where the compiler wrote 32-bit ones.
//
// The compiler knows real mode only as 32-bit code with 66h prefixes: each
// call pushes a 4-byte return address (calll, 6 bytes), each return pops one
// (retl, 2 bytes). A 16-bit call (3 bytes) and return (1 byte) do the same
// work with a 2-byte return address, which changes nothing for a function as
// long as it reads no arguments from the stack: those would lie 2 bytes
// nearer than the compiler thinks. IR.ll, the optimised program just before
// code generation, tells which functions take every argument in a register
// (each parameter `inreg`, no variable argument list): those get callw and
// retw. The rest keep calll and retl, so a function with a fourth argument,
// say, costs size but never correctness.
//
// What a return address is made by and what pops it must agree, so the step
// refuses (and the build fails) where the two kinds would meet: a tail jump
// from one kind to the other, a function of the 32-bit kind whose address is
// taken (the indirect calls become 16-bit), an indirect jump in such a
// function, or a call of a function that IR.ll does not define.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Kind { SHORT, LONG };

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

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The kind of every function that the IR defines, from its parameter list:
// `define ... @name(params) ...`.
std::map<std::string, Kind> functionKinds(const std::vector<std::string>& ir) {
  std::map<std::string, Kind> kinds;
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
    // The parameters, split at the commas outside parentheses, up to the
    // parenthesis that closes the list.
    std::vector<std::string> parameters(1);
    int depth = 0;
    size_t i = open + 1;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '(') ++depth;
      if (c == ')' && depth-- == 0) break;
      if (c == ',' && depth == 0) {
        parameters.emplace_back();
      } else {
        parameters.back() += c;
      }
    }
    if (i == line.size()) fail("unterminated parameter list in: " + line);
    Kind kind = Kind::SHORT;
    for (const std::string& parameter : parameters) {
      std::string text = trim(parameter);
      if (text.empty()) continue;  // no parameters at all
      std::istringstream words(text);
      bool inRegister = false;
      for (std::string word; words >> word;) inRegister = inRegister || word == "inreg";
      if (!inRegister || text == "...") kind = Kind::LONG;
    }
    kinds[name] = kind;
  }
  if (kinds.empty()) fail("the IR defines no functions");
  return kinds;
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

std::vector<std::string> namesIn(const std::string& text) {
  std::vector<std::string> names;
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '"') inString = !inString;
    if (inString || !isNameCharacter(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    names.push_back(text.substr(i, end - i));
    i = end;
  }
  return names;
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

const std::set<std::string> SYMBOL_DIRECTIVES = {".type",    ".size", ".globl",   ".global",
                                                 ".local",   ".weak", ".hidden",  ".protected",
                                                 ".section", ".file", ".p2align", ".addrsig_sym"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: meldix-short-calls IR.ll IN.s OUT.s\n");
    return 2;
  }
  std::map<std::string, Kind> kinds = functionKinds(readLines(argv[1]));
  std::vector<std::string> lines = readLines(argv[2]);

  // Functions whose address is taken: named anywhere but as a label, in a
  // symbol directive or as the target of a direct call or jump.
  std::set<std::string> addressTaken;
  for (const std::string& line : lines) {
    std::string code = trim(withoutComment(line));
    if (code.empty() || code.back() == ':') continue;
    std::vector<std::string> names = namesIn(code);
    if (names.empty() || SYMBOL_DIRECTIVES.count(names[0])) continue;
    bool branch = names[0][0] == 'j' || names[0] == "calll" || names[0] == "callw";
    for (size_t i = 1; i < names.size(); ++i) {
      if (kinds.count(names[i]) && !(branch && names.size() == 2)) addressTaken.insert(names[i]);
    }
  }
  for (const std::string& name : addressTaken) {
    if (kinds[name] == Kind::LONG) fail(name + " takes arguments on the stack and its address is taken");
  }

  std::string function;
  size_t shortCalls = 0, longCalls = 0, shortReturns = 0;
  std::ofstream out(argv[3], std::ios::trunc);
  for (const std::string& line : lines) {
    std::string code = trim(withoutComment(line));
    if (!code.empty() && code.back() == ':' && kinds.count(code.substr(0, code.size() - 1))) {
      function = code.substr(0, code.size() - 1);
    }
    std::istringstream words(code);
    std::string mnemonic, operand, rest;
    words >> mnemonic >> operand;
    std::getline(words, rest);
    auto where = [&] { return " in " + (function.empty() ? std::string("no function") : function); };
    if (mnemonic == "calll" || mnemonic == "retl") {
      if (function.empty()) fail(code + where());
    }
    Kind current = function.empty() ? Kind::LONG : kinds[function];
    if (mnemonic == "calll") {
      if (operand.empty() || !trim(rest).empty()) fail("unexpected call operands: " + code + where());
      if (operand[0] == '*') {
        out << "\tcallw\t" << shortRegisterOperand(operand) << "\n";
        ++shortCalls;
        continue;
      }
      auto target = kinds.find(operand);
      if (target == kinds.end()) fail("a call of " + operand + ", which the program does not define" + where());
      if (target->second == Kind::SHORT) {
        out << "\tcallw\t" << operand << "\n";
        ++shortCalls;
        continue;
      }
      ++longCalls;
    } else if (mnemonic == "retl" && current == Kind::SHORT) {
      if (!operand.empty()) fail("a return that pops arguments" + where());
      out << "\tretw\n";
      ++shortReturns;
      continue;
    } else if (!mnemonic.empty() && mnemonic[0] == 'j' && !operand.empty()) {
      auto target = kinds.find(operand);
      if (target != kinds.end() && target->second != current) fail("a tail jump to " + operand + where());
      if (operand[0] == '*' && current == Kind::LONG) fail("an indirect jump" + where());
    }
    out << line << "\n";
  }
  if (!out) fail(std::string("cannot write ") + argv[3]);
  std::printf("MELDIX.EXE: %zu calls and %zu returns made 16-bit; %zu calls of functions with stack arguments kept\n",
              shortCalls, shortReturns, longCalls);
  return 0;
}
