// Growing the heap once before an analysis.
#pragma once

namespace kivo::analysis {

// Grows the heap once, in large pages: page faults otherwise take two thirds of an analysis.
void reserve_heap();

}  // namespace kivo::analysis
