// meldix-cycle-model: runs a DOS program on an instruction-level x86
// emulator with a small DOS of its own, and charges every instruction it
// carries out its clocks from a timing table, for the DOS benchmark
// (bench/run-dos-bench).
//
//   meldix-cycle-model [--timing=8088|386] [--root=DIR] [--report=FILE] [--profile=FILE] PROGRAM.EXE [WORD...]
//   meldix-cycle-model [--timing=8088|386] --raw=CODE.BIN
//
// PROGRAM.EXE runs as C:\NAME.EXE with DIR (default .) as the root and
// current folder of drive C:, the WORDs as its command tail; what it writes
// to handles 1 and 2 goes to standard output. --raw runs a bare block of
// instructions at 1000:0100 up to its first HLT (the timing tables' own
// checks). The report (standard error unless --report) is one "name value"
// line each: instructions, cycles, queue-cycles (8088 only), dos-calls,
// dos-bytes-read, dos-bytes-written, exit. --profile writes the charges of
// each instruction address (bench/cycle-profile sums them by function).
//
// The 8088 timing: each instruction's execution clocks from the 8086 table
// (effective-address clocks included, a segment override 2 more), 4 more for
// every 16-bit memory transfer (the 8088's bus moves a byte in 4 clocks; the
// table holds one bus cycle per transfer), and 4 for each byte of the
// instruction, fetched without overlap ("cycles"). "queue-cycles" models the
// 4-byte prefetch queue instead: the bus fetches instruction bytes while the
// execution unit works without it, a control transfer empties the queue,
// and the execution unit waits for the bytes the queue lacks. Neither counts
// wait states, DRAM refresh or interrupts from the timer. Multiplications and
// divisions, whose clocks on the 8086 depend on the operands, take the middle
// of their range. The 386 timing (a reference for the 386 stub) takes the
// 386's table with no wait states, a taken branch charged the components of
// the instruction at its target, and no bus or queue costs. A DOS call costs
// its INT instruction and an IRET; the DOS's own work and the disk are not
// charged (the emulators of the benchmark do not charge them either).
//
// An instruction missing from the tables stops the run with its address and
// text: the model does not guess.
#include <capstone/capstone.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MEMORY_SIZE = 0x100000;
constexpr uint16_t ENVIRONMENT_SEGMENT = 0x0700;
constexpr uint16_t PSP_SEGMENT = 0x0800;
constexpr uint16_t MEMORY_TOP = 0xA000;  // 640 KB of conventional memory
constexpr uint16_t RAW_SEGMENT = 0x1000;
constexpr unsigned FIRST_FILE_HANDLE = 5;
constexpr unsigned QUEUE_BYTES = 4;  // the 8088's prefetch queue
constexpr unsigned BUS_CYCLE = 4;    // clocks for one byte over the 8088's bus

enum class TimingTable { I8088, I386 };

// What varies with the run beyond a record's fixed clocks.
enum class Dynamic : uint8_t {
  NONE,
  BRANCH,       // the alternative clocks apply when it falls through
  REPEAT,       // a REP string instruction: per-iteration clocks and transfers
  SHIFT_BY_CL,  // per-bit clocks, CL bits
};

// One instruction's charges, worked out once for its address.
struct Record {
  bool decoded = false;
  uint8_t size = 0;
  Dynamic dynamic = Dynamic::NONE;
  bool transfers = false;    // always leaves the straight line (the queue is emptied)
  bool wideCounter = false;  // REP counts in ECX (32-bit addressing)
  uint8_t components = 0;    // the 386's "m" for a branch that lands here
  uint16_t clocks = 0;       // table clocks, effective address included
  uint16_t alternative = 0;  // BRANCH: clocks when not taken; REPEAT, SHIFT_BY_CL: clocks per step
  uint8_t words = 0;         // 16-bit memory transfers (fixed part)
  uint8_t busBytes = 0;      // bytes the execution unit moves over the bus (fixed part)
  uint8_t stepWords = 0;     // REPEAT: per iteration
  uint8_t stepBusBytes = 0;
};

struct Totals {
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  uint64_t queueCycles = 0;
  uint64_t dosCalls = 0;
  uint64_t dosBytesRead = 0;
  uint64_t dosBytesWritten = 0;
  int exitCode = -1;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "meldix-cycle-model: %s\n", message.c_str());
  std::exit(3);
}

// ---- The timing tables ----------------------------------------------------

// A memory operand's part in an instruction.
enum Access : uint8_t { NO_ACCESS = 0, READS = 1, WRITES = 2, READS_WRITES = 3 };

struct Operands {
  const cs_x86_op* memory = nullptr;  // the memory operand, if any
  bool memoryIsDestination = false;
  bool hasImmediate = false;
  bool hasRegister = false;
  unsigned size = 0;  // operand size in bytes (of the memory operand, else the first operand)
};

Operands operandsOf(const cs_x86& x86) {
  Operands operands;
  for (unsigned i = 0; i < x86.op_count; ++i) {
    const cs_x86_op& op = x86.operands[i];
    if (op.type == X86_OP_MEM) {
      operands.memory = &op;
      operands.memoryIsDestination = i == 0;
    } else if (op.type == X86_OP_IMM) {
      operands.hasImmediate = true;
    } else if (op.type == X86_OP_REG) {
      operands.hasRegister = true;
    }
  }
  operands.size = operands.memory ? operands.memory->size : (x86.op_count > 0 ? x86.operands[0].size : 0);
  return operands;
}

bool hasSegmentOverride(const cs_x86& x86) {
  uint8_t prefix = x86.prefix[1];
  return prefix == 0x26 || prefix == 0x2E || prefix == 0x36 || prefix == 0x3E || prefix == 0x64 || prefix == 0x65;
}

// The 8086's effective-address clocks of a 16-bit ModR/M memory operand.
unsigned effectiveAddress8086(const cs_x86& x86) {
  unsigned mod = x86.modrm >> 6;
  unsigned rm = x86.modrm & 7;
  unsigned clocks;
  if (mod == 0 && rm == 6) {
    clocks = 6;  // displacement alone
  } else {
    // By R/M: [BX+SI] [BX+DI] [BP+SI] [BP+DI] [SI] [DI] [BP] [BX].
    static const unsigned BASE_INDEX[8] = {7, 8, 8, 7, 5, 5, 5, 5};
    clocks = BASE_INDEX[rm] + (mod == 0 ? 0 : 4);
  }
  return clocks + (hasSegmentOverride(x86) ? 2 : 0);
}

// Adds a memory operand's transfers: its bus bytes, and its 16-bit
// transfers, each of which takes the 8088 a second bus cycle.
void addTransfers(Record& record, Access access, unsigned size) {
  unsigned count = (access & READS ? 1 : 0) + (access & WRITES ? 1 : 0);
  record.busBytes = static_cast<uint8_t>(record.busBytes + count * size);
  if (size >= 2) record.words = static_cast<uint8_t>(record.words + count * (size / 2));
}

