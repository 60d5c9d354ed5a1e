// What is wrong with a command line that fits none of a program's usage
// lines, said in one line: the unknown option, the option that lacks its
// value, the stray or missing argument.
#pragma once
#include <string>
#include <vector>

namespace kivo {

// The positional arguments a command line takes, in order.
struct Positionals {
  std::vector<std::string> required;  // names as the usage shows them
  std::vector<std::string> optional;  // after the required ones
  bool more = false;                  // any number may follow
};

// `help` is the program's help text: its option lines ("-c --c-binaries=<path>
// ...") and the long options its usage lines name tell which options exist
// and which take a value; an option followed by "..." in a usage line may be
// repeated. Long options may be shortened to a unique prefix, short ones
// grouped ("-dmv"), and "--" ends the options. Returns the first problem
// found, such as "unknown option --bogus", or a general line when each part
// is fine but together they fit no usage line.
std::string usage_problem(const std::string& help, const std::vector<std::string>& argv,
                          const Positionals& positionals);

// "PROG: PROBLEM" and a line feed, then the usage text as given.
std::string usage_error_text(const std::string& prog, const std::string& problem,
                             const std::string& usage);

}  // namespace kivo
