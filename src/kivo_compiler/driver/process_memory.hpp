// How the command-line compiler holds its memory. A compile is one short
// process that builds up a few tens of megabytes and then ends, and each
// page it touches for the first time costs a fault into the kernel: much of
// a short run. The program therefore keeps what it frees for reuse, asks
// for its heap once and in transparent huge pages, and lets the embedded
// interpreter take its object arenas from that heap.
//
// For the command-line programs only: call first thing in main, before the
// embedded interpreter starts. Library users and tests keep the defaults.
#pragma once

namespace kivo::driver {

void prepare_process_memory();

}  // namespace kivo::driver
