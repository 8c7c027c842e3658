#pragma once
// Buffer memory: every pixel buffer, and every array handed to NumPy but
// those without rows (which share one static block, python/src/arrays.cpp),
// comes from buffer_alloc and goes back through buffer_free: from mimalloc,
// keeping large blocks a while for reuse (core/block_cache.hpp), or, in
// sanitizer builds, from the C library's aligned_alloc, keeping none.
//
// mimalloc is reached through a private handle (dlopen with RTLD_LOCAL), not
// linked: the packaged library also exports malloc, free, new and delete, and
// once it sits in the module's dependency list those can interpose on other
// libraries in the host process (a C++ extension imported after us would free
// with mimalloc what glibc allocated). Through the handle only our own calls
// reach it.
#include <cstddef>
#include <cstdint>

namespace kavro {

// Aligned block of `bytes` (at least 1; `alignment` a power of two),
// zero-filled when asked. Returns nullptr when memory cannot be had, even
// once every kept block has gone back (core/block_memory.hpp).
void* buffer_alloc(size_t bytes, size_t alignment, bool zeroed);

// Running out of memory ends the process or raises MemoryError, by what was
// asked for:
// - A buffer that cannot be had (an ImageBuffer's storage, a row array
//   handed to NumPy: every caller of buffer_alloc_or_abort) ends the process
//   here: this writes "kavro: out of memory allocating {bytes} bytes" to
//   stderr and aborts.
// - Any other allocation that fails (a vector, a string, a record) throws
//   std::bad_alloc, which unwinds to the Python boundary; the module raises
//   MemoryError there, and the process goes on.
[[noreturn]] void abort_out_of_memory(uint64_t bytes);

// buffer_alloc, or abort_out_of_memory(bytes) when memory cannot be had.
void* buffer_alloc_or_abort(size_t bytes, size_t alignment, bool zeroed);

// Releases a block from buffer_alloc; nullptr is allowed. A large block may
// be kept for the next buffer_alloc instead (core/block_cache.hpp).
void buffer_free(void* block) noexcept;

// The bytes of freed blocks kept for reuse now; 0 in sanitizer builds, which
// keep none.
size_t buffer_bytes_kept();

// Releases every kept block, its pages back to the OS.
void buffer_release_kept();

}  // namespace kavro