// Stack transfers of words.
void addStackWords(Record& record, unsigned words) {
  record.words = static_cast<uint8_t>(record.words + words);
  record.busBytes = static_cast<uint8_t>(record.busBytes + 2 * words);
}

bool isShortIncDec(const cs_x86& x86) { return x86.opcode[0] >= 0x40 && x86.opcode[0] <= 0x4F; }

bool isConditionalJump(unsigned id) {
  static const unsigned JUMPS[] = {X86_INS_JA, X86_INS_JAE, X86_INS_JB, X86_INS_JBE, X86_INS_JE, X86_INS_JNE,
                                   X86_INS_JG, X86_INS_JGE, X86_INS_JL, X86_INS_JLE, X86_INS_JO, X86_INS_JNO,
                                   X86_INS_JS, X86_INS_JNS, X86_INS_JP, X86_INS_JNP};
  for (unsigned jump : JUMPS) {
    if (id == jump) return true;
  }
  return false;
}

// Taken clocks in the record, the others when it falls through.
void setBranch(Record& record, unsigned taken, unsigned notTaken) {
  record.dynamic = Dynamic::BRANCH;
  record.clocks = static_cast<uint16_t>(taken);
  record.alternative = static_cast<uint16_t>(notTaken);
}

bool repeated(const cs_x86& x86) { return x86.prefix[0] == 0xF3 || x86.prefix[0] == 0xF2; }

// The two-operand forms: register from register, register from memory,
// memory from register, register from immediate, memory from immediate.
struct FormClocks {
  unsigned rr, rm, mr, ri, mi;
};

// Charges one instruction on the 8088; false if the table has no entry.
bool time8088(const cs_insn& insn, Record& record) {
  const cs_x86& x86 = insn.detail->x86;
  Operands ops = operandsOf(x86);
  unsigned ea = ops.memory ? effectiveAddress8086(x86) : 0;
  unsigned size = ops.size;
  auto twoOperand = [&](FormClocks form, Access destinationAccess) {
    if (ops.memory) {
      record.clocks = static_cast<uint16_t>(ea + (ops.hasImmediate          ? form.mi
                                                  : ops.memoryIsDestination ? form.mr
                                                                            : form.rm));
      addTransfers(record, ops.memoryIsDestination ? destinationAccess : READS, size);
    } else {
      record.clocks = static_cast<uint16_t>(ops.hasImmediate ? form.ri : form.rr);
    }
  };
  auto oneOperand = [&](unsigned registerClocks, unsigned memoryClocks, Access access) {
    if (ops.memory) {
      record.clocks = static_cast<uint16_t>(memoryClocks + ea);
      addTransfers(record, access, size);
    } else {
      record.clocks = static_cast<uint16_t>(registerClocks);
    }
  };
  auto string = [&](unsigned single, unsigned perStep, Access source, Access destination) {
    unsigned width = insn.id == X86_INS_MOVSW || insn.id == X86_INS_STOSW || insn.id == X86_INS_LODSW ||
                             insn.id == X86_INS_CMPSW || insn.id == X86_INS_SCASW
                         ? 2
                         : 1;
    unsigned count = (source ? 1 : 0) + (destination ? 1 : 0);
    if (repeated(x86)) {
      record.dynamic = Dynamic::REPEAT;
      record.wideCounter = x86.addr_size == 4;
      record.clocks = 9;
      record.alternative = static_cast<uint16_t>(perStep);
      record.stepBusBytes = static_cast<uint8_t>(count * width);
      record.stepWords = static_cast<uint8_t>(width == 2 ? count : 0);
    } else {
      record.clocks = static_cast<uint16_t>(single + (hasSegmentOverride(x86) ? 2 : 0));
      record.busBytes = static_cast<uint8_t>(count * width);
      record.words = static_cast<uint8_t>(width == 2 ? count : 0);
    }
  };
  bool byteWide = size == 1;
  if (x86.prefix[2] != 0 || x86.prefix[3] != 0) return false;  // operand or address size: the 386's
  switch (insn.id) {
    case X86_INS_MOV:
      if (x86.opcode[0] >= 0xA0 && x86.opcode[0] <= 0xA3) {  // the accumulator and a direct address
        record.clocks = 10;
        addTransfers(record, ops.memoryIsDestination ? WRITES : READS, size);
      } else if (x86.opcode[0] == 0x8C || x86.opcode[0] == 0x8E) {  // segment registers
        record.clocks = static_cast<uint16_t>(ops.memory ? (x86.opcode[0] == 0x8C ? 9 : 8) + ea : 2);
        if (ops.memory) addTransfers(record, x86.opcode[0] == 0x8C ? WRITES : READS, 2);
      } else {
        twoOperand({2, 8, 9, 4, 10}, WRITES);
      }
      return true;
    case X86_INS_ADD:
    case X86_INS_ADC:
    case X86_INS_SUB:
    case X86_INS_SBB:
    case X86_INS_AND:
    case X86_INS_OR:
    case X86_INS_XOR: twoOperand({3, 9, 16, 4, 17}, READS_WRITES); return true;
    case X86_INS_CMP: twoOperand({3, 9, 9, 4, 10}, READS); return true;
    case X86_INS_TEST:
      // TEST AL/AX,imm takes 4, any other register 5.
      twoOperand({3, 9, 9, x86.opcode[0] == 0xA8 || x86.opcode[0] == 0xA9 ? 4u : 5u, 11}, READS);
      return true;
    case X86_INS_INC:
    case X86_INS_DEC: oneOperand(isShortIncDec(x86) ? 2 : 3, 15, READS_WRITES); return true;
    case X86_INS_NEG:
    case X86_INS_NOT: oneOperand(3, 16, READS_WRITES); return true;
    // The middle of each range.
    case X86_INS_MUL: oneOperand(byteWide ? 74 : 126, byteWide ? 80 : 132, READS); return true;
    case X86_INS_IMUL: oneOperand(byteWide ? 89 : 141, byteWide ? 95 : 147, READS); return true;
    case X86_INS_DIV: oneOperand(byteWide ? 85 : 153, byteWide ? 91 : 159, READS); return true;
    case X86_INS_IDIV: oneOperand(byteWide ? 107 : 175, byteWide ? 113 : 181, READS); return true;
    case X86_INS_SHL:
    case X86_INS_SAL:
    case X86_INS_SHR:
    case X86_INS_SAR:
    case X86_INS_ROL:
    case X86_INS_ROR:
    case X86_INS_RCL:
    case X86_INS_RCR:
      if (x86.opcode[0] == 0xD2 || x86.opcode[0] == 0xD3) {
        record.dynamic = Dynamic::SHIFT_BY_CL;
        record.alternative = 4;
        oneOperand(8, 20, READS_WRITES);
      } else if (x86.opcode[0] == 0xD0 || x86.opcode[0] == 0xD1) {
        oneOperand(2, 15, READS_WRITES);
      } else {
        return false;  // a count in an immediate byte is not the 8086's
      }
      return true;
    case X86_INS_PUSH:
      if (ops.hasImmediate) return false;  // the 80186's
      if (ops.memory) {
        record.clocks = static_cast<uint16_t>(16 + ea);
        addTransfers(record, READS, 2);
      } else {
        bool segment = x86.operands[0].reg == X86_REG_CS || x86.operands[0].reg == X86_REG_DS ||
                       x86.operands[0].reg == X86_REG_ES || x86.operands[0].reg == X86_REG_SS;
        record.clocks = segment ? 10 : 11;
      }
      addStackWords(record, 1);
      return true;
    case X86_INS_POP:
      if (ops.memory) {
        record.clocks = static_cast<uint16_t>(17 + ea);
        addTransfers(record, WRITES, 2);
      } else {
        record.clocks = 8;
      }
      addStackWords(record, 1);
      return true;
    case X86_INS_PUSHF:
      record.clocks = 10;
      addStackWords(record, 1);
      return true;
    case X86_INS_POPF:
      record.clocks = 8;
      addStackWords(record, 1);
      return true;
    case X86_INS_XCHG:
      if (ops.memory) {
        record.clocks = static_cast<uint16_t>(17 + ea);
        addTransfers(record, READS_WRITES, size);
      } else {
        record.clocks = x86.opcode[0] >= 0x90 && x86.opcode[0] <= 0x97 ? 3 : 4;
      }
      return true;
    case X86_INS_NOP: record.clocks = 3; return true;
    case X86_INS_LEA: record.clocks = static_cast<uint16_t>(2 + ea); return true;
    case X86_INS_LDS:
    case X86_INS_LES:
      record.clocks = static_cast<uint16_t>(16 + ea);
      addTransfers(record, READS, 4);
      return true;
    case X86_INS_LAHF:
    case X86_INS_SAHF: record.clocks = 4; return true;
    // The disassembler names 98h and 99h as their 32-bit forms in 16-bit code too.
    case X86_INS_CBW:
    case X86_INS_CWDE: record.clocks = 2; return true;
    case X86_INS_CWD:
    case X86_INS_CDQ: record.clocks = 5; return true;
    case X86_INS_XLATB:
      record.clocks = 11;
      record.busBytes = 1;
      return true;
    case X86_INS_CLC:
    case X86_INS_STC:
    case X86_INS_CMC:
    case X86_INS_CLD:
    case X86_INS_STD:
    case X86_INS_CLI:
    case X86_INS_STI: record.clocks = 2; return true;
    case X86_INS_MOVSB:
    case X86_INS_MOVSW: string(18, 17, READS, WRITES); return true;
    case X86_INS_CMPSB:
    case X86_INS_CMPSW: string(22, 22, READS, READS); return true;
    case X86_INS_SCASB:
    case X86_INS_SCASW: string(15, 15, READS, NO_ACCESS); return true;
    case X86_INS_LODSB:
    case X86_INS_LODSW: string(12, 13, READS, NO_ACCESS); return true;
    case X86_INS_STOSB:
    case X86_INS_STOSW: string(11, 10, NO_ACCESS, WRITES); return true;
    case X86_INS_JMP:
      record.transfers = true;
      if (x86.opcode[0] == 0xEA) {
        record.clocks = 15;
      } else if (ops.memory) {
        bool far = (x86.modrm >> 3 & 7) == 5;
        record.clocks = static_cast<uint16_t>((far ? 24 : 18) + ea);
        addTransfers(record, READS, far ? 4 : 2);
      } else {
        record.clocks = ops.hasRegister ? 11 : 15;
      }
      return true;
    case X86_INS_CALL:
      record.transfers = true;
      if (x86.opcode[0] == 0x9A) {
        record.clocks = 28;
        addStackWords(record, 2);
      } else if (ops.memory) {
        bool far = (x86.modrm >> 3 & 7) == 3;
        record.clocks = static_cast<uint16_t>((far ? 37 : 21) + ea);
        addTransfers(record, READS, far ? 4 : 2);
        addStackWords(record, far ? 2 : 1);
      } else {
        record.clocks = ops.hasRegister ? 16 : 19;
        addStackWords(record, 1);
      }
      return true;
    case X86_INS_RET:
      record.transfers = true;
      record.clocks = ops.hasImmediate ? 12 : 8;
      addStackWords(record, 1);
      return true;
    case X86_INS_RETF:
      record.transfers = true;
      record.clocks = ops.hasImmediate ? 17 : 18;
      addStackWords(record, 2);
      return true;
    case X86_INS_INT:
      // The INT with the IRET that ends the service: three words pushed,
      // the vector's two read, three popped.
      record.transfers = true;
      record.clocks = 51 + 24;
      addStackWords(record, 8);
      return true;
    case X86_INS_JCXZ: setBranch(record, 18, 6); return true;
    case X86_INS_LOOP: setBranch(record, 17, 5); return true;
    case X86_INS_LOOPE: setBranch(record, 18, 6); return true;
    case X86_INS_LOOPNE: setBranch(record, 19, 5); return true;
    default:
      if (!isConditionalJump(insn.id) || x86.opcode[0] == 0x0F) return false;  // 0F: the 386's long form
      setBranch(record, 16, 4);
      return true;
  }
}

