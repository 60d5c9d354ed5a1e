// The compiler's command line: help text, parsing, validation and the
// readings of --find and the output name.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/core/diagnostic.hpp"

namespace kivo::driver {

// The parsed command line. Repeatable options keep their values in order.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool verbose = false;
  bool quiet = false;   // no INFO records
  bool werror = false;  // warnings fail the compile, as KVI_WERROR=1
  bool debug = false;
  bool map = false;
  bool debug_info = false;  // -g: OUTPUT.dbg beside the image
  std::optional<std::string> c_binaries;
  std::vector<std::string> define;
  std::vector<std::string> include;
  std::vector<std::string> library;
  std::optional<std::string> platform;
  std::optional<std::string> find;
  std::optional<std::string> disassemble;
  std::vector<std::string> replace;
  std::vector<std::string> config;
  std::string source;
  std::optional<std::string> output;
  DiagnosticFormat diagnostics = DiagnosticFormat::Text;
};

// The full help text for a program name, ending with a line feed.
std::string help_text(const std::string& prog);
// The usage lines of the help text, ending with a line feed.
std::string usage_text(const std::string& prog);

struct ParseResult {
  enum class Outcome { Run, Help, Version, UsageError };
  Outcome outcome = Outcome::UsageError;
  CommandLine args;     // meaningful for Run only
  std::string problem;  // UsageError: what was wrong, in one line
  // The form of diagnostics, usage errors included: --diagnostics where it
  // was read before anything went wrong, else text.
  DiagnosticFormat diagnostics = DiagnosticFormat::Text;
};

// Parses the arguments after the program name. Help and version win over
// everything else on the line; a line that fits no usage is a usage error.
// --diagnostics=FORMAT (or --diagnostics FORMAT) goes with any usage line
// and is left out of the help text, which stays as it was.
ParseResult parse_command_line(const std::string& prog, const std::vector<std::string>& argv);

// Checks the values that name files and the form of --config. Relative paths
// are taken from the current directory. Returns the report of the first entry
// that fails, or nothing.
std::optional<std::string> validate(const CommandLine& args);

// Whether a --config value starts with NAME=VALUE (both non-blank).
bool config_value_well_formed(const std::string& value);

// --find: "0x" and hexadecimal digits, or a decimal number with an optional
// sign. Throws std::invalid_argument naming the value otherwise.
std::optional<long long> read_find(const std::optional<std::string>& value);

// OUTPUT when given and not empty, else SOURCE less its extension with
// ".kvi" appended.
std::string output_name(const std::string& source, const std::optional<std::string>& output);

// Refuses, before anything runs, a SOURCE that exists but is no regular
// file. Throws UserError.
void check_source(const std::string& source);

// check_source, then refuses an image (or with_map its map, with_debug_info
// its debug information) that would be the SOURCE file. Throws UserError.
void check_output_names(const std::string& source, const std::string& dest, bool with_map,
                        bool with_debug_info = false);

}  // namespace kivo::driver
