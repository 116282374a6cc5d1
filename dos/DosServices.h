// The DOS services the program uses, one function per INT 21h function, plus
// the program segment prefix and environment block that DOS sets up.
//
// The drivers in platform/ implement it: platform/dos386 (INT 21h, the real
// program), platform/host (POSIX, build/meldix) and platform/memory (in
// memory, for the tools and the tests, with scripted faults).
// Paths are DOS paths; a host implementation translates them itself: the
// folders of an output path as typed, its file name as DOS's create makes it.
#pragma once

#include "dos/DosTypes.h"

constexpr uint16_t STANDARD_INPUT = 0;
constexpr uint16_t STANDARD_OUTPUT = 1;

constexpr uint8_t ACCESS_READ = 0x00;
constexpr uint8_t SHARE_DENY_NONE = 0x40;

enum class SeekOrigin : uint8_t { START = 0, CURRENT = 1 };

// 02h: one character to standard output.
void dosDisplayCharacter(uint8_t character);

// 0Ch with 0Ah: drops type-ahead, then reads one line into a buffered-input
// block: byte 0 capacity (with the CR), byte 1 count typed, then the characters.
void dosFlushAndReadLine(uint8_t* block);

// 30h: the major version number.
uint8_t dosMajorVersion();

// 3Ch: create or truncate, normal attributes. `replacing` tells that the
// caller means to replace a file of that name (/R, or a yes to the question).
// DOS truncates what is there either way, and fails before it truncates; a
// host, where links and other programs share the folder, always creates a
// new file: when replacing, one that takes the old entry's place only once it
// exists, otherwise one under the name itself, so that a name taken meanwhile
// fails the call.
Status dosCreateFile(const char* path, bool replacing, uint16_t& handle);

// 39h: make a folder. Its result is not looked at: DOS fails it alike for a
// folder that is there and for a file in its place, and the create of each
// member in it decides. A host makes it in the output folder the run opened,
// through no link.
void dosMakeFolder(const char* path);

// 3Dh: open with an access byte (ACCESS_READ, optionally | SHARE_DENY_NONE).
Status dosOpenFile(const char* path, uint8_t access, uint16_t& handle);

// 3Eh: close; failures are ignored by every caller.
void dosCloseFile(uint16_t handle);

// What an output file's name stands for before it is created.
enum class ExistingEntry : uint8_t {
  NONE,              // nothing that opens for reading
  PLAIN_FILE,        // a file (on a host: any directory entry but a folder)
  CHARACTER_DEVICE,  // a device, such as one a driver adds (EMMXXXX0), which DOS finds in every folder
};

// 3Dh, 4400h and 3Eh: what an output path names, by opening it with the
// access byte given, asking whether the handle is a character device and
// closing it again. A host counts any directory entry of that name as a
// file, whatever its type or permissions, but a folder, which DOS cannot
// open; it finds no devices (its output names keep to the list of DOS
// devices that output/OutputName refuses).
ExistingEntry dosExistingEntry(const char* path, uint8_t access);

// 3Fh: read up to count bytes; bytesRead is 0 at the end of the file.
Status dosReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytesRead);

// 40h: write count bytes from the program's segment or from a memory block;
// a failed call leaves bytesWritten as it was.
Status dosWriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& bytesWritten);
Status dosWriteBlock(uint16_t handle, const FarByte* buffer, uint16_t count, uint16_t& bytesWritten);

// Not a DOS call: under /T the output buffer's bytes go nowhere, and DOS
// never sees them; the in-memory DOS counts them, for the tools that compare
// a member's decoded size with the size its header gives.
void dosDropBlock(const FarByte* buffer, uint16_t count);

// 42h: move the file pointer; position receives the new offset.
Status dosMoveFilePointer(uint16_t handle, uint32_t offset, SeekOrigin origin, uint32_t& position);

// 4400h: whether a handle is a character device (the console, NUL, ...);
// on a host, whether it is a terminal.
bool dosIsCharacterDevice(uint16_t handle);

// 48h: allocate a block; on failure segmentOrLargest receives the size of the
// largest free block in paragraphs. dosMemoryBlock gives the block's storage.
Status dosAllocateMemory(uint16_t paragraphs, uint16_t& segmentOrLargest);
FarByte* dosMemoryBlock(uint16_t segment);

// 4Ah on the program's own block: make it reach from the PSP to blockEnd,
// an address in the program's segment (any remainder of a paragraph dropped).
Status dosResizeProgramBlock(const uint8_t* blockEnd);

// 4Ch, the end of the process, is no service: meldixMain returns the exit
// code, and only the DOS programs' entry code takes the exit with it.

// 5701h: set the date and time of an open file (DOS packed formats).
Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date);

// PSP offsets 80h and up: copies the length byte and then that many bytes of
// the command tail (at most 127) into destination, which holds 128 bytes.
void dosCopyCommandTail(uint8_t* destination);

// One byte of the environment block, counted from its start.
uint8_t dosEnvironmentByte(uint16_t offset);

// Whether an output path names the program's own file: 60h (qualified
// names) on DOS 3 and later, the names as typed on DOS 2; the same device and
// inode on a host.
bool dosNamesSameFile(const char* outputPath, const char* programPath);

// The program image that the damage self-test covers, copied out piece by
// piece: returns how many bytes from offset on were copied, 0 past the end.
uint16_t dosCopyCoveredImage(uint32_t offset, uint8_t* destination, uint16_t capacity);

// The check word that the build stored behind the covered image.
uint16_t dosStoredCheckWord();

// The load image length of the stub the archive is appended to, so that the
// archive starts this far behind the MZ header: on DOS the program's own; on
// a host the one the self-extracting file's MZ header declares, since the
// file's stub need not be this build's.
#if defined(MELDIX_DOS16)
// The DOS program's own load image length, written into its image by the
// build after the link, so read as it lies in memory.
extern const volatile uint32_t STUB_IMAGE_LENGTH;
inline uint32_t dosStubImageLength() { return STUB_IMAGE_LENGTH; }
#else
uint32_t dosStubImageLength();
#endif