// The 386's components of an instruction ("m" of its branch timings): each
// prefix and opcode byte, the ModR/M and SIB bytes, the displacement as one
// and the immediate as one.
uint8_t components386(const cs_insn& insn) {
  const cs_x86& x86 = insn.detail->x86;
  unsigned count = 0;
  for (uint8_t prefix : x86.prefix) count += prefix != 0;
  for (uint8_t opcode : x86.opcode) count += opcode != 0;
  if (count == 0) count = 1;
  if (x86.encoding.modrm_offset != 0) ++count;
  if (x86.sib != 0) ++count;
  if (x86.encoding.disp_size != 0) ++count;
  if (x86.encoding.imm_size != 0) ++count;
  return static_cast<uint8_t>(count);
}

// Charges one instruction on the 386 (real mode, no wait states). A taken
// branch adds the components of its target (see finish()).
bool time386(const cs_insn& insn, Record& record) {
  const cs_x86& x86 = insn.detail->x86;
  Operands ops = operandsOf(x86);
  bool memory = ops.memory != nullptr;
  auto twoOperand = [&](FormClocks form) {
    record.clocks = static_cast<uint16_t>(memory ? (ops.hasImmediate          ? form.mi
                                                    : ops.memoryIsDestination ? form.mr
                                                                              : form.rm)
                                                 : (ops.hasImmediate ? form.ri : form.rr));
  };
  auto oneOperand = [&](unsigned registerClocks, unsigned memoryClocks) {
    record.clocks = static_cast<uint16_t>(memory ? memoryClocks : registerClocks);
  };
  auto string = [&](unsigned single, unsigned setup, unsigned perStep) {
    if (repeated(x86)) {
      record.dynamic = Dynamic::REPEAT;
      record.wideCounter = x86.addr_size == 4;
      record.clocks = static_cast<uint16_t>(setup);
      record.alternative = static_cast<uint16_t>(perStep);
    } else {
      record.clocks = static_cast<uint16_t>(single);
    }
  };
  unsigned size = ops.size;
  switch (insn.id) {
    case X86_INS_MOV:
      if (x86.opcode[0] == 0x8E) {
        record.clocks = memory ? 5 : 2;
      } else {
        twoOperand({2, 4, 2, 2, 2});
      }
      return true;
    case X86_INS_MOVZX:
    case X86_INS_MOVSX: oneOperand(3, 6); return true;
    case X86_INS_ADD:
    case X86_INS_ADC:
    case X86_INS_SUB:
    case X86_INS_SBB:
    case X86_INS_AND:
    case X86_INS_OR:
    case X86_INS_XOR: twoOperand({2, 6, 7, 2, 7}); return true;
    case X86_INS_CMP: twoOperand({2, 6, 5, 2, 5}); return true;
    case X86_INS_TEST: twoOperand({2, 5, 5, 2, 5}); return true;
    case X86_INS_INC:
    case X86_INS_DEC:
    case X86_INS_NEG:
    case X86_INS_NOT: oneOperand(2, 6); return true;
    case X86_INS_MUL:
    case X86_INS_IMUL:
      // Early-out multiplication: the middle of 9 to 14, 22 or 38.
      record.clocks = static_cast<uint16_t>((size == 1 ? 12 : size == 2 ? 16 : 24) + (memory ? 3 : 0));
      return true;
    case X86_INS_DIV:
      record.clocks = static_cast<uint16_t>((size == 1 ? 14 : size == 2 ? 22 : 38) + (memory ? 3 : 0));
      return true;
    case X86_INS_IDIV:
      record.clocks = static_cast<uint16_t>((size == 1 ? 19 : size == 2 ? 27 : 43) + (memory ? 3 : 0));
      return true;
    case X86_INS_SHL:
    case X86_INS_SAL:
    case X86_INS_SHR:
    case X86_INS_SAR:
    case X86_INS_ROL:
    case X86_INS_ROR: oneOperand(3, 7); return true;
    case X86_INS_RCL:
    case X86_INS_RCR: oneOperand(9, 10); return true;
    case X86_INS_SHLD:
    case X86_INS_SHRD: oneOperand(3, 7); return true;
    case X86_INS_PUSH: record.clocks = memory ? 5 : 2; return true;
    case X86_INS_POP: {
      x86_reg reg = x86.operands[0].reg;
      bool segment = !memory && (reg == X86_REG_DS || reg == X86_REG_ES || reg == X86_REG_SS || reg == X86_REG_FS ||
                                 reg == X86_REG_GS);
      record.clocks = memory ? 5 : segment ? 7 : 4;
      return true;
    }
    case X86_INS_PUSHF: record.clocks = 4; return true;
    case X86_INS_POPF: record.clocks = 5; return true;
    case X86_INS_PUSHAL:
    case X86_INS_PUSHAW: record.clocks = 18; return true;
    case X86_INS_POPAL:
    case X86_INS_POPAW: record.clocks = 24; return true;
    case X86_INS_XCHG: record.clocks = memory ? 5 : 3; return true;
    case X86_INS_NOP: record.clocks = 3; return true;
    case X86_INS_LEA: record.clocks = 2; return true;
    case X86_INS_LAHF: record.clocks = 2; return true;
    case X86_INS_SAHF: record.clocks = 3; return true;
    case X86_INS_CBW:
    case X86_INS_CWDE: record.clocks = 3; return true;
    case X86_INS_CWD:
    case X86_INS_CDQ: record.clocks = 2; return true;
    case X86_INS_SETA:
    case X86_INS_SETAE:
    case X86_INS_SETB:
    case X86_INS_SETBE:
    case X86_INS_SETE:
    case X86_INS_SETNE:
    case X86_INS_SETG:
    case X86_INS_SETGE:
    case X86_INS_SETL:
    case X86_INS_SETLE:
    case X86_INS_SETO:
    case X86_INS_SETNO:
    case X86_INS_SETS:
    case X86_INS_SETNS:
    case X86_INS_SETP:
    case X86_INS_SETNP: oneOperand(4, 5); return true;
    case X86_INS_BT: record.clocks = memory ? (ops.hasImmediate ? 6 : 12) : 3; return true;
    case X86_INS_BSF:
    case X86_INS_BSR: record.clocks = 10 + 3 * 8; return true;  // about a byte scanned
    case X86_INS_XLATB: record.clocks = 5; return true;
    case X86_INS_CLC:
    case X86_INS_STC:
    case X86_INS_CMC:
    case X86_INS_CLD:
    case X86_INS_STD: record.clocks = 2; return true;
    case X86_INS_CLI:
    case X86_INS_STI: record.clocks = 3; return true;
    case X86_INS_LEAVE: record.clocks = 4; return true;
    case X86_INS_MOVSB:
    case X86_INS_MOVSW:
    case X86_INS_MOVSD: string(7, 7, 4); return true;
    case X86_INS_STOSB:
    case X86_INS_STOSW:
    case X86_INS_STOSD: string(4, 5, 5); return true;
    case X86_INS_LODSB:
    case X86_INS_LODSW:
    case X86_INS_LODSD: string(5, 5, 6); return true;
    case X86_INS_CMPSB:
    case X86_INS_CMPSW:
    case X86_INS_CMPSD: string(10, 5, 9); return true;
    case X86_INS_SCASB:
    case X86_INS_SCASW:
    case X86_INS_SCASD: string(7, 5, 8); return true;
    case X86_INS_JMP:
      record.transfers = true;
      record.clocks = x86.opcode[0] == 0xEA ? 12 : memory ? 10 : 7;
      return true;
    case X86_INS_CALL:
      record.transfers = true;
      record.clocks = x86.opcode[0] == 0x9A ? 17 : memory ? 10 : 7;
      return true;
    case X86_INS_RET:
      record.transfers = true;
      record.clocks = 10;
      return true;
    case X86_INS_RETF:
      record.transfers = true;
      record.clocks = 18;
      return true;
    case X86_INS_INT:
      record.transfers = true;
      record.clocks = 37 + 22;
      return true;  // with the IRET
    case X86_INS_JCXZ:
    case X86_INS_JECXZ: setBranch(record, 9, 5); return true;
    case X86_INS_LOOP: setBranch(record, 11, 11); return true;
    default:
      if (!isConditionalJump(insn.id)) return false;
      setBranch(record, 7, 3);
      return true;
  }
}

