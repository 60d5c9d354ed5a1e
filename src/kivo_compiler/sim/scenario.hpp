// The scenario file: the node's inputs over virtual time. Keys:
//   "pins": {"PIN": [[ms, level], ...]}   pin levels from a time on
//   "adc":  {"CH": [[ms, reading], ...]}  ADC readings from a time on
//   "nv":   {"ID": value}                 NV parameters at start
//   "rpc":  [[ms, "name", [args]], ...]   incoming calls of exported functions
//   "gpin": [[ms, pin, level], ...]       pin edges for HOOK_GPIN
//   "stdin": [[ms, "text"], ...]          received text for HOOK_STDIN
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Scenario {
  template <class T>
  struct At {
    std::uint64_t ms;
    T value;
  };
  struct Rpc {
    std::string name;
    std::vector<Value> args;
  };
  struct Edge {
    int pin;
    bool level;
  };
  std::map<int, std::vector<At<bool>>> pins;
  std::map<int, std::vector<At<int>>> adc;
  std::map<int, Value> nv;
  std::vector<At<Rpc>> rpc;
  std::vector<At<Edge>> gpin;
  std::vector<At<std::string>> stdin_text;
};

// Bounds on what a scenario may hold, so a damaged or hostile file (a device
// that never ends, lists nested without end) gives a message, not a crash.
constexpr std::size_t MAX_SCENARIO_BYTES = std::size_t{8} << 20;
constexpr int MAX_SCENARIO_DEPTH = 64;

// Reads a scenario from JSON text; `file` names it in errors, which also
// name the key at fault.
Scenario parse_scenario(const std::string& text, const std::string& file);
Scenario read_scenario(const std::string& path);

}  // namespace kivo::sim
