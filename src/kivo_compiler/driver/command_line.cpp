/*
 * Turns the compiler's arguments into a ParseResult and supplies the checks a caller runs on the
 * result. parse_command_line first removes --diagnostics with take_diagnostics, then
 * join_empty_values rewrites empty values, then docopt parses the rest against help_text. docopt's
 * help, version and argument-error exceptions become the Help, Version and UsageError outcomes.
 * option_specs builds its option table from OPTION_LINES, so the printed help also serves as the
 * parser's option list. validate, read_find, output_name and check_output_names are separate steps
 * applied to a parsed CommandLine.
 */
#include "kivo_compiler/driver/command_line.hpp"

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/usage_problem.hpp"

#include <docopt/docopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kivo::driver {

namespace {

// Each "%(prog)s" is replaced by the program name in with_prog; docopt reads these lines as the
// usage patterns of help_text.
constexpr const char* USAGE_LINES[] = {
    "    Usage:",
    "        %(prog)s -h|--help",
    "        %(prog)s -V|--version",
    "        %(prog)s [-qv] [--disassemble=<function>] [--platform=<platform>] "
    "[--find=<script_addr>] SOURCE",
    "        %(prog)s [-dgmqv] [--werror] [--c-binaries=<path>] [--define=<symbol>]... [--include=<dir>]... "
    "[--library=<library>]... [--platform=<platform>] [--replace=<constants>]... "
    "[--config=<constants>]... SOURCE [OUTPUT]",
};

// Read both by docopt and by option_specs. The option names end at the first double space. Lines
// whose first non-blank character is not '-' (the heading and the "Note:" continuation) declare no
// option.
constexpr const char* OPTION_LINES[] = {
    "    Options:",
    "    -h --help                 Show help",
    "    -d --debug                Compile for debug",
    "    -g --debug-info           Write debug information beside the image (OUTPUT.dbg)",
    "    -m --map                  Produce a helpful map file",
    "    -v --verbose              Verbose output",
    "    -q --quiet                Show warnings and errors only",
    "    --werror                  Treat warnings as errors (as KVI_WERROR=1 does)",
    "    --diagnostics=<form>      Report errors and warnings as text (default) or json",
    "    -c --c-binaries=<path>    Specify path to C compiler binaries",
    "    -D --define=<symbol>      Define a symbol for the C compiler",
    "    -I --include=<dir>        Include directories for .c & .h files",
    "    -L --library=<file>       Specify C link library",
    "    -p --platform=<platform>  Set platform",
    "    --find=<script_addr>      Find script address",
    "    --disassemble=<function>  Output disassembled function",
    "    --replace=<constants>     Constants to replace, e.g. --replace=b'val1'=5 "
    "--replace=b'val2'=b'val3'",
    "                              Note: These values will be omitted from the CRC calculation",
    "    --config=<constants>      Constants to configure/create in kivostack.constants, e.g. "
    "--config=ENABLE_FEATURE_X=True",
    "    -V --version              Display version information and quit",
};

// The search resumes after the inserted name, so a program name that itself contains the
// placeholder is not expanded again.
std::string with_prog(std::string line, const std::string& prog) {
  static const std::string placeholder = "%(prog)s";
  for (size_t at = line.find(placeholder); at != std::string::npos;
       at = line.find(placeholder, at + prog.size()))
    line.replace(at, placeholder.size(), prog);
  return line;
}

// Options that were not given, or whose docopt value is not a string, come back as nullopt.
std::optional<std::string> text_of(const std::map<std::string, docopt::value>& m,
                                   const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || !it->second.isString()) return std::nullopt;
  return it->second.asString();
}

std::vector<std::string> list_of(const std::map<std::string, docopt::value>& m,
                                 const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || !it->second.isStringList()) return {};
  return it->second.asStringList();
}

bool flag_of(const std::map<std::string, docopt::value>& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && it->second.isBool() && it->second.asBool();
}

// The six characters isspace accepts in the "C" locale, checked without consulting the current
// locale.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct OptionSpec {
  std::string short_name;  // "-c", or empty
  std::string long_name;   // "--c-binaries"
  bool valued = false;
};