// ---- The machine ----------------------------------------------------------

struct OpenFile {
  FILE* file = nullptr;
};

struct Machine {
  uc_engine* uc = nullptr;
  csh capstone = 0;
  TimingTable table = TimingTable::I8088;
  std::string root = ".";
  Totals totals;
  std::vector<Record> records;  // by linear address
  // The instruction started but not yet charged: its charge depends on
  // where the next one is.
  const Record* pending = nullptr;
  uint64_t pendingAddress = 0;
  uint32_t pendingCount = 0;  // CX (REPEAT) or CL (SHIFT_BY_CL) at its start
  // The prefetch queue model.
  unsigned queued = 0;
  unsigned spareClocks = 0;  // bus clocks left over toward the next fetch
  bool raw = false;
  // --profile: each instruction's executions and charges, by linear address.
  struct Profile {
    uint64_t executions = 0, cycles = 0, queueCycles = 0;
  };
  std::vector<Profile> profile;
  uint32_t codeBase = 0;  // the linear address of the entry's code segment
  std::vector<OpenFile> files;
  // The DOS's memory blocks (segment, paragraphs), kept in order.
  struct Block {
    uint16_t segment, paragraphs;
  };
  std::vector<Block> blocks;
};

uint16_t readRegister(uc_engine* uc, int id) {
  uint16_t value = 0;
  uc_reg_read(uc, id, &value);
  return value;
}

