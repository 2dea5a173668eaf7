// HeapInUse: the bytes the process's allocations hold now, counting only
// blocks not yet freed. Unlike resident memory it does not see freed blocks
// that the allocator keeps (the address sanitizer holds them back for a
// while), so a test can tell memory that is still held from memory that
// was used and let go.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count; its header does not come with every
// compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

inline long long heapInUseBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

}  // namespace testsupport
