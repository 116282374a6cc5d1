// The functions that the compiler calls for block copies and fills. Written
// with string instructions, so they never turn into calls of themselves.
// Pointers are 32-bit offsets in DS = ES, hence the 32-bit addressing.
#include <stddef.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  void* target = destination;
  asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(target), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  if (destination <= source || static_cast<const char*>(source) + count <= destination) {
    return memcpy(destination, source, count);
  }
  char* target = static_cast<char*>(destination) + count - 1;
  const char* from = static_cast<const char*>(source) + count - 1;
  asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld"
               : "+D"(target), "+S"(from), "+c"(count)
               :
               : "memory", "cc");
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  void* target = destination;
  asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(target), "+c"(count) : "a"(value) : "memory");
  return destination;
}
}