uint32_t readRegister32(uc_engine* uc, int id) {
  uint32_t value = 0;
  uc_reg_read(uc, id, &value);
  return value;
}

void writeRegister(uc_engine* uc, int id, uint16_t value) { uc_reg_write(uc, id, &value); }

const Record& recordAt(Machine& machine, uint64_t address) {
  Record& record = machine.records[address];
  if (record.decoded) return record;
  uint8_t bytes[16];
  if (uc_mem_read(machine.uc, address, bytes, sizeof bytes) != UC_ERR_OK) fail("code outside memory");
  cs_insn* insn = nullptr;
  size_t count = cs_disasm(machine.capstone, bytes, sizeof bytes, address, 1, &insn);
  char where[32];
  std::snprintf(where, sizeof where, "%05llX", static_cast<unsigned long long>(address));
  if (count != 1) fail(std::string("an instruction the disassembler does not know at ") + where);
  bool known = machine.table == TimingTable::I8088 ? time8088(insn[0], record) : time386(insn[0], record);
  if (!known) fail(std::string("no timing for ") + insn[0].mnemonic + " " + insn[0].op_str + " at " + where);
  record.size = static_cast<uint8_t>(insn[0].size);
  record.components = components386(insn[0]);
  record.decoded = true;
  cs_free(insn, count);
  return record;
}

// Charges the pending instruction, now that the next one starts at
// nextAddress.
void finish(Machine& machine, uint64_t nextAddress) {
  const Record& record = *machine.pending;
  bool straight = nextAddress == machine.pendingAddress + record.size;
  uint64_t clocks = record.clocks;
  uint64_t words = record.words;
  uint64_t busBytes = record.busBytes;
  switch (record.dynamic) {
    case Dynamic::NONE: break;
    case Dynamic::BRANCH:
      if (straight) clocks = record.alternative;
      break;
    case Dynamic::REPEAT: {
      uint32_t now =
          record.wideCounter ? readRegister32(machine.uc, UC_X86_REG_ECX) : readRegister(machine.uc, UC_X86_REG_CX);
      uint64_t steps = machine.pendingCount - now;
      clocks += steps * record.alternative;
      words += steps * record.stepWords;
      busBytes += steps * record.stepBusBytes;
      break;
    }
    case Dynamic::SHIFT_BY_CL: clocks += uint64_t{machine.pendingCount} * record.alternative; break;
  }
  ++machine.totals.instructions;
  Machine::Profile* profile = machine.profile.empty() ? nullptr : &machine.profile[machine.pendingAddress];
  if (profile) ++profile->executions;
  if (machine.table == TimingTable::I386) {
    // A branch taken (or a call, return or jump) fetches and decodes its target.
    if (!straight) clocks += recordAt(machine, nextAddress).components;
    machine.totals.cycles += clocks;
    if (profile) profile->cycles += clocks;
    return;
  }
  uint64_t execution = clocks + BUS_CYCLE * words;
  machine.totals.cycles += execution + BUS_CYCLE * record.size;
  if (profile) {
    profile->cycles += execution + BUS_CYCLE * record.size;
    profile->queueCycles += execution;
  }
  // The queue: the bytes it lacks are fetched first, then while the
  // execution unit runs, the bus fetches ahead in the clocks it leaves free.
  uint64_t waiting = 0;
  if (machine.queued >= record.size) {
    machine.queued -= record.size;
  } else {
    // A fetch already under way when the execution unit came for the bytes
    // is that far along.
    waiting = BUS_CYCLE * (record.size - machine.queued);
    waiting = waiting > machine.spareClocks ? waiting - machine.spareClocks : 0;
    machine.spareClocks = 0;
    machine.queued = 0;
  }
  machine.totals.queueCycles += waiting + execution;
  if (profile) profile->queueCycles += waiting;
  uint64_t busy = BUS_CYCLE * busBytes;
  uint64_t idle = execution > busy ? execution - busy : 0;
  if (!straight || record.transfers) {
    machine.queued = 0;
    machine.spareClocks = 0;
  } else {
    uint64_t free = idle + machine.spareClocks;
    uint64_t fetched = free / BUS_CYCLE;
    if (machine.queued + fetched >= QUEUE_BYTES) {
      machine.queued = QUEUE_BYTES;
      machine.spareClocks = 0;
    } else {
      machine.queued += static_cast<unsigned>(fetched);
      machine.spareClocks = static_cast<unsigned>(free % BUS_CYCLE);
    }
  }
}

void onCode(uc_engine* uc, uint64_t address, uint32_t, void* data) {
  Machine& machine = *static_cast<Machine*>(data);
  if (machine.pending) {
    // A REP instruction comes back to its own address for each step.
    if (address == machine.pendingAddress && machine.pending->dynamic == Dynamic::REPEAT) return;
    finish(machine, address);
  }
  if (machine.raw) {
    uint8_t opcode = 0;
    uc_mem_read(uc, address, &opcode, 1);
    if (opcode == 0xF4) {  // HLT ends a block of instructions uncharged
      machine.pending = nullptr;
      uc_emu_stop(uc);
      return;
    }
  }
  const Record& record = recordAt(machine, address);
  machine.pending = &record;
  machine.pendingAddress = address;
  if (record.dynamic == Dynamic::REPEAT) {
    machine.pendingCount = record.wideCounter ? readRegister32(uc, UC_X86_REG_ECX) : readRegister(uc, UC_X86_REG_CX);
  } else if (record.dynamic == Dynamic::SHIFT_BY_CL) {
    machine.pendingCount = readRegister(uc, UC_X86_REG_CX) & 0xFF;
  }
}

// ---- The DOS --------------------------------------------------------------

uint32_t linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

std::string readString(Machine& machine, uint16_t segment, uint16_t offset) {
  std::string text;
  for (;;) {
    uint8_t byte = 0;
    uc_mem_read(machine.uc, linear(segment, static_cast<uint16_t>(offset + text.size())), &byte, 1);
    if (byte == 0 || text.size() > 255) return text;
    text += static_cast<char>(byte);
  }
}

