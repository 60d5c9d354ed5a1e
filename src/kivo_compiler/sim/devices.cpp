/*
 * Answers a node's built-in calls against simulated devices. An attached radio is asked first.
 * Then come fixed answers from pins, ADC channels, non-volatile parameters (seeded from the
 * scenario), the clock and the RPC source. After that comes the built-in's default result from its
 * catalogue row, and then None. call wraps answer and reports each call to the event sink and,
 * when writing, the JSON log, at the clock's current time.
 */
#include "kivo_compiler/sim/devices.hpp"

#include "kivo_compiler/isa/builtin_table.hpp"
#include "kivo_compiler/sim/json_values.hpp"
#include "kivo_compiler/sim/operations.hpp"

namespace kivo::sim {

namespace {

// The argument as a pin, channel or parameter number; -1 when it is none.
int id(std::span<const Value> args) { return !args.empty() && args[0].is_number() ? args[0].num() : -1; }

}  // namespace

NodeDevices::NodeDevices(const Program& program, const Clock& clock, EventLog& events, const Scenario& scenario)
    : program_(program), clock_(clock), events_(events), nv_(scenario.nv) {}

Value NodeDevices::answer(int number, const BuiltinInfo& info, std::span<const Value> args) {
  // A built-in the radio answers never reaches the cases below.
  if (radio_)
    if (auto v = radio_->answer(number, args)) return std::move(*v);
  switch (number) {
    // The time is wrapped to 16 bits as Clock::now16 does, so it repeats every 65536 ms.
    case builtin_number_of("getMs"): return Value::integer(clock_.now16());
    case builtin_number_of("readPin"): {
      const auto it = pins_.find(id(args));
      // A pin never written reads False.
      return Value::boolean(it != pins_.end() && it->second);
    }
    case builtin_number_of("writePin"):
      // A call with fewer than two arguments, or without a numeric pin, changes nothing.
      if (args.size() >= 2 && id(args) >= 0) pins_[id(args)] = truth(args[1]);
      return Value();
    case builtin_number_of("readAdc"): {
      const auto it = adc_.find(id(args));
      // A channel with no set value reads 0.
      return Value::integer(it == adc_.end() ? 0 : it->second);
    }
    case builtin_number_of("loadNvParam"): {
      const auto it = nv_.find(id(args));
      // A parameter never saved reads None; a saved one gives back the stored value.
      return it == nv_.end() ? Value() : it->second;
    }
    case builtin_number_of("saveNvParam"):
      if (args.size() >= 2 && id(args) >= 0) nv_[id(args)] = args[1];
      return Value();
    case builtin_number_of("imageName"): return Value::str(program_.image_name());
    case builtin_number_of("localAddr"): return Value::str(std::string("\x00\x00\x01", 3));
    case builtin_number_of("rpcSourceAddr"): return Value::str(rpc_source_);
    case builtin_number_of("rpc"):
    case builtin_number_of("mcastRpc"):
    // These RPC calls always report success.
    case builtin_number_of("dmcastRpc"): return Value::boolean(true);
    case builtin_number_of("i2cRead"):
    case builtin_number_of("spiXfer"): return Value::str("");
    default: break;
  }
  // A built-in with no case above gets the default result named in its catalogue row.
  switch (info.default_result) {
    case BuiltinInfo::Default::Zero: return Value::integer(0);
    case BuiltinInfo::Default::EmptyText: return Value::str("");
    case BuiltinInfo::Default::False: return Value::boolean(false);
    default: break;
  }
  // If the row names no default, these give 0 and every other built-in gives None.
  switch (number) {
    case builtin_number_of("peek"):
    case builtin_number_of("getInfo"):
    case builtin_number_of("call"): return Value::integer(0);
    default: return Value();
  }
}

Value NodeDevices::call(int number, const BuiltinInfo& info, std::span<const Value> args) {
  Value result = answer(number, info, args);
  // When events are disabled, nothing is built and the answer alone is returned.
  if (events_.enabled()) {
    std::optional<std::uint32_t> native;
    std::size_t first = 0;
    // Native code: call() with a str that starts at the linked code.
    if (number == builtin_number_of("call") && !args.empty() && args[0].is(Kind::Str) && args[0].blob_offset() >= 0) {
      // The native address is taken from the blob offset plus 1, and that first argument is left
      // out of the logged arguments.
      native = program_.flash_address(args[0].blob_offset() + 1);
      first = 1;
    }
    if (auto* sink = events_.sink()) sink->call(clock_.now(), info.name, args.subspan(first), result, native);
    // A sink can take calls without a log being written; the JSON is built only for writing.
    if (!events_.writing()) return result;
    auto a = nlohmann::json::array();
    for (std::size_t k = first; k < args.size(); ++k) a.push_back(value_to_json(args[k], program_));
    events_.record(clock_.now(), info.name, std::move(a), value_to_json(result, program_), native);
  }
  return result;
}

}  // namespace kivo::sim