// The options as the help text declares them ("-c --c-binaries=<path>").
const std::vector<OptionSpec>& option_specs() {
  // For example, "    -c --c-binaries=<path>    Specify..." gives short "-c", long "--c-binaries",
  // valued true. "--werror" gives long "--werror" with no short name and valued false.
  static const std::vector<OptionSpec> specs = [] {
    std::vector<OptionSpec> out;
    for (const char* line : OPTION_LINES) {
      std::string text(line);
      size_t start = text.find_first_not_of(' ');
      if (start == std::string::npos || text[start] != '-') continue;
      size_t end = text.find("  ", start);
      OptionSpec spec;
      size_t at = start;
      while (at < end) {
        size_t space = std::min(text.find(' ', at), end);
        std::string token = text.substr(at, space - at);
        if (token.rfind("--", 0) == 0) {
          size_t eq = token.find('=');
          spec.valued = eq != std::string::npos;
          spec.long_name = token.substr(0, eq);
        } else {
          spec.short_name = token;
        }
        at = space + 1;
      }
      out.push_back(spec);
    }
    return out;
  }();
  return specs;
}

// The valued option a long argument names, exactly or as an unambiguous prefix.
const OptionSpec* valued_long(const std::string& arg) {
  // Arguments that are "--", do not begin with "--", or already carry "=value" name nothing here.
  // An exact name wins over prefixes. For example, "--plat" matches only "--platform" and returns
  // it. "--d" matches five names and returns null.
  if (arg.size() <= 2 || arg.rfind("--", 0) != 0 || arg.find('=') != std::string::npos) return nullptr;
  const OptionSpec* hit = nullptr;
  int prefixes = 0;
  for (const auto& spec : option_specs()) {
    if (spec.long_name == arg) return spec.valued ? &spec : nullptr;
    if (spec.long_name.rfind(arg, 0) == 0) {
      hit = &spec;
      ++prefixes;
    }
  }
  return prefixes == 1 && hit->valued ? hit : nullptr;
}

// The valued option that ends a group of short options ("-c", "-dmc"), whose
// value is then the next argument.
const OptionSpec* trailing_valued_short(const std::string& arg) {
  // Every letter must be a known short option, and the first valued letter must be the last one.
  // "-dmc" gives the -c spec. "-cd" gives null, because "d" is then -c's attached value. An
  // unknown letter also gives null.
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return nullptr;
  for (size_t i = 1; i < arg.size(); ++i) {
    const OptionSpec* found = nullptr;
    for (const auto& spec : option_specs())
      if (spec.short_name.size() == 2 && spec.short_name[1] == arg[i]) found = &spec;
    if (!found) return nullptr;
    if (found->valued) return i + 1 == arg.size() ? found : nullptr;
  }
  return nullptr;
}

// The parser takes an empty next argument for a missing value. An option
// whose value is given that way is joined to it ("--name="), which the
// parser reads as the empty value it is.
std::vector<std::string> join_empty_values(const std::vector<std::string>& argv) {
  // From "--" on, everything is copied unchanged. A non-empty value is copied together with its
  // option, so a value like "--x" is never examined as an option. A valued option in the last
  // position is left for docopt to report. Examples: ["--platform", ""] becomes ["--platform="];
  // ["-dmc", ""] becomes ["-dm", "--c-binaries="].
  std::vector<std::string> out;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      out.insert(out.end(), argv.begin() + static_cast<long>(i), argv.end());
      break;
    }
    const OptionSpec* long_spec = valued_long(arg);
    const OptionSpec* short_spec = long_spec ? nullptr : trailing_valued_short(arg);
    if ((!long_spec && !short_spec) || i + 1 == argv.size()) {
      out.push_back(arg);
    } else if (!argv[i + 1].empty()) {
      out.push_back(arg);  // the value follows as it is, even when it looks like an option
      out.push_back(argv[++i]);
    } else if (long_spec) {
      out.push_back(arg + "=");
      ++i;
    } else {
      // The valued letter is dropped from the group and the remaining letters stay. A lone "-c"
      // leaves nothing but the long form.
      if (arg.size() > 2) out.push_back(arg.substr(0, arg.size() - 1));
      out.push_back(short_spec->long_name + "=");
      ++i;
    }
  }
  return out;
}

struct DiagnosticsOption {
  std::vector<std::string> rest;  // the arguments without it
  DiagnosticFormat format = DiagnosticFormat::Text;
  std::string problem;  // empty when it was fine
};

