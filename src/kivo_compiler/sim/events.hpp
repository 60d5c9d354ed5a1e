// The event log: one JSON line per recorded built-in call,
// {"ms": 1000, "call": "writePin", "args": [5, true], "result": null},
// with "native": true and the code's "address" for native code; and one per
// input the scenario feeds in, {"ms": 300, "input": "gpin", "pin": 7, "level": true}.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo_compiler/sim/output_stream.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

// Sees what the log records as it happens, the calls with their node values
// (a host program that inspects a run in process).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void call(std::uint64_t ms, std::string_view name, std::span<const Value> args, const Value& result,
                    std::optional<std::uint32_t> native_address) = 0;
  virtual void input(std::uint64_t ms, std::string_view kind, const nlohmann::ordered_json& fields) = 0;
};

class EventLog {
 public:
  EventLog() = default;  // records nothing
  explicit EventLog(std::FILE* out) : out_(out) {}

  // Something listens: a file or a sink.
  bool enabled() const { return out_.file() != nullptr || sink_ != nullptr; }
  bool writing() const { return out_.file() != nullptr; }
  void set_sink(EventSink* sink) { sink_ = sink; }
  EventSink* sink() const { return sink_; }
  // In a mesh run every line names its node ("node": "00.00.02").
  void set_node(std::string node) { node_ = std::move(node); }
  void record(std::uint64_t ms, std::string_view call, nlohmann::json args, nlohmann::json result,
              std::optional<std::uint32_t> native_address = std::nullopt);
  // `fields` follow "ms" and "input" in the order they hold.
  void input(std::uint64_t ms, std::string_view kind, const nlohmann::ordered_json& fields);
  // Flushes the log; the errno of its first failed write, or 0.
  int finish();

 private:
  OutputStream out_;
  std::string node_;
  EventSink* sink_ = nullptr;
};

}  // namespace kivo::sim
