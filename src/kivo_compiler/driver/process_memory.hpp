// How the command-line compiler holds its memory. A compile is one short
// process that builds up a few tens of megabytes and then ends, and each
// page it touches for the first time costs a fault into the kernel: much of
// a short run. The program therefore keeps what it frees for reuse, asks
// for its heap once and in transparent huge pages, and lets the embedded
// interpreter take its object arenas from that heap. Nor does it take the
// compile's data apart at the end.
//
// For the command-line programs only: call first thing in main, before the
// embedded interpreter starts. Library users and tests keep the defaults.
#pragma once

namespace kivo::driver {

void prepare_process_memory();

// Whether prepare_process_memory() was called: the program then leaves a
// finished compile's data for the process exit to free (taking it apart
// piece by piece would only cost time). Never under the sanitizers, whose
// leak checker should see everything freed.
bool teardown_left_to_exit();

}  // namespace kivo::driver
