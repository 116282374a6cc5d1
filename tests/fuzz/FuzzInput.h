// One fuzz input run through the whole program on the in-memory DOS, and what
// must hold after any run. The fuzzer, the replay of the regression files
// and the seed corpus test share it.
//
// Input layout: the first byte picks the command tail, the rest is the
// archive appended behind the stub. An empty input is an empty archive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/memory/MemoryDos.h"

// The path the program runs under, and so the container's name in messages.
constexpr const char* FUZZ_PROGRAM_PATH = "C:\\FUZZ.EXE";

// Bounds that keep one run small: DOS calls (a run past them counts as a
// hang), bytes a run may put into files and onto standard output (past them
// the disk is full). The disk is small enough for a member that expands
// well to fill it, so that full disks are met inside every decoder.
constexpr uint32_t FUZZ_CALL_LIMIT = 200000;
constexpr uint32_t FUZZ_DISK_SPACE = 48 * 1024 + 17;
constexpr uint32_t FUZZ_STANDARD_OUTPUT_SPACE = 4u << 20;

// A device that a driver added, in every folder of the run's DOS: the
// program must never write into it.
constexpr const char* FUZZ_DRIVER_DEVICE = "EMMXXXX0";

// The command tails the first byte chooses from, by its value modulo their count.
extern const std::vector<std::string> FUZZ_COMMAND_TAILS;

MemoryDosSetup fuzzSetup(const uint8_t* data, size_t size);

// Runs the setup with the decoder table area filled with a fixed pattern, so
// that a run never depends on what an earlier run left there.
MemoryDosResult runFuzzSetup(const MemoryDosSetup& setup);

// The faults a finished run shows, each as one line; empty when it is sound.
std::vector<std::string> faultsOfRun(const MemoryDosSetup& setup, const MemoryDosResult& result);

// The same run with an output buffer of FUZZ_SMALL_BUFFER_PARAGRAPHS: how
// often the buffer is flushed must change nothing that the run writes.
constexpr uint16_t FUZZ_SMALL_BUFFER_PARAGRAPHS = 16;
MemoryDosSetup smallBufferSetup(const MemoryDosSetup& setup);

// The differences between a run and its small-buffer twin, each as one line.
std::vector<std::string> differencesBetween(const MemoryDosResult& run, const MemoryDosResult& smallBufferRun);

// The same setup run as runFuzzSetup does, but with the host's LZW fast
// path off, so that methods 8 and 9 take the general decoder alone.
MemoryDosResult runWithGeneralLzwDecoder(const MemoryDosSetup& setup);

// How a run with the fast path differs from the same run on the general
// decoder, each difference as one line: they must agree byte for byte and,
// when the setup records calls, call for call.
std::vector<std::string> differencesFromGeneralDecoder(const MemoryDosResult& run, const MemoryDosResult& generalRun);

// The setup run once more with every DOS call from the middle of the full
// run's calls on failing, as past a call limit, and the faults that shows,
// each as one line: the run must end all the same, with what the full run
// had written before that call, and without a file the full run does not
// make. The full run must have recorded its calls.
std::vector<std::string> faultsOfCutRun(const MemoryDosSetup& setup, const MemoryDosResult& fullRun);

// The input as a file of the corpus or regressions: tail selector, archive.
std::vector<uint8_t> fuzzInput(uint8_t tailSelector, const std::vector<uint8_t>& archive);
