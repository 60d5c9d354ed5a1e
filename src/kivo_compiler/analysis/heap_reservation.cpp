#include "kivo_compiler/analysis/heap_reservation.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kivo::analysis {

// Untouched parts of the reservation take no memory.
void reserve_heap() {
#if !defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t HEAP = 16u << 20;
  constexpr std::uintptr_t LARGE_PAGE = 2u << 20;
  constexpr int DEFAULT_MMAP_THRESHOLD = 128 * 1024;
  mallopt(M_TRIM_THRESHOLD, 2 * HEAP);  // keep it once grown
  mallopt(M_MMAP_THRESHOLD, 2 * HEAP);  // so that the blocks below come from the heap
  // volatile: a block freed unused may otherwise never be asked for
  void* volatile grown = std::malloc(HEAP);
  const auto low = reinterpret_cast<std::uintptr_t>(grown);
  std::free(grown);
  const auto high = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t from = (low + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  const std::uintptr_t to = high & ~(LARGE_PAGE - 1);
  if (grown && to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0) {
    // The heap below the first large page is set aside (never touched), so
    // that the allocations start in large pages.
    void* volatile below = from - low > 64 ? std::malloc(from - low - 64) : nullptr;
    (void)below;
  }
  mallopt(M_MMAP_THRESHOLD, DEFAULT_MMAP_THRESHOLD);
#endif
}

}  // namespace kivo::analysis
