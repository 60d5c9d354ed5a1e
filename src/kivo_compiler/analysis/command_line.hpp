// The kvi_analysis program: its usage text, options and exit statuses.
#pragma once
#include <string>

namespace kivo::analysis {

// The usage text with %(prog)s replaced by `prog`.
std::string usage_text(const std::string& prog);

// Runs the program; returns its exit status. Prints the dictionary on
// success; on any failure one message line on stderr and nothing on stdout.
int run_kvi_analysis(int argc, const char* const* argv);

}  // namespace kivo::analysis
