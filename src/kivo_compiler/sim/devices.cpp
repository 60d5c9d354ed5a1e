#include "kivo_compiler/sim/devices.hpp"

#include "kivo_compiler/sim/json_values.hpp"
#include "kivo_compiler/sim/operations.hpp"

namespace kivo::sim {

namespace {

// The argument as a pin, channel or parameter number; -1 when it is none.
int id(std::span<const Value> args) { return !args.empty() && args[0].is_number() ? args[0].num() : -1; }

}  // namespace

NodeDevices::NodeDevices(const Program& program, const Clock& clock, EventLog& events, const Scenario& scenario)
    : program_(program), clock_(clock), events_(events), nv_(scenario.nv) {}

Value NodeDevices::answer(const BuiltinInfo& info, std::span<const Value> args) {
  const std::string_view n = info.name;
  if (radio_)
    if (auto v = radio_->answer(n, args)) return std::move(*v);
  if (n == "getMs") return Value::integer(clock_.now16());
  if (n == "readPin") {
    const auto it = pins_.find(id(args));
    return Value::boolean(it != pins_.end() && it->second);
  }
  if (n == "writePin") {
    if (args.size() >= 2 && id(args) >= 0) pins_[id(args)] = truth(args[1]);
    return Value();
  }
  if (n == "readAdc") {
    const auto it = adc_.find(id(args));
    return Value::integer(it == adc_.end() ? 0 : it->second);
  }
  if (n == "loadNvParam") {
    const auto it = nv_.find(id(args));
    return it == nv_.end() ? Value() : it->second;
  }
  if (n == "saveNvParam") {
    if (args.size() >= 2 && id(args) >= 0) nv_[id(args)] = args[1];
    return Value();
  }
  if (n == "imageName") return Value::str(program_.image_name());
  if (n == "localAddr") return Value::str(std::string("\x00\x00\x01", 3));
  if (n == "rpcSourceAddr") return Value::str(rpc_source_);
  if (n == "rpc" || n == "mcastRpc" || n == "dmcastRpc") return Value::boolean(true);
  if (n == "i2cRead" || n == "spiXfer") return Value::str("");
  switch (info.default_result) {
    case BuiltinInfo::Default::Zero: return Value::integer(0);
    case BuiltinInfo::Default::EmptyText: return Value::str("");
    case BuiltinInfo::Default::False: return Value::boolean(false);
    default: break;
  }
  if (n == "peek" || n == "getInfo" || n == "call") return Value::integer(0);
  return Value();
}

Value NodeDevices::call(int, const BuiltinInfo& info, std::span<const Value> args) {
  Value result = answer(info, args);
  if (events_.enabled()) {
    std::optional<std::uint32_t> native;
    std::size_t first = 0;
    // Native code: call() with a str that starts at the linked code.
    if (info.name == "call" && !args.empty() && args[0].is(Kind::Str) && args[0].blob_offset() >= 0) {
      native = program_.flash_address(args[0].blob_offset() + 1);
      first = 1;
    }
    if (auto* sink = events_.sink()) sink->call(clock_.now(), info.name, args.subspan(first), result, native);
    if (!events_.writing()) return result;
    auto a = nlohmann::json::array();
    for (std::size_t k = first; k < args.size(); ++k) a.push_back(value_to_json(args[k], program_));
    events_.record(clock_.now(), info.name, std::move(a), value_to_json(result, program_), native);
  }
  return result;
}

}  // namespace kivo::sim
