// The finished stubs that self-extracting files are made from, embedded by the
// build: the 8086 stub, which runs on every PC, and the 386 stub, smaller and
// faster, which on an earlier processor says that it needs a 386 and exits
// with 1. A file carries one of them, chosen when it is made.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

// The processor a stub needs.
enum class StubCpu : uint8_t {
  CPU_8086,
  CPU_386,
};

// The stub a file is made with when no processor is chosen: the file then
// runs on every PC.
constexpr StubCpu DEFAULT_STUB_CPU = StubCpu::CPU_8086;

// Both processors, in the order the tools name them.
constexpr StubCpu STUB_CPUS[] = {StubCpu::CPU_8086, StubCpu::CPU_386};

struct EmbeddedStub {
  StubCpu cpu;
  const unsigned char* file;  // the whole stub file, MZ header first
  size_t fileSize;
  uint32_t imageLength;   // load image length: the archive starts this far behind the MZ header
  size_t selfNameOffset;  // file offset of the self-name field (runbase/Run.h)
  // True in a build without the DOS programs: the stub is then a stand-in of
  // the real one's shape that only says what it is, and the tools that make
  // self-extracting files refuse to (see requireDosStub).
  bool isPlaceholder;
};

// The stubs this build carries, at least one, the 8086 stub first when the
// build has it. A build whose DOS toolchain makes only the 386 program carries
// that stub alone.
extern const EmbeddedStub EMBEDDED_STUBS[];
extern const size_t EMBEDDED_STUB_COUNT;

// The processor's name as --cpu takes it: "8086", "386".
const char* stubCpuName(StubCpu cpu);
// The processor it needs, as a user reads it: "an 8086 or later", "an 80386 or later".
const char* stubCpuNeeds(StubCpu cpu);
// The stub's file as the build writes it and the package installs it: MELDIX86.EXE, MELDIX.EXE.
const char* stubFileName(StubCpu cpu);
// The processor --cpu names, false for another word.
bool stubCpuNamed(const char* name, StubCpu& cpu);

// This build's stub for the processor; nullptr when the build lacks it.
const EmbeddedStub* embeddedStub(StubCpu cpu);

// The bytes in which a file differs from the stub, apart from the self-name
// field and from whatever lies beyond the shorter of the two, each offset
// given to onChanged in order.
size_t countChangedBytes(const EmbeddedStub& stub, const uint8_t* file, size_t size,
                         const std::function<void(size_t offset)>& onChanged = {});

// The stub of this build that a file starts with, byte for byte apart from
// the self-name field; nullptr when it carries none of them.
const EmbeddedStub* identicalStubOf(const uint8_t* file, size_t size);

// One line per processor, the stub this build carries for it or why it has
// none, as every program's --version shows them.
void printStubVersions();
