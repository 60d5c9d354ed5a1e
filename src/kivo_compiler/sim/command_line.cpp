/*
 * Runs the kvi_sim program. It reads the command line, through plain_arguments when the line is
 * plain and through docopt otherwise. A mesh line goes to run_mesh_command. For one image, the
 * steps are ordered so that a rejected run creates no file. Outputs are first checked against
 * inputs, then numbers, call literals and the scenario are read, and then the image is loaded and
 * verified and its debug information is loaded. Only then is the events file opened, the
 * simulation built and run, and the optional call made. After the run, output is flushed and
 * coverage is written; any failed step or lost output exits with 1.
 */
#include "kivo_compiler/sim/command_line.hpp"

#include <docopt/docopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/standard_output.hpp"
#include "kivo_compiler/core/usage_problem.hpp"
#include "kivo_compiler/core/version.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/sim/debug_source.hpp"
#include "kivo_compiler/sim/fault_report.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/literal.hpp"
#include "kivo_compiler/sim/mesh_command.hpp"
#include "kivo_compiler/sim/notation.hpp"
#include "kivo_compiler/sim/output_files.hpp"
#include "kivo_compiler/sim/output_stream.hpp"
#include "kivo_compiler/sim/simulation.hpp"
#include "kivo_compiler/isa/verifier.hpp"