// Takes --diagnostics out of the arguments before they are parsed. The value
// of another option is never taken for it.
DiagnosticsOption take_diagnostics(const std::vector<std::string>& argv) {
  // Accepts "--diagnostics=FORM" and "--diagnostics FORM". The values of other valued options are
  // copied past, so "--define --diagnostics" keeps "--diagnostics" as the symbol. Only the first
  // problem is recorded. When there is no problem, the last valid value sets the format.
  static const std::string name = "--diagnostics";
  DiagnosticsOption d;
  int given = 0;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      d.rest.insert(d.rest.end(), argv.begin() + static_cast<long>(i), argv.end());
      break;
    }
    std::optional<std::string> value;
    if (arg.rfind(name + "=", 0) == 0) {
      value = arg.substr(name.size() + 1);
    } else if (arg == name) {
      if (i + 1 == argv.size()) {
        if (d.problem.empty()) d.problem = "option " + name + " needs a value";
        continue;
      }
      value = argv[++i];
    } else {
      d.rest.push_back(arg);
      if ((valued_long(arg) || trailing_valued_short(arg)) && i + 1 < argv.size())
        d.rest.push_back(argv[++i]);
      continue;
    }
    // A second occurrence is refused even when it repeats the same value.
    if (++given > 1 && d.problem.empty()) d.problem = "option " + name + " is given more than once";
    if (*value == "text" || *value == "json") {
      d.format = *value == "json" ? DiagnosticFormat::Json : DiagnosticFormat::Text;
    } else if (d.problem.empty()) {
      d.problem = "option " + name + " takes text or json, not '" + *value + "'";
    }
  }
  return d;
}

}  // namespace

std::string usage_text(const std::string& prog) {
  std::string out;
  for (const char* line : USAGE_LINES) out += with_prog(line, prog) + "\n";
  return out;
}

// This text is the document docopt parses, so its "Usage:" and "Options:" sections define what is
// accepted.
std::string help_text(const std::string& prog) {
  std::string out = "KVI compiler\n\n" + usage_text(prog) + "\n";
  for (const char* line : OPTION_LINES) out += std::string(line) + "\n";
  return out;
}

ParseResult parse_command_line(const std::string& prog, const std::vector<std::string>& argv) {
  ParseResult r;
  const DiagnosticsOption diagnostics = take_diagnostics(argv);
  // Set before parsing, so Help, Version and UsageError results still carry the chosen diagnostic
  // format.
  r.diagnostics = diagnostics.format;
  std::map<std::string, docopt::value> m;
  try {
    m = docopt::docopt_parse(help_text(prog), join_empty_values(diagnostics.rest), true, true, false);
  } catch (const docopt::DocoptExitHelp&) {
    r.outcome = ParseResult::Outcome::Help;
    return r;
  } catch (const docopt::DocoptExitVersion&) {
    r.outcome = ParseResult::Outcome::Version;
    return r;
  } catch (const docopt::DocoptArgumentError&) {
    r.outcome = ParseResult::Outcome::UsageError;
    // A --diagnostics problem is reported in preference to docopt's own complaint about the
    // remaining arguments.
    r.problem = diagnostics.problem.empty()
                    ? usage_problem(help_text(prog), diagnostics.rest, {{"SOURCE"}, {"OUTPUT"}, false})
                    : diagnostics.problem;
    return r;
  }
  // docopt accepted the rest, but a bad --diagnostics still makes this a usage error.
  if (!diagnostics.problem.empty()) {
    r.outcome = ParseResult::Outcome::UsageError;
    r.problem = diagnostics.problem;
    return r;
  }
  r.outcome = ParseResult::Outcome::Run;
  r.args.diagnostics = diagnostics.format;
  CommandLine& a = r.args;
  a.verbose = flag_of(m, "--verbose");
  a.quiet = flag_of(m, "--quiet");
  a.werror = flag_of(m, "--werror");
  a.debug = flag_of(m, "--debug");
  a.map = flag_of(m, "--map");
  a.debug_info = flag_of(m, "--debug-info");
  a.c_binaries = text_of(m, "--c-binaries");
  a.define = list_of(m, "--define");
  a.include = list_of(m, "--include");
  a.library = list_of(m, "--library");
  a.platform = text_of(m, "--platform");
  a.find = text_of(m, "--find");
  a.disassemble = text_of(m, "--disassemble");
  a.replace = list_of(m, "--replace");
  a.config = list_of(m, "--config");
  // SOURCE is empty when docopt gave no string for it.
  a.source = text_of(m, "SOURCE").value_or("");
  a.output = text_of(m, "OUTPUT");
  return r;
}

// The loop runs i from 1 to run-2, so the "=" can be neither the first nor the last character of
// the run. "A=1 x" passes because the run is "A=1". "=1", "A=" and " A=1" (run of length 0) fail.
bool config_value_well_formed(const std::string& value) {
  // The leading run of non-blank characters must hold an "=" with at least
  // one character before it and one after it.
  size_t run = 0;
  while (run < value.size() && !is_blank(value[run])) ++run;
  for (size_t i = 1; i + 1 < run; ++i)
    if (value[i] == '=') return true;
  return false;
}