// A DOS name on drive C: as a path under the root; the last part found
// whatever its case.
std::string hostPath(Machine& machine, const std::string& dosName) {
  std::string name = dosName;
  if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
  std::string path = machine.root;
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    char c = i < name.size() ? name[i] : '\\';
    if (c == '\\' || c == '/') {
      if (!part.empty()) {
        std::string exact = path + "/" + part;
        struct stat status;
        if (stat(exact.c_str(), &status) != 0) {
          if (DIR* folder = opendir(path.c_str())) {
            while (dirent* entry = readdir(folder)) {
              if (strcasecmp(entry->d_name, part.c_str()) == 0) {
                exact = path + "/" + entry->d_name;
                break;
              }
            }
            closedir(folder);
          }
        }
        path = exact;
      }
      part.clear();
    } else {
      part += static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
  }
  return path;
}

void setCarry(Machine& machine, bool carry) {
  // The flags that IRET would restore are the ones in place: set CF there.
  uint32_t flags = readRegister32(machine.uc, UC_X86_REG_EFLAGS);
  flags = carry ? flags | 1 : flags & ~1u;
  uc_reg_write(machine.uc, UC_X86_REG_EFLAGS, &flags);
}

void failCall(Machine& machine, uint16_t error) {
  writeRegister(machine.uc, UC_X86_REG_AX, error);
  setCarry(machine, true);
}

FILE* fileOf(Machine& machine, uint16_t handle) {
  if (handle < FIRST_FILE_HANDLE || handle - FIRST_FILE_HANDLE >= machine.files.size()) return nullptr;
  return machine.files[handle - FIRST_FILE_HANDLE].file;
}

uint16_t newHandle(Machine& machine, FILE* file) {
  for (size_t i = 0; i < machine.files.size(); ++i) {
    if (!machine.files[i].file) {
      machine.files[i].file = file;
      return static_cast<uint16_t>(FIRST_FILE_HANDLE + i);
    }
  }
  machine.files.push_back({file});
  return static_cast<uint16_t>(FIRST_FILE_HANDLE + machine.files.size() - 1);
}

// The largest free stretch after a block, or from the first free paragraph.
uint16_t roomAfter(const Machine& machine, size_t index) {
  uint16_t end = static_cast<uint16_t>(machine.blocks[index].segment + machine.blocks[index].paragraphs);
  uint16_t next = index + 1 < machine.blocks.size() ? machine.blocks[index + 1].segment : MEMORY_TOP;
  return static_cast<uint16_t>(next - end);
}

void allocate(Machine& machine, uint16_t paragraphs) {
  uint16_t largest = 0;
  for (size_t i = 0; i < machine.blocks.size(); ++i) {
    uint16_t room = roomAfter(machine, i);
    if (room > 0) --room;  // the next block's header paragraph
    if (room >= paragraphs) {
      uint16_t segment = static_cast<uint16_t>(machine.blocks[i].segment + machine.blocks[i].paragraphs + 1);
      machine.blocks.insert(machine.blocks.begin() + static_cast<long>(i) + 1, {segment, paragraphs});
      writeRegister(machine.uc, UC_X86_REG_AX, segment);
      setCarry(machine, false);
      return;
    }
    if (room > largest) largest = room;
  }
  writeRegister(machine.uc, UC_X86_REG_BX, largest);
  failCall(machine, 8);
}

void resize(Machine& machine, uint16_t segment, uint16_t paragraphs) {
  for (size_t i = 0; i < machine.blocks.size(); ++i) {
    if (machine.blocks[i].segment != segment) continue;
    uint16_t most = static_cast<uint16_t>(machine.blocks[i].paragraphs + roomAfter(machine, i));
    if (paragraphs > most) {
      writeRegister(machine.uc, UC_X86_REG_BX, most);
      failCall(machine, 8);
      return;
    }
    machine.blocks[i].paragraphs = paragraphs;
    setCarry(machine, false);
    return;
  }
  failCall(machine, 9);
}

void freeBlock(Machine& machine, uint16_t segment) {
  for (size_t i = 1; i < machine.blocks.size(); ++i) {
    if (machine.blocks[i].segment == segment) {
      machine.blocks.erase(machine.blocks.begin() + static_cast<long>(i));
      setCarry(machine, false);
      return;
    }
  }
  failCall(machine, 9);
}

void writeOut(Machine& machine, uint16_t handle, const uint8_t* bytes, size_t count) {
  if (handle == 1 || handle == 2) {
    std::fwrite(bytes, 1, count, stdout);
  } else if (FILE* file = fileOf(machine, handle)) {
    std::fwrite(bytes, 1, count, file);
    machine.totals.dosBytesWritten += count;
  }
}

