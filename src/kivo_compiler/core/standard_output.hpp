// The end of a program whose result is what it printed.
#pragma once
#include <string>

namespace kivo {

// Flushes standard output. When anything written to it was lost (a full
// disk, a closed pipe), says so on standard error and returns 1: output that
// did not arrive is a failure. Otherwise returns `status`. `lost_elsewhere`
// tells of output lost on the way (another buffer over the same stream).
int finish_standard_output(const std::string& prog, int status, bool lost_elsewhere = false);

}  // namespace kivo
