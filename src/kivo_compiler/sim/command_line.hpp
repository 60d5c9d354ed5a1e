// The kvi_sim program: its usage text, options and exit statuses.
#pragma once
#include <string>

namespace kivo::sim {

std::string usage_text();

// Runs the program; returns its exit status: 0 after a complete run, 1 for
// a fault, an image that fails its checks, or a usage error.
int run_kvi_sim(int argc, const char* const* argv);

}  // namespace kivo::sim
