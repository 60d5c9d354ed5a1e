// The scenario file: the node's inputs over virtual time (docs/scenario.md
// and docs/scenario.schema.json give its full shape). Keys:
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
#include <string_view>
#include <vector>

#include "kivo_compiler/sim/json_document.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kinds of input, as the event log and the warnings name them.
namespace input_kind {
constexpr std::string_view PIN = "pin";
constexpr std::string_view ADC = "adc";
constexpr std::string_view NV = "nv";
constexpr std::string_view RPC = "rpc";
constexpr std::string_view GPIN = "gpin";
constexpr std::string_view STDIN = "stdin";
}  // namespace input_kind

struct Scenario {
  template <class T>
  struct At {
    std::uint64_t ms;
    T value;
    std::size_t index = 0;  // its place in its list in the file, which is kept sorted by time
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
constexpr int MAX_SCENARIO_DEPTH = MAX_JSON_DEPTH;

// Reads a scenario from JSON text; `file` names it in errors, which also
// name the key at fault.
Scenario parse_scenario(const std::string& text, const std::string& file);
Scenario read_scenario(const std::string& path);

// An input timed after the run's last ms, which the run never applies.
struct LateInput {
  std::string_view kind;  // an input_kind
  std::uint64_t ms;
  std::string place;  // where in the file, as errors name it: "gpin"[3], "pins"."5"[0]
};
// The inputs after `end_ms`, by key and then in file order.
std::vector<LateInput> inputs_after(const Scenario& scenario, std::uint64_t end_ms);

}  // namespace kivo::sim
