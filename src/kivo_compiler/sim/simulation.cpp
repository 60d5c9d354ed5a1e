/*
 * Runs one node's image against a scenario on a virtual clock. The constructor builds the
 * interpreter over shared code, built-ins and node devices. start() sets the clock, logs the NV
 * values, applies the first ms's pin and ADC inputs, runs HOOK_STARTUP and then the rest of that
 * ms. run() or run_until() then asks the scheduler for each next due ms and passes everything due
 * there to happen(). happen() sets devices, logs the input and calls the matching hook or exported
 * function. The input_ methods let a caller feed single inputs between those steps.
 */
#include "kivo_compiler/sim/simulation.hpp"

#include <algorithm>
#include <set>

#include "kivo_compiler/core/printable.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/sim/json_values.hpp"
#include "kivo_compiler/sim/progress.hpp"
#include "kivo_compiler/sim/scheduler.hpp"
#include "kivo_compiler/isa/hooks.hpp"

namespace kivo::sim {

namespace {

std::string hook_text(int id) {
  for (const auto& h : HOOKS)
    if (h.id == id) return std::string(h.name);
  return "hook " + std::to_string(id);
}

int hook_named(std::string_view name) {
  for (const auto& h : HOOKS)
    if (h.name == name) return h.id;
  return -1;
}

}  // namespace

Simulation::Simulation(ImageTables tables, Scenario scenario, const RunOptions& options)
    : Simulation(std::make_shared<SharedCode>(std::move(tables), options.count_lines), std::move(scenario), options) {}

Simulation::Simulation(std::shared_ptr<SharedCode> code, Scenario scenario, const RunOptions& options)
    : options_(options),
      scenario_(std::move(scenario)),
      code_(std::move(code)),
      program_(code_->program()),
      console_(options.out),
      events_(options.events),
      devices_(program_, clock_, events_, scenario_),
      builtins_(program_, devices_, options.seed),
      interp_(*code_, builtins_, console_) {
  interp_.set_max_steps(options.max_steps);
  interp_.set_trace(options.trace);
  interp_.set_places(options.places);
  interp_.set_timing(options.time_runs);
  // Every rpc name in the scenario is looked up now, so a name the image does not export stops the
  // run before it starts rather than at its time.
  for (std::size_t k = 0; k < scenario_.rpc.size(); ++k) exported(scenario_.rpc[k].value.name);
}

Value Simulation::exported(const std::string& name) {
  std::optional<Value> f;
  try {
    f = program_.exported(name);
  } catch (const Fault& e) {  // a malformed constant
    throw RunFault(name, 0, "call", e.what());
  }
  if (f) return *f;
  std::string known;
  // The error lists every exported name, comma-separated, or says "nothing" when the image exports
  // none.
  for (const auto& n : program_.tables().names) known += (known.empty() ? "" : ", ") + printable_name(n);
  throw SimulationError("the image exports no function " + printable_name(name) + " (it exports: " +
                        (known.empty() ? "nothing" : known) + ")");
}

Value Simulation::run_function(const Value& f, std::vector<Value> args, const std::string& context) {
  try {
    return interp_.call(f, std::move(args));
  } catch (const Fault& e) {  // before any instruction ran
    throw RunFault(context, 0, "call", e.what());
  }
}

void Simulation::run_hook(int id, std::vector<Value> args) { hook_run(id, args.data(), args.size()); }

void Simulation::hook_run(int id, Value* args, std::size_t n) {
  // The hook's name is made only for a fault: a run is often short.
  try {
    const std::optional<Value> f = program_.hook(id);
    // When the image has no handler for this hook, the event runs nothing.
    if (!f) return;
    // A handler gets only as many of the hook's arguments as it has slots.
    if (f->is(Kind::Func)) n = std::min(n, interp_.slots(*f));
    interp_.call_in_place(*f, std::span<Value>(args, n));
  } catch (const Fault& e) {  // before any instruction ran
    throw RunFault(hook_text(id), 0, "call", e.what());
  }
}

namespace {

// Only pin and ADC happenings count as inputs applied before HOOK_STARTUP; gpin, rpc and stdin run
// code.
bool is_input(const Happening& h) { return h.what == Happening::What::Pin || h.what == Happening::What::Adc; }

}  // namespace

Value Simulation::rpc_input(const Scenario::Rpc& rpc) {
  nlohmann::ordered_json fields;
  // The JSON form of the name and the args is built only when the event log is on.
  if (events_.enabled()) {
    fields["name"] = rpc.name;
    auto args = nlohmann::json::array();
    for (const auto& a : rpc.args) args.push_back(value_to_json(a, program_));
    fields["args"] = std::move(args);
  }
  Value result;
  try {
    result = call(rpc.name, rpc.args);
  } catch (const RunFault& f) {
    fields["fault"] = f.what();
    events_.input(clock_.now(), input_kind::RPC, fields);
    // The rpc is logged with its fault before the fault is passed on up.
    throw;
  }
  if (events_.enabled()) fields["result"] = value_to_json(result, program_);
  events_.input(clock_.now(), input_kind::RPC, fields);
  return result;
}

// Each input is logged as it arrives, before any hook it starts; an rpc
// after its call, whose result (or fault) it carries.
void Simulation::happen(const Happening& h) {
  using W = Happening::What;
  auto logged = [&](std::string_view kind, const nlohmann::ordered_json& fields) {
    events_.input(clock_.now(), kind, fields);
  };
  // For pins and gpin edges, any non-zero value is a high level.
  const bool level = h.value != 0;
  switch (h.what) {
    case W::Pin:
      devices_.set_pin(h.number, level);
      logged(input_kind::PIN, {{"pin", h.number}, {"level", level}});
      break;
    case W::Adc:
      devices_.set_adc(h.number, h.value);
      logged(input_kind::ADC, {{"channel", h.number}, {"reading", h.value}});
      break;
    case W::Rpc: rpc_input(*h.rpc); break;
    case W::Gpin:
      // The edge is the pin's level from now on, as readPin sees it.
      devices_.set_pin(h.number, level);
      logged(input_kind::GPIN, {{"pin", h.number}, {"level", level}});
      run_hook(hook_named("HOOK_GPIN"), {Value::integer(h.number), Value::boolean(level)});
      break;
    case W::Stdin:
      if (events_.enabled()) logged(input_kind::STDIN, {{"text", value_to_json(Value::str(*h.text), program_)}});
      run_hook(hook_named("HOOK_STDIN"), {Value::str(*h.text)});
      break;
    case W::Timer: {
      // A timer hook gets clock_.now16() as its one argument, passed in place.
      Value now = Value::integer(clock_.now16());
      hook_run(h.number, &now, 1);
      break;
    }
  }
}

void Simulation::start(std::uint64_t ms) {
  std::set<int> timers;
  // A timer hook counts as registered when the hooks table is long enough to hold its id and its
  // slot is not EMPTY_HOOK.
  for (const auto& t : timer_hooks())
    if (program_.tables().hooks.size() > static_cast<std::size_t>(t.hook) &&
        program_.tables().hooks[t.hook] != isa::format::EMPTY_HOOK)
      timers.insert(t.hook);
  scheduler_ = std::make_unique<Scheduler>(scenario_, timers);

  // The inputs of the first ms are set before HOOK_STARTUP, the rest follows
  // it; NV values are logged as there from the start.
  clock_.set(ms);
  if (events_.enabled())
    for (const auto& [id, value] : scenario_.nv)
      events_.input(clock_.now(), input_kind::NV, {{"id", id}, {"value", value_to_json(value, program_)}});
  // The first ms's happenings are fetched once and split: pin and ADC inputs run before
  // HOOK_STARTUP, everything else after, so an rpc at ms 0 runs after startup.
  const auto first = scheduler_->at(ms);
  for (const auto& h : first)
    if (is_input(h)) happen(h);
  run_hook(hook_named("HOOK_STARTUP"), {});
  for (const auto& h : first)
    if (!is_input(h)) happen(h);
}

std::optional<std::uint64_t> Simulation::next_due(std::uint64_t end) const {
  return scheduler_->next(clock_.now(), end);
}

void Simulation::run_at(std::uint64_t ms) {
  clock_.set(ms);
  // Taken while it runs, should a run bring another run_at.
  std::vector<Happening> due;
  // due_ keeps its storage between ms. A run_at reached from inside a hook finds due_ empty and
  // uses its own vector, and the outer call's vector is put back whether or not a throw occurs.
  due.swap(due_);
  scheduler_->at(ms, due);
  try {
    for (const auto& h : due) happen(h);
  } catch (...) {
    due_.swap(due);
    throw;
  }
  due_.swap(due);
}

void Simulation::run() {
  start(0);
  Progress progress(options_.progress, options_.for_ms);  // erased also when a fault ends the run
  // next_due returns nothing once the next happening lies past for_ms, which ends the loop.
  for (auto t = next_due(options_.for_ms); t; t = next_due(options_.for_ms)) {
    progress.at(*t);
    run_at(*t);
  }
  // The clock ends at for_ms even when the last happening was earlier.
  clock_.set(options_.for_ms);
}

Value Simulation::call(const std::string& name, std::vector<Value> args) {
  return run_function(exported(name), std::move(args), name);
}

void Simulation::run_until(std::uint64_t end) {
  for (auto t = next_due(end); t; t = next_due(end)) run_at(*t);
  clock_.set(end);
}

void Simulation::input_pin(int pin, bool level) { happen({Happening::What::Pin, pin, level ? 1 : 0}); }

void Simulation::input_adc(int channel, int reading) { happen({Happening::What::Adc, channel, reading}); }

void Simulation::input_gpin(int pin, bool level) { happen({Happening::What::Gpin, pin, level ? 1 : 0}); }

void Simulation::input_stdin(const std::string& text) {
  Happening h{Happening::What::Stdin};
  h.text = &text;
  happen(h);
}

Value Simulation::input_rpc(const std::string& name, std::vector<Value> args, const std::string& source) {
  const Scenario::Rpc rpc{name, std::move(args)};
  // An empty source means the default, and Restore puts the default back when the call returns or
  // throws.
  devices_.set_rpc_source(source.empty() ? NodeDevices::DEFAULT_RPC_SOURCE : source);
  struct Restore {
    NodeDevices& d;
    ~Restore() { d.set_rpc_source(NodeDevices::DEFAULT_RPC_SOURCE); }
  } restore{devices_};
  return rpc_input(rpc);
}

Value Simulation::call_exported(const Value& function, const std::string& name, std::span<const Value> args) {
  std::vector<Value> in_place;
  // args_ lends its storage for the call and gets it back afterwards, so repeated calls reuse it;
  // after a throw, args_ is left empty.
  in_place.swap(args_);
  in_place.assign(args.begin(), args.end());
  Value result;
  try {
    result = interp_.call_in_place(function, in_place);
  } catch (const Fault& e) {  // before any instruction ran
    throw RunFault(name, 0, "call", e.what());
  }
  in_place.clear();
  args_.swap(in_place);
  return result;
}

}  // namespace kivo::sim
