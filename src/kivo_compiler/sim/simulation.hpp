// One run of an image: HOOK_STARTUP, then the scenario's inputs and the
// timer hooks in virtual time up to --for, then optionally one call of an
// exported function.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/clock.hpp"
#include "kivo_compiler/sim/console.hpp"
#include "kivo_compiler/sim/devices.hpp"
#include "kivo_compiler/sim/events.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/sim/scenario.hpp"

namespace kivo::sim {

// A run that cannot start: an unknown exported name, a hook that is no function.
class SimulationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunOptions {
  std::uint64_t for_ms = 0;
  std::uint64_t seed = 1;
  std::uint64_t max_steps = 1000000;
  std::FILE* out = stdout;        // printed text; null keeps it in the console
  std::FILE* trace = nullptr;     // one line per executed instruction
  std::FILE* events = nullptr;    // JSON Lines of recorded built-ins
  std::FILE* progress = nullptr;  // a progress line for long runs (a terminal)
  const SourcePlaces* places = nullptr;  // FILE:LINE for trace lines
  bool count_lines = false;              // the interpreter's counts, for --coverage
};

class Simulation {
 public:
  Simulation(ImageTables tables, Scenario scenario, const RunOptions& options);

  // HOOK_STARTUP, then everything due up to --for. Faults come out as RunFault.
  void run();
  // The exported function `name` with the arguments, at the current time.
  Value call(const std::string& name, std::vector<Value> args);

  Program& program() { return program_; }
  Console& console() { return console_; }
  EventLog& events() { return events_; }
  const Interpreter& interpreter() const { return interp_; }

 private:
  void run_hook(int id, std::vector<Value> args);
  Value run_function(const Value& f, std::vector<Value> args, const std::string& context);
  Value exported(const std::string& name);

  RunOptions options_;
  Scenario scenario_;
  Program program_;
  Clock clock_;
  Console console_;
  EventLog events_;
  NodeDevices devices_;
  Builtins builtins_;
  Interpreter interp_;
};

}  // namespace kivo::sim
