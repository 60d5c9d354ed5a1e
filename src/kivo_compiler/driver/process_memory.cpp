#include "kivo_compiler/driver/process_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "kivo_compiler/py/python.hpp"

namespace kivo::driver {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Heap grown at once: address space only until touched. Larger compiles
// grow it further in the ordinary way.
constexpr std::size_t HEAP_RESERVE = std::size_t{128} << 20;
// The largest block still taken from the heap rather than mapped on its own:
// the interpreter's 1 MB arenas and the compiler's vectors are reused there.
// Larger blocks (the compressor's work arrays) are mostly left untouched,
// and on their own mapping only the touched small pages are brought in.
constexpr int MMAP_THRESHOLD = 2 << 20;
// What the heap grows by once the reserve is used up (glibc's default is 128 KB).
constexpr int TOP_PAD = 1 << 20;
constexpr std::uintptr_t PAGE = 4096;

bool left_to_exit = false;

void* arena_alloc(void*, std::size_t size) { return std::malloc(size); }
void arena_free(void*, void* p, std::size_t) { std::free(p); }

}  // namespace

void prepare_process_memory() {
  if (SANITIZED || Py_IsInitialized()) return;
  // Freed memory stays in the process: returned to the kernel, it would be
  // faulted in again page by page.
  mallopt(M_TRIM_THRESHOLD, 0x7fffffff);
  mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
  // One growth of the heap by the whole reserve, then huge pages for it:
  // a fault then brings in 2 MB instead of 4 KB.
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  mallopt(M_TOP_PAD, static_cast<int>(HEAP_RESERVE));
  // (volatile: the compiler may otherwise drop an unused allocation)
  void* volatile grow = std::malloc(1 << 20);
  std::free(grow);
  mallopt(M_TOP_PAD, TOP_PAD);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t start = (before + PAGE - 1) & ~(PAGE - 1);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the heap is simply faulted in as before.
  if (after > start) madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
#endif
  // The interpreter's object arenas come from that heap and go back to it,
  // instead of each being mapped and unmapped on its own.
  PyObjectArenaAllocator arenas{nullptr, arena_alloc, arena_free};
  PyObject_SetArenaAllocator(&arenas);
  left_to_exit = true;
}

bool teardown_left_to_exit() { return left_to_exit; }

}  // namespace kivo::driver