// Checks run in the order c-binaries, include, library, config, and the first failure is the
// message returned. With the error_code overloads, a filesystem error counts as "not existing"
// instead of throwing.
std::optional<std::string> validate(const CommandLine& args) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (args.c_binaries && !fs::is_directory(*args.c_binaries, ec))
    return "--c-binaries: " + quoted(*args.c_binaries) + " is not an existing directory";
  for (const auto& dir : args.include)
    if (!fs::is_directory(dir, ec)) return "--include: " + quoted(dir) + " is not an existing directory";
  for (const auto& file : args.library)
    if (!fs::is_regular_file(file, ec)) return "--library: " + quoted(file) + " is not an existing file";
  for (const auto& value : args.config)
    if (!config_value_well_formed(value))
      return "--config: " + quoted(value) + " does not match \\S+=\\S+";
  return std::nullopt;
}

// Hexadecimal needs a lowercase "0x" and takes no sign; decimal takes one leading sign. "0x", "+"
// and "0x+5" are refused. Since every character is checked first, strtoll never skips whitespace
// here. The values accepted run from -0xFFFFFFFF to 0xFFFFFFFF.
std::optional<long long> read_find(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string& v = *value;
  const bool hex = v.rfind("0x", 0) == 0;
  const std::string digits = hex ? v.substr(2) : v;
  auto bad = [&] {
    return UserError("--find: " + quoted(v) + " is not a decimal or 0x hexadecimal address");
  };
  if (digits.empty()) throw bad();
  size_t start = 0;
  if (!hex && (digits[0] == '+' || digits[0] == '-')) start = 1;
  if (start == digits.size()) throw bad();
  for (size_t i = start; i < digits.size(); ++i) {
    char c = digits[i];
    bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) throw bad();
  }
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
  // Image addresses are 16-bit; anything beyond 32 bits is no address at all.
  if (errno == ERANGE || n < -0xFFFFFFFFLL || n > 0xFFFFFFFFLL)
    throw UserError("--find: " + quoted(v) + " is out of range (image addresses are 0 to 0xffff)");
  return n;
}

// A given but empty OUTPUT counts as absent. Only '/' separates components. "src/blink.ks" gives
// "src/blink.kvi", and ".rc" gives ".kvi" because the dot sits at the start of the base name.
std::string output_name(const std::string& source, const std::optional<std::string>& output) {
  if (output && !output->empty()) return *output;
  // Only the last component's extension goes: "a.d/blink" gives "a.d/blink.kvi".
  const size_t slash = source.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = source.rfind('.');
  const size_t end = dot != std::string::npos && dot >= base ? dot : source.size();
  return source.substr(0, end) + ".kvi";
}

// A SOURCE that does not exist passes here; only an existing path that is not a regular file is
// refused.
void check_source(const std::string& source) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(source, ec);
  if (fs::exists(st) && !fs::is_regular_file(st))
    throw UserError("SOURCE " + quoted(source) + " is " +
                    (fs::is_directory(st) ? "a directory" : "not a regular file") +
                    ", not a script file");
}

void check_output_names(const std::string& source, const std::string& dest, bool with_map,
                        bool with_debug_info) {
  namespace fs = std::filesystem;
  check_source(source);
  // When both paths exist, they are compared by file identity, which also catches links. Otherwise
  // their absolute, normalized forms are compared, so "./a.kvi" matches "a.kvi" before the output
  // exists.
  auto same = [&](const std::string& other) {
    std::error_code e1, e2;
    if (fs::exists(source, e1) && fs::exists(other, e2)) return fs::equivalent(source, other, e1);
    return fs::weakly_canonical(fs::absolute(source), e1) ==
           fs::weakly_canonical(fs::absolute(other), e2);
  };
  // Every check runs before anything is written, so a clash leaves existing files untouched, as
  // the messages state.
  if (same(dest))
    throw UserError("OUTPUT " + quoted(dest) + " is the SOURCE file itself; nothing was written");
  if (with_map && same(dest + ".map"))
    throw UserError("the map file " + quoted(dest + ".map") +
                    " is the SOURCE file itself; nothing was written");
  if (with_debug_info && same(dest + ".dbg"))
    throw UserError("the debug information file " + quoted(dest + ".dbg") +
                    " is the SOURCE file itself; nothing was written");
}

}  // namespace kivo::driver
