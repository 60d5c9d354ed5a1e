// One run of an image: HOOK_STARTUP, then the scenario's inputs and the
// timer hooks in virtual time up to --for, then optionally one call of an
// exported function.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/clock.hpp"
#include "kivo_compiler/sim/console.hpp"
#include "kivo_compiler/sim/devices.hpp"
#include "kivo_compiler/sim/events.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/sim/radio.hpp"
#include "kivo_compiler/sim/scenario.hpp"
#include "kivo_compiler/sim/scheduler.hpp"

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
  bool time_runs = false;                // the interpreter keeps its run_timing()
};

class Simulation {
 public:
  Simulation(ImageTables tables, Scenario scenario, const RunOptions& options);
  // A run of the program `code` holds, which other runs may share (its
  // counting is the one it was made with, whatever options.count_lines says).
  Simulation(std::shared_ptr<SharedCode> code, Scenario scenario, const RunOptions& options);

  // HOOK_STARTUP, then everything due up to --for. Faults come out as RunFault.
  void run();
  // run() in steps, for a driver that interleaves several nodes on one
  // clock: HOOK_STARTUP at `ms` (that ms's inputs set before it, the rest
  // after it), then each time next_due gives, run_at.
  void start(std::uint64_t ms = 0);
  std::optional<std::uint64_t> next_due(std::uint64_t end) const;
  void run_at(std::uint64_t ms);
  // The clock, for work a driver brings in between (a packet arriving).
  void set_time(std::uint64_t ms) { clock_.set(ms); }
  void run_hook(int id, std::vector<Value> args);
  void set_radio(Radio* radio) { devices_.set_radio(radio); }
  // The exported function `name` with the arguments, at the current time.
  Value call(const std::string& name, std::vector<Value> args);
  // The same for `function`, the one program().exported(name) gave, with
  // copies of the arguments: for a driver that calls it often.
  Value call_exported(const Value& function, const std::string& name, std::span<const Value> args);

  // Driving a started node step by step from a host program (a test): runs
  // everything due after the current time up to `end`, which the clock then
  // shows. The inputs below happen at the current time and are logged as
  // the scenario's are.
  bool started() const { return scheduler_ != nullptr; }
  std::uint64_t now() const { return clock_.now(); }
  void run_until(std::uint64_t end);
  void input_pin(int pin, bool level);
  void input_adc(int channel, int reading);
  void input_gpin(int pin, bool level);
  void input_stdin(const std::string& text);
  // An incoming call from `source` (a 3-byte address; empty: the default caller).
  Value input_rpc(const std::string& name, std::vector<Value> args, const std::string& source = {});
  bool pin(int pin) const { return devices_.pin(pin); }
  std::map<int, Value>& nv() { return devices_.nv(); }

  Program& program() { return program_; }
  Console& console() { return console_; }
  EventLog& events() { return events_; }
  const Interpreter& interpreter() const { return interp_; }

 private:
  void happen(const Happening& h);
  Value rpc_input(const Scenario::Rpc& rpc);
  // A hook run with the arguments in place (moved from), without a vector per run.
  void hook_run(int id, Value* args, std::size_t n);
  Value run_function(const Value& f, std::vector<Value> args, const std::string& context);
  Value exported(const std::string& name);

  RunOptions options_;
  Scenario scenario_;
  std::shared_ptr<SharedCode> code_;
  Program& program_;  // code_'s
  Clock clock_;
  Console console_;
  EventLog events_;
  NodeDevices devices_;
  Builtins builtins_;
  Interpreter interp_;
  std::unique_ptr<Scheduler> scheduler_;
  std::vector<Happening> due_;  // run_at's, kept for its room
  std::vector<Value> args_;     // call_exported's, kept for its room
};

}  // namespace kivo::sim
