// The simulated node's hardware, radio and storage: every built-in that is
// not computed is recorded as an event and answered from the node's state
// (pins, ADC, NV parameters, clock) or with its catalogue default result.
#pragma once
#include <map>
#include <string>

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/clock.hpp"
#include "kivo_compiler/sim/events.hpp"
#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/sim/radio.hpp"
#include "kivo_compiler/sim/scenario.hpp"

namespace kivo::sim {

class NodeDevices : public Devices {
 public:
  // The caller rpcSourceAddr names when nobody says otherwise.
  static inline const std::string DEFAULT_RPC_SOURCE{"\x00\x00\x02", 3};

  NodeDevices(const Program& program, const Clock& clock, EventLog& events, const Scenario& scenario);

  Value call(int number, const BuiltinInfo& info, std::span<const Value> args) override;

  // Inputs that change over time, set by the scheduler.
  void set_pin(int pin, bool level) { pins_[pin] = level; }
  void set_adc(int channel, int reading) { adc_[channel] = reading; }
  bool pin(int pin) const {
    const auto it = pins_.find(pin);
    return it != pins_.end() && it->second;
  }
  // NV parameters as saveNvParam leaves them.
  std::map<int, Value>& nv() { return nv_; }
  // What rpcSourceAddr answers: the address the current call came from.
  void set_rpc_source(std::string address) { rpc_source_ = std::move(address); }
  // In a mesh run the radio built-ins go there.
  void set_radio(Radio* radio) { radio_ = radio; }

 private:
  Value answer(int number, const BuiltinInfo& info, std::span<const Value> args);

  const Program& program_;
  const Clock& clock_;
  EventLog& events_;
  std::map<int, bool> pins_;
  std::map<int, int> adc_;
  std::map<int, Value> nv_;
  Radio* radio_ = nullptr;
  std::string rpc_source_ = DEFAULT_RPC_SOURCE;
};

}  // namespace kivo::sim
