#include "kivo_compiler/driver/driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo_compiler/core/diagnostic.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/core/paths.hpp"
#include "kivo_compiler/core/standard_output.hpp"
#include "kivo_compiler/core/usage_problem.hpp"
#include "kivo_compiler/core/version.hpp"
#include "kivo_compiler/driver/command_line.hpp"
#include "kivo_compiler/driver/failure_report.hpp"
#include "kivo_compiler/driver/image_steps.hpp"
#include "kivo_compiler/driver/py_to_kvi.hpp"
#include "kivo_compiler/driver/streams.hpp"
#include "kivo_compiler/native/toolchain.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::driver {

namespace {

constexpr int FAILURE = 1;

void write(std::FILE* stream, const std::string& text) {
  flush_interpreter_streams();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// `text` as the text form prints it, with its final line feed.
void report(Diagnostic d, const std::string& text) {
  d.text = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  write(stderr, rendered(d));
}

Diagnostic parts_of(const std::exception& e) { return failure_parts(e, paths::package_root()); }

int unexpected(const std::exception& e, const std::string& step) {
  report(parts_of(e), full_report(e, step));
  return FAILURE;
}

// Turns the failure in flight into its report and the exit status. Script,
// declaration and user errors are one message (with -v the full report);
// a failure in the script's code is its trimmed traceback; anything else is
// a fault of the compiler.
int report_failure(bool verbose, const std::string& step) {
  try {
    throw;
  } catch (const KivoscriptException& e) {
    if (verbose) return unexpected(e, step);
    write(stderr, rendered(e.diagnostic()));
  } catch (const ApiException& e) {
    if (verbose) return unexpected(e, step);
    write(stderr, rendered(e.diagnostic()));
  } catch (const StandardOutputLost&) {
    return FAILURE;  // reported when the program ends
  } catch (const UserError& e) {
    report(parts_of(e), e.what());
  } catch (const py::PythonError& e) {
    if (verbose) return unexpected(e, step);
    if (auto traceback = script_failure_report(e.formatted(), paths::package_root())) {
      report(parts_of(e), *traceback);
      return FAILURE;
    }
    return unexpected(e, step);
  } catch (const std::exception& e) {
    return unexpected(e, step);
  }
  return FAILURE;
}

// Set while the script runs or its image is built. Should the process end
// then (a script that calls the C library's exit()), the ending is turned
// into a failure: no image was written, so it must not report success.
std::atomic<bool> in_compile{false};

// The report of that ending, made while all is well: a plain buffer, as
// static objects may be gone when it is written.
char ended_report[512];
size_t ended_report_size = 0;

void prepare_ended_report() {
  Diagnostic d;
  d.message = "the script ended the compiler process; nothing was written";
  d.text = d.message;
  const std::string r = rendered(d);
  ended_report_size = std::min(r.size(), sizeof ended_report);
  std::copy_n(r.data(), ended_report_size, ended_report);
}

void ended_in_compile() {
  if (!in_compile) return;
  // The interpreter may not be ours to call here (a foreign call releases
  // its lock), nor stdio in a state to use.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, ended_report, ended_report_size);
  std::_Exit(FAILURE);
}

struct InCompile {
  InCompile() { in_compile = true; }
  ~InCompile() { in_compile = false; }
};

int disassembly_path(const CommandLine& args) {
  const std::string step = "disassembling " + args.source;
  InCompile compiling;
  try {
    check_source(args.source);
    auto build = load_script(args.source, args.platform, {}, false, std::nullopt);
    build->compute_kvi({});
    flush_interpreter_streams();
    build->disassemble(*args.disassemble);
    std::fflush(stdout);
    flush_interpreter_streams();
    return 0;
  } catch (const std::exception&) {
    return report_failure(args.verbose, step);
  }
}

int compile_path(const CommandLine& args) {
  CParameters c_params{args.c_binaries, args.define, args.include, args.library};
  const std::string step = "compiling " + args.source;
  InCompile compiling;
  try {
    const std::optional<long long> find = read_find(args.find);
    const std::string dest = output_name(args.source, args.output);
    check_output_names(args.source, dest, args.map && !find, args.debug_info && !find);
    py_to_kvi(args.source, dest, args.debug, args.map, c_params, args.platform, find,
              args.replace, args.config, args.werror, args.debug_info);
  } catch (const std::exception&) {
    return report_failure(args.verbose, step);
  }
  flush_interpreter_streams();
  return 0;
}

int run(const std::string& prog, const std::vector<std::string>& arguments) {
  ParseResult parsed = parse_command_line(prog, arguments);
  set_diagnostic_format(parsed.diagnostics);
  prepare_ended_report();
  switch (parsed.outcome) {
    case ParseResult::Outcome::Help:
      write(stdout, help_text(prog));
      return 0;
    case ParseResult::Outcome::Version:
      write(stdout, std::string(VERSION) + "\n");
      return 0;
    case ParseResult::Outcome::UsageError: {
      Diagnostic d;
      d.message = parsed.problem;
      report(d, usage_error_text(prog, parsed.problem, usage_text(prog)));
      return FAILURE;
    }
    case ParseResult::Outcome::Run:
      break;
  }
  const CommandLine& args = parsed.args;

  log::set_threshold(args.verbose ? log::Level::DEBUG
                     : args.quiet ? log::Level::WARNING
                                  : log::Level::INFO);
  if (auto report = validate(args)) {
    log::Logger("root").critical("Schema failed to validate: " + *report);
    return FAILURE;
  }
  native::keep_work_dir(args.verbose);
  if (args.disassemble && !args.disassemble->empty()) return disassembly_path(args);
  return compile_path(args);
}

}  // namespace

int kvi_generator_main(int argc, char** argv) {
  const std::string prog =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "kvi_generator";
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::atexit(ended_in_compile);
  int status = run(prog, arguments);
  flush_interpreter_streams();
  return finish_standard_output(prog, status, interpreter_stdout_lost());
}

}  // namespace kivo::driver