void int21(Machine& machine) {
  uc_engine* uc = machine.uc;
  uint16_t ax = readRegister(uc, UC_X86_REG_AX);
  uint16_t bx = readRegister(uc, UC_X86_REG_BX);
  uint16_t cx = readRegister(uc, UC_X86_REG_CX);
  uint16_t dx = readRegister(uc, UC_X86_REG_DX);
  uint16_t ds = readRegister(uc, UC_X86_REG_DS);
  uint16_t es = readRegister(uc, UC_X86_REG_ES);
  ++machine.totals.dosCalls;
  uint8_t function = static_cast<uint8_t>(ax >> 8);
  uint8_t al = static_cast<uint8_t>(ax);
  switch (function) {
    case 0x02: {
      uint8_t character = static_cast<uint8_t>(dx);
      std::fwrite(&character, 1, 1, stdout);
      return;
    }
    case 0x0C: {  // flush and read a line: an empty one
      uint8_t empty[2] = {0, 0x0D};
      uc_mem_write(uc, linear(ds, static_cast<uint16_t>(dx + 1)), empty, 2);
      return;
    }
    case 0x30:
      writeRegister(uc, UC_X86_REG_AX, 0x0005);
      writeRegister(uc, UC_X86_REG_BX, 0);
      writeRegister(uc, UC_X86_REG_CX, 0);
      return;
    case 0x3C:
    case 0x3D: {
      std::string path = hostPath(machine, readString(machine, ds, dx));
      const char* mode = function == 0x3C ? "w+b" : (al & 3) == 0 ? "rb" : "r+b";
      FILE* file = std::fopen(path.c_str(), mode);
      if (!file) return failCall(machine, function == 0x3C ? 5 : 2);
      writeRegister(uc, UC_X86_REG_AX, newHandle(machine, file));
      return setCarry(machine, false);
    }
    case 0x3E: {
      if (bx < FIRST_FILE_HANDLE) return setCarry(machine, false);
      FILE* file = fileOf(machine, bx);
      if (!file) return failCall(machine, 6);
      std::fclose(file);
      machine.files[bx - FIRST_FILE_HANDLE].file = nullptr;
      return setCarry(machine, false);
    }
    case 0x3F: {
      std::vector<uint8_t> bytes(cx);
      size_t count = 0;
      if (FILE* file = fileOf(machine, bx)) {
        count = std::fread(bytes.data(), 1, cx, file);
      } else if (bx != 0) {
        return failCall(machine, 6);
      }
      uc_mem_write(uc, linear(ds, dx), bytes.data(), count);
      machine.totals.dosBytesRead += count;
      writeRegister(uc, UC_X86_REG_AX, static_cast<uint16_t>(count));
      return setCarry(machine, false);
    }
    case 0x40: {
      std::vector<uint8_t> bytes(cx);
      uc_mem_read(uc, linear(ds, dx), bytes.data(), cx);
      if (bx >= FIRST_FILE_HANDLE && !fileOf(machine, bx)) return failCall(machine, 6);
      if (cx == 0 && bx >= FIRST_FILE_HANDLE) {  // truncates at the position
        FILE* file = fileOf(machine, bx);
        std::fflush(file);
        if (ftruncate(fileno(file), std::ftell(file)) != 0) return failCall(machine, 5);
      }
      writeOut(machine, bx, bytes.data(), cx);
      writeRegister(uc, UC_X86_REG_AX, cx);
      return setCarry(machine, false);
    }
    case 0x42: {
      FILE* file = fileOf(machine, bx);
      if (!file || al > 2) return failCall(machine, al > 2 ? 1 : 6);
      long offset = static_cast<long>(uint32_t{cx} << 16 | dx);
      if (al != 0) offset = static_cast<int32_t>(static_cast<uint32_t>(offset));
      if (std::fseek(file, offset, al == 0 ? SEEK_SET : al == 1 ? SEEK_CUR : SEEK_END) != 0)
        return failCall(machine, 25);
      uint32_t position = static_cast<uint32_t>(std::ftell(file));
      writeRegister(uc, UC_X86_REG_AX, static_cast<uint16_t>(position));
      writeRegister(uc, UC_X86_REG_DX, static_cast<uint16_t>(position >> 16));
      return setCarry(machine, false);
    }
    case 0x44:
      if (al != 0) return failCall(machine, 1);
      if (bx < FIRST_FILE_HANDLE) {
        writeRegister(uc, UC_X86_REG_DX, bx == 1 || bx == 2 ? 0x8084 : 0x80D3);  // NUL, as the benchmark redirects
      } else if (fileOf(machine, bx)) {
        writeRegister(uc, UC_X86_REG_DX, 0x0002);  // a file on drive C:
      } else {
        return failCall(machine, 6);
      }
      return setCarry(machine, false);
    case 0x48: return allocate(machine, bx);
    case 0x49: return freeBlock(machine, es);
    case 0x4A: return resize(machine, es, bx);
    case 0x4C:
      machine.totals.exitCode = al;
      uc_emu_stop(uc);
      return;
    case 0x57:
      if (al != 0 && al != 1) return failCall(machine, 1);
      if (!fileOf(machine, bx)) return failCall(machine, 6);
      if (al == 0) {
        writeRegister(uc, UC_X86_REG_CX, 0);
        writeRegister(uc, UC_X86_REG_DX, 0x21);
      }
      return setCarry(machine, false);
    case 0x60: {  // the full name of DS:SI into ES:DI
      std::string name = readString(machine, ds, readRegister(uc, UC_X86_REG_SI));
      std::string full;
      if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
      full = name.empty() || name[0] != '\\' ? "C:\\" + name : "C:" + name;
      for (char& c : full) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c == '/' ? '\\' : c);
      uc_mem_write(uc, linear(es, readRegister(uc, UC_X86_REG_DI)), full.c_str(), full.size() + 1);
      return setCarry(machine, false);
    }
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "INT 21h function %04Xh is not in this DOS", ax);
      fail(text);
    }
  }
}

void onInterrupt(uc_engine* uc, uint32_t number, void* data) {
  Machine& machine = *static_cast<Machine*>(data);
  if (number == 0x21) return int21(machine);
  char text[48];
  std::snprintf(text, sizeof text, "interrupt %02Xh", number);
  (void)uc;
  fail(text);
}

// ---- Loading --------------------------------------------------------------

std::vector<uint8_t> readFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) fail("cannot read " + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  std::fclose(file);
  return bytes;
}