namespace kivo::sim {

namespace {

// This text serves as docopt's grammar and as the help. usage_lines cuts the "Usage:" block out of
// it, so that block must stay followed by a blank line.
constexpr const char* USAGE =
    "kvi_sim: run a .kvi image on the host, on a virtual clock.\n"
    "\n"
    "Usage:\n"
    "  kvi_sim [options] IMAGE\n"
    "  kvi_sim [options] IMAGE --call=NAME [ARG...]\n"
    "  kvi_sim [options] --mesh=FILE\n"
    "  kvi_sim (-h | --help)\n"
    "  kvi_sim --version\n"
    "\n"
    "Options:\n"
    "  --for=MS          virtual milliseconds to run after HOOK_STARTUP [default: 0]\n"
    "  --scenario=FILE   inputs over virtual time, a JSON file as docs/scenario.md describes\n"
    "  --events=FILE     write every built-in call as JSON Lines\n"
    "  --seed=N          seed of random() [default: 1]\n"
    "  --max-steps=N     instructions one hook run or call may execute [default: 1000000]\n"
    "  --trace           log every executed instruction (function, offset, instruction, stack top)\n"
    "  --debug-info=FILE debug information of the image (else IMAGE.dbg when there is one)\n"
    "  --coverage=FILE   write the run's line coverage as an lcov tracefile (needs debug information)\n"
    "  --mesh=FILE       run the nodes of a mesh file on one clock, with the radio between them\n"
    "  --stop-on-fault   end a mesh run at the first fault of any node\n"
    "  -h --help         show this text\n"
    "  --version         show the version\n"
    "\n"
    "ARGs are Python literals: ints, 'texts', b'bytes', True, False, None, (tuples,).\n"
    "A negative int follows -- (kvi_sim IMAGE --call=f -- -1).\n";

void write_err(const std::string& s) {
  // It flushes at once so the message is out before the program goes on or exits.
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

std::string cannot_write(const std::string& what, int error) {
  // The result is the program prefix, the thing that failed, and the strerror text of `error`,
  // ending in a line break.
  return "kvi_sim: cannot write " + what + ": " + std::strerror(error) + "\n";
}

// Writes `text` to standard output; the exit status.
int print_all(std::string_view text) {
  // The stream keeps the errno of its first failed write, so one check after the flush covers the
  // whole text.
  OutputStream out(stdout);
  out.write(text);
  out.flush();
  if (const int error = out.error()) {
    write_err(cannot_write("standard output", error));
    return 1;
  }
  return 0;
}

std::string usage_lines() {
  const std::string text = USAGE;
  const auto start = text.find("Usage:");
  // This takes the text from "Usage:" up to the first blank line, which is the block shown under a
  // usage error.
  return text.substr(start, text.find("\n\n", start) - start) + "\n";
}

// docopt.cpp takes only all-capital words as arguments; these hold "_" or
// digits nowhere, so the text goes to it unchanged.
std::uint64_t count(const docopt::value& v, const char* option) {
  const std::string s = v.asString();
  // Only digits are accepted, and at most 18 of them, so stoull cannot overflow because 18 nines
  // is below 2^64. An empty value, "-1", "+5" and "1e3" are all refused. For example, "1000000"
  // gives 1000000.
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
    throw std::invalid_argument(std::string(option) + " wants a whole number, 0 or more, not " + s);
  return std::stoull(s);
}

// This closes the file on every early return of run_kvi_sim.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Flushes and closes what the run wrote. Output that did not arrive fails
// the run: true, after a message for each stream that lost some.
bool lost_output(Simulation& sim, File events, const std::string& events_path) {
  // The console is flushed first so that its write error is known before it is reported.
  sim.console().flush();
  const int out_error = sim.console().write_error();
  if (out_error) write_err(cannot_write("standard output", out_error));
  int events_error = sim.events().finish();
  if (events) {
    struct stat st {};
    // This is checked before the close. Only a regular file is removed after a failure, never a
    // terminal or pipe named as the events file.
    const bool regular = ::fstat(fileno(events.get()), &st) == 0 && S_ISREG(st.st_mode);
    errno = 0;
    // errno is cleared so that a failed close that sets none is still reported, as EIO. An error
    // from finish() takes precedence.
    if (std::fclose(events.release()) != 0 && !events_error) events_error = errno ? errno : EIO;
    if (events_error) {
      write_err(cannot_write("the events file " + events_path, events_error));
      if (regular) std::remove(events_path.c_str());  // no half-written log
    }
  }
  return out_error || events_error;
}

// Writes the tracefile whole or not at all; false after a message.
bool write_coverage(const std::string& path, const std::vector<CoveredFile>& files) {
  // write_whole_file gives 0 on success, otherwise an errno reported here.
  const int error = write_whole_file(path, lcov_tracefile(files));
  if (error) write_err(cannot_write("the coverage file " + path, error));
  return !error;
}

// --seed given on the command line overrides the mesh file's.
int run_mesh(std::map<std::string, docopt::value>& args, const std::vector<std::string>& given) {
  MeshCommand c;
  try {
    // The mesh file names each node's image and scenario, so these are refused on the command
    // line.
    if (args["IMAGE"] || args["--scenario"])
      throw std::invalid_argument("--mesh runs the images and scenarios its file names; give no IMAGE or --scenario");
    if (args["--debug-info"])
      throw std::invalid_argument("--debug-info is for a run of one image; a mesh run reads each image's IMAGE.dbg");
    c.mesh_path = args["--mesh"].asString();
    c.events_path = args["--events"] ? args["--events"].asString() : "";
    c.coverage_path = args["--coverage"] ? args["--coverage"].asString() : "";
    c.for_ms = count(args["--for"], "--for");
    c.max_steps = count(args["--max-steps"], "--max-steps");
    // docopt gives --seed its default "1" even when the option is absent. So only a --seed present
    // among the raw words replaces the seed MeshCommand already holds.
    if (std::any_of(given.begin(), given.end(), [](const std::string& a) { return a.rfind("--seed", 0) == 0; }))
      c.seed = count(args["--seed"], "--seed");
  } catch (const std::exception& e) {
    write_err("kvi_sim: " + std::string(e.what()) + "\n");
    return 1;
  }
  c.trace = args["--trace"].asBool();
  c.stop_on_fault = args["--stop-on-fault"].asBool();
  return run_mesh_command(c);
}

}  // namespace

std::string usage_text() { return USAGE; }

// Without docopt, whose parse of the usage text costs more than a short
// run. Plain is: IMAGE, ARGs that start with no "-", and each option at
// most once in its "--name=VALUE" form (a flag: "--trace") with a value.
// Anything else (help, abbreviations, "--", separate values, mistakes) is
// left to docopt, which also words every error.
std::optional<std::map<std::string, docopt::value>> plain_arguments(const std::vector<std::string>& given) {
  // These are the options that take a value. Any other name, including --mesh, --stop-on-fault,
  // --help or an abbreviation, sends the line to docopt.
  static constexpr const char* VALUED[] = {"--for",      "--scenario", "--events", "--seed",
                                              "--max-steps", "--call",     "--debug-info", "--coverage"};
  std::map<std::string, docopt::value> args;
  std::vector<std::string> positional;
  bool trace = false;
  for (const std::string& a : given) {
    // A word that does not start with "-", including an empty word, is positional.
    if (a.empty() || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // A second "--trace" falls through to the check below, where the missing "=" hands the line to
    // docopt.
    if (a == "--trace" && !trace) {
      trace = true;
      continue;
    }
    const auto eq = a.find('=');
    // "--for" with no "=" or "--for=" with an empty value is left to docopt.
    if (eq == std::string::npos || eq + 1 == a.size()) return std::nullopt;
    const std::string name = a.substr(0, eq);
    if (std::find(std::begin(VALUED), std::end(VALUED), name) == std::end(VALUED) || args.count(name))
      return std::nullopt;
    args[name] = docopt::value(a.substr(eq + 1));
  }
  const bool call = args.count("--call") != 0;
  // Exactly one positional is needed unless there is --call, where the rest become ARGs. For
  // example, "img.kvi --call=f 1 2" gives IMAGE img.kvi and ARG [1, 2].
  if (positional.empty() || (positional.size() > 1 && !call)) return std::nullopt;
  // Every key docopt would produce is filled, so the code after the parse indexes `args` the same
  // way whichever parser ran.
  args["IMAGE"] = docopt::value(positional.front());
  args["ARG"] = docopt::value(std::vector<std::string>(positional.begin() + 1, positional.end()));
  args["--trace"] = docopt::value(trace);
  args["--stop-on-fault"] = docopt::value(false);
  args["--mesh"] = docopt::value();
  args["--help"] = docopt::value(false);
  args["--version"] = docopt::value(false);
  // These fallbacks must match the [default: ...] values in USAGE.
  for (const auto& [name, fallback] : {std::pair{"--for", "0"}, {"--seed", "1"}, {"--max-steps", "1000000"}})
    if (!args.count(name)) args[name] = docopt::value(std::string(fallback));
  for (const char* name : {"--scenario", "--events", "--call", "--debug-info", "--coverage"})
    if (!args.count(name)) args[name] = docopt::value();
  return args;
}

int run_kvi_sim(int argc, const char* const* argv) {
  std::map<std::string, docopt::value> args;
  try {
    // argv[0], the program name, is skipped; the guard keeps argc 0 from giving a range that
    // starts past its end.
    const std::vector<std::string> given(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto plain = plain_arguments(given))
      args = std::move(*plain);
    else
      args = docopt::docopt_parse(USAGE, given, /*help=*/true, /*version=*/true);
  } catch (const docopt::DocoptExitHelp&) {
    return print_all(USAGE);
  } catch (const docopt::DocoptExitVersion&) {
    return print_all(std::string(VERSION) + "\n");
  } catch (const docopt::DocoptArgumentError&) {
    // This is rebuilt because the vector from the try block is out of scope here.
    const std::vector<std::string> given(argv + (argc > 0 ? 1 : 0), argv + argc);
    // ARGs follow only a call.
    const bool call = std::any_of(given.begin(), given.end(),
                                  [](const std::string& a) { return a.rfind("--call", 0) == 0; });
    write_err(usage_error_text("kvi_sim", usage_problem(USAGE, given, {{"IMAGE"}, {}, call}), usage_lines()));
    return 1;
  }

  if (args["--mesh"]) return run_mesh(args, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

  RunOptions options;
  std::vector<Value> call_args;
  Scenario scenario;
  const std::string image_path = args["IMAGE"].asString();
  const std::string scenario_path = args["--scenario"] ? args["--scenario"].asString() : "";
  const std::string events_path = args["--events"] ? args["--events"].asString() : "";
  const std::string debug_path = args["--debug-info"] ? args["--debug-info"].asString() : "";
  const std::string coverage_path = args["--coverage"] ? args["--coverage"].asString() : "";
  try {
    // Before anything is read or written.
    auto inputs = run_inputs(image_path, scenario_path);
    // The debug file counts as an input whether or not it exists, so --events or --coverage cannot
    // name it, including the default IMAGE.dbg.
    inputs.push_back({"the debug information file", debug_path.empty() ? image_path + ".dbg" : debug_path});
    if (!events_path.empty()) refuse_output_over_input({"the events file", events_path}, inputs);
    if (!coverage_path.empty()) refuse_output_over_input({"the coverage file", coverage_path}, inputs);
    options.for_ms = count(args["--for"], "--for");
    options.seed = count(args["--seed"], "--seed");
    options.max_steps = count(args["--max-steps"], "--max-steps");
    if (args["--call"]) {
      bool options_ended = false;
      // Only the first "--" is dropped, and any later one is parsed as a literal. For example,
      // ARGs "--" and "-1" give the one argument -1.
      for (const auto& a : args["ARG"].asStringList()) {
        if (a == "--" && !options_ended) {  // lets a negative number follow
          options_ended = true;
          continue;
        }
        call_args.push_back(parse_literal(a));
      }
    }
    if (!scenario_path.empty()) scenario = read_scenario(scenario_path);
  } catch (const std::exception& e) {
    write_err("kvi_sim: " + std::string(e.what()) + "\n");
    return 1;
  }

  LoadedImage image;
  try {
    // A KivoscriptException message is printed unchanged. Any other error gets the image path as
    // its prefix.
    image = load_image(image_path);
  } catch (const KivoscriptException& e) {
    write_err(std::string(e.what()) + "\n");
    return 1;
  } catch (const std::exception& e) {
    write_err(image_path + ": " + e.what() + "\n");
    return 1;
  }
  // Every function is verified before anything runs.
  if (const auto problems = verify_loaded(image); !problems.empty()) {
    // Only the first problem is reported; nothing has been opened or run yet.
    write_err("kvi_sim: " + problems.front().message() + "\n");
    return 1;
  }

  std::string warning;
  // The CRC and size let load_debug_source refuse a .dbg that belongs to another image, with a
  // warning.
  const auto source = load_debug_source(image_path, debug_path, image.decoded.crc,
                                        static_cast<std::uint32_t>(image.bytes.size()), warning);
  if (!warning.empty()) write_err("kvi_sim: warning: " + warning + "\n");
  // This is checked before the events file is opened, so a refused run creates no file.
  if (!coverage_path.empty() && !source) {
    write_err("kvi_sim: --coverage needs the image's debug information (compile with kvi_generator -g, or name it "
              "with --debug-info=FILE); nothing was run\n");
    return 1;
  }
  if (source) source->name_functions(image.tables);

  File events;
  if (!events_path.empty()) {
    // The mode "w" truncates an existing file.
    events.reset(std::fopen(events_path.c_str(), "w"));
    if (!events) {
      write_err(cannot_write("the events file " + events_path, errno));
      return 1;
    }
  }
  options.events = events.get();
  // The trace goes to stderr, keeping standard output for the node's printed text.
  options.trace = args["--trace"].asBool() ? stderr : nullptr;
  // Only for a person watching, and never into a trace.
  options.progress = !options.trace && ::isatty(fileno(stderr)) ? stderr : nullptr;
  options.places = source.get();
  options.count_lines = !coverage_path.empty();

  int status = 0;
  std::unique_ptr<Simulation> sim;
  try {
    // The run ends at --for: later inputs would otherwise vanish without a word.
    const auto late = inputs_after(scenario, options.for_ms);
    sim = std::make_unique<Simulation>(std::move(image.tables), std::move(scenario), options);
    for (const auto& input : late)
      write_err("kvi_sim: warning: " + scenario_path + ": " + input.place + ": the " + std::string(input.kind) +
                " input at " + std::to_string(input.ms) + " ms comes after the end of the run (--for=" +
                std::to_string(options.for_ms) + ") and is never applied\n");
    // The call, if any, runs after startup and the --for period, against the state they left.
    sim->run();
    if (args["--call"]) {
      const Value result = sim->call(args["--call"].asString(), std::move(call_args));
      // The result goes through the console so it follows any text the node printed, on a line of
      // its own.
      sim->console().write_line("=> " + notation(result, sim->program()));
    }
  } catch (const RunFault& f) {
    if (sim) sim->console().flush();  // the printed text comes before the fault
    std::fflush(stdout);
    // A fault while the simulation is set up ran no code.
    write_err(sim ? fault_report(f, source.get(), sim->program(), "kvi_sim: ") : "kvi_sim: " + std::string(f.what()) + "\n");
    status = 1;
  } catch (const SimulationError& e) {
    write_err("kvi_sim: " + std::string(e.what()) + "\n");
    status = 1;
  }
  // Without a Simulation there is no console or event log to finish; the File still closes the
  // events file on return.
  if (!sim) return finish_standard_output("kvi_sim", status);

  // This runs after a fault too, so the output up to the fault is flushed and checked.
  bool lost = lost_output(*sim, std::move(events), events_path);
  // Also after a fault: what ran up to it.
  if (!coverage_path.empty() && !write_coverage(coverage_path, line_coverage(*source, sim->interpreter().counts())))
    lost = true;
  // Lost output or an unwritten coverage file makes the status 1 even after a complete run.
  return lost ? 1 : finish_standard_output("kvi_sim", status);
}

}  // namespace kivo::sim
