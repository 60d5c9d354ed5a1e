// The kvi_sim program: its usage text, options and exit statuses.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace docopt {
struct value;
}

namespace kivo::sim {

std::string usage_text();

// The options and arguments of a plain command line, by the names docopt
// gives them, read without docopt; nothing for a line only docopt reads.
std::optional<std::map<std::string, docopt::value>> plain_arguments(const std::vector<std::string>& given);

// Runs the program; returns its exit status: 0 after a complete run, 1 for
// a fault, an image that fails its checks, or a usage error.
int run_kvi_sim(int argc, const char* const* argv);

}  // namespace kivo::sim