uint16_t word(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void writeWord(Machine& machine, uint32_t address, uint16_t value) {
  uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  uc_mem_write(machine.uc, address, bytes, 2);
}

// Loads an MZ program as DOS does: the PSP, the environment with the
// program's name behind it, the load image with its relocations, and the
// registers. Returns the linear entry address.
uint32_t loadProgram(Machine& machine, const std::string& path, const std::vector<std::string>& words) {
  std::vector<uint8_t> file = readFile(path);
  if (file.size() < 28 || file[0] != 'M' || file[1] != 'Z') fail(path + " is no MZ program");
  uint32_t fileBytes = word(file, 4) * 512u - (word(file, 2) ? 512u - word(file, 2) : 0u);
  uint32_t headerBytes = word(file, 8) * 16u;
  if (fileBytes > file.size() || headerBytes > fileBytes) fail(path + ": the header's sizes are wrong");
  uint32_t imageBytes = fileBytes - headerBytes;
  uint16_t loadSegment = PSP_SEGMENT + 0x10;
  uint32_t imageParagraphs = (imageBytes + 15) / 16;
  uint32_t wanted = 0x10 + imageParagraphs + word(file, 0x0C);
  uint32_t available = MEMORY_TOP - PSP_SEGMENT;
  if (0x10 + imageParagraphs + word(file, 0x0A) > available) fail(path + " needs more memory than there is");
  machine.blocks.push_back({PSP_SEGMENT, static_cast<uint16_t>(wanted < available ? wanted : available)});
  uc_mem_write(machine.uc, linear(loadSegment, 0), file.data() + headerBytes, imageBytes);
  for (unsigned i = 0; i < word(file, 6); ++i) {
    size_t at = word(file, 0x18) + 4u * i;
    uint32_t address = linear(static_cast<uint16_t>(loadSegment + word(file, at + 2)), word(file, at));
    uint8_t bytes[2];
    uc_mem_read(machine.uc, address, bytes, 2);
    writeWord(machine, address, static_cast<uint16_t>((bytes[0] | bytes[1] << 8) + loadSegment));
  }
  // The PSP.
  uint32_t psp = linear(PSP_SEGMENT, 0);
  uint8_t intTwenty[2] = {0xCD, 0x20};
  uc_mem_write(machine.uc, psp, intTwenty, 2);
  writeWord(machine, psp + 2, MEMORY_TOP);
  writeWord(machine, psp + 0x2C, ENVIRONMENT_SEGMENT);
  std::string tail;
  for (const std::string& w : words) tail += " " + w;
  if (tail.size() > 126) fail("the command tail is longer than 126 characters");
  uint8_t length = static_cast<uint8_t>(tail.size());
  uc_mem_write(machine.uc, psp + 0x80, &length, 1);
  tail += '\r';
  uc_mem_write(machine.uc, psp + 0x81, tail.data(), tail.size());
  // The environment: one variable, then the program's full name.
  std::string base = path.substr(path.find_last_of('/') + 1);
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  std::string environment = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + '\0' + '\x01' + '\0' + "C:\\" + base + '\0';
  uc_mem_write(machine.uc, linear(ENVIRONMENT_SEGMENT, 0), environment.data(), environment.size());
  machine.blocks.insert(machine.blocks.begin(),
                        {ENVIRONMENT_SEGMENT, static_cast<uint16_t>((environment.size() + 15) / 16)});
  // The registers as DOS leaves them.
  uint16_t cs = static_cast<uint16_t>(loadSegment + word(file, 0x16));
  machine.codeBase = linear(cs, 0);
  writeRegister(machine.uc, UC_X86_REG_CS, cs);
  writeRegister(machine.uc, UC_X86_REG_DS, PSP_SEGMENT);
  writeRegister(machine.uc, UC_X86_REG_ES, PSP_SEGMENT);
  writeRegister(machine.uc, UC_X86_REG_SS, static_cast<uint16_t>(loadSegment + word(file, 0x0E)));
  writeRegister(machine.uc, UC_X86_REG_SP, word(file, 0x10));
  return linear(cs, word(file, 0x14));
}

uint32_t loadRaw(Machine& machine, const std::string& path) {
  std::vector<uint8_t> code = readFile(path);
  if (code.size() > 0xFE00) fail(path + " is longer than a segment");
  uc_mem_write(machine.uc, linear(RAW_SEGMENT, 0x100), code.data(), code.size());
  for (int segment : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
    writeRegister(machine.uc, segment, RAW_SEGMENT);
  writeRegister(machine.uc, UC_X86_REG_SP, 0xFFFE);
  machine.raw = true;
  machine.codeBase = linear(RAW_SEGMENT, 0);
  return linear(RAW_SEGMENT, 0x100);
}

// One line for each instruction that ran: its offset in the entry's code
// segment (hexadecimal; below 0 or past FFFFh it is outside), executions,
// cycles and, on the 8088, cycles with the queue.
void writeProfile(const Machine& machine, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) fail("cannot write " + path);
  for (uint32_t address = 0; address < MEMORY_SIZE; ++address) {
    const Machine::Profile& entry = machine.profile[address];
    if (entry.executions == 0) continue;
    long long offset = static_cast<long long>(address) - machine.codeBase;
    std::fprintf(out, "%s%llX %llu %llu %llu\n", offset < 0 ? "-" : "", offset < 0 ? -offset : offset,
                 static_cast<unsigned long long>(entry.executions), static_cast<unsigned long long>(entry.cycles),
                 static_cast<unsigned long long>(entry.queueCycles));
  }
  std::fclose(out);
}

int usage() {
  std::fprintf(
      stderr,
      "usage: meldix-cycle-model [--timing=8088|386] [--root=DIR] [--report=FILE] [--profile=FILE] PROGRAM.EXE "
      "[WORD...]\n"
      "       meldix-cycle-model [--timing=8088|386] --raw=CODE.BIN\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Machine machine;
  std::string report, rawPath, program, profilePath;
  std::vector<std::string> words;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    std::string option = argv[i];
    if (option == "--timing=8088") {
      machine.table = TimingTable::I8088;
    } else if (option == "--timing=386") {
      machine.table = TimingTable::I386;
    } else if (option.rfind("--root=", 0) == 0) {
      machine.root = option.substr(7);
    } else if (option.rfind("--report=", 0) == 0) {
      report = option.substr(9);
    } else if (option.rfind("--profile=", 0) == 0) {
      profilePath = option.substr(10);
    } else if (option.rfind("--raw=", 0) == 0) {
      rawPath = option.substr(6);
    } else {
      return usage();
    }
  }
  if (rawPath.empty()) {
    if (i >= argc) return usage();
    program = argv[i++];
    for (; i < argc; ++i) words.push_back(argv[i]);
  } else if (i != argc) {
    return usage();
  }
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &machine.uc) != UC_ERR_OK) fail("the emulator does not start");
  if (uc_mem_map(machine.uc, 0, MEMORY_SIZE, UC_PROT_ALL) != UC_ERR_OK) fail("no memory for the emulator");
  if (cs_open(CS_ARCH_X86, CS_MODE_16, &machine.capstone) != CS_ERR_OK) fail("the disassembler does not start");
  cs_option(machine.capstone, CS_OPT_DETAIL, CS_OPT_ON);
  machine.records.resize(MEMORY_SIZE + 16);
  if (!profilePath.empty()) machine.profile.resize(MEMORY_SIZE + 16);
  uint32_t entry = rawPath.empty() ? loadProgram(machine, program, words) : loadRaw(machine, rawPath);
  uc_hook codeHook, interruptHook;
  uc_hook_add(machine.uc, &codeHook, UC_HOOK_CODE, reinterpret_cast<void*>(onCode), &machine, 1, 0);
  uc_hook_add(machine.uc, &interruptHook, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), &machine, 1, 0);
  uc_err error = uc_emu_start(machine.uc, entry, MEMORY_SIZE, 0, 0);
  if (error != UC_ERR_OK) {
    char text[96];
    std::snprintf(text, sizeof text, "the emulator stopped: %s at %04X:%04X", uc_strerror(error),
                  readRegister(machine.uc, UC_X86_REG_CS), readRegister(machine.uc, UC_X86_REG_IP));
    fail(text);
  }
  // The last instruction (the INT of function 4Ch) ends the run.
  if (machine.pending) finish(machine, machine.pendingAddress + machine.pending->size);
  std::fflush(stdout);
  FILE* out = report.empty() ? stderr : std::fopen(report.c_str(), "w");
  if (!out) fail("cannot write " + report);
  std::fprintf(out, "instructions %llu\ncycles %llu\n", static_cast<unsigned long long>(machine.totals.instructions),
               static_cast<unsigned long long>(machine.totals.cycles));
  if (machine.table == TimingTable::I8088)
    std::fprintf(out, "queue-cycles %llu\n", static_cast<unsigned long long>(machine.totals.queueCycles));
  std::fprintf(out, "dos-calls %llu\ndos-bytes-read %llu\ndos-bytes-written %llu\nexit %d\n",
               static_cast<unsigned long long>(machine.totals.dosCalls),
               static_cast<unsigned long long>(machine.totals.dosBytesRead),
               static_cast<unsigned long long>(machine.totals.dosBytesWritten), machine.totals.exitCode);
  if (out != stderr) std::fclose(out);
  if (!profilePath.empty()) writeProfile(machine, profilePath);
  for (OpenFile& file : machine.files) {
    if (file.file) std::fclose(file.file);
  }
  cs_close(&machine.capstone);
  uc_close(machine.uc);
  return 0;
}
