/*
 * Writes the event log as JSON lines to the output stream. `record` writes one line per built-in
 * call, with keys in a fixed order, and the node name in a mesh run. `input` passes each scenario
 * input to the sink first, then writes it. `finish` flushes the stream and reports the first write
 * error.
 */
#include "kivo_compiler/sim/events.hpp"

namespace kivo::sim {

void EventLog::record(std::uint64_t ms, std::string_view call, nlohmann::json args, nlohmann::json result,
                      std::optional<std::uint32_t> native_address) {
  // This path writes only to the file; the sink is not told here, so with no file open the call
  // leaves no trace.
  if (!out_.file()) return;
  nlohmann::ordered_json line;
  line["ms"] = ms;
  if (!node_.empty()) line["node"] = node_;
  line["call"] = call;
  if (native_address) {
    line["native"] = true;
    line["address"] = *native_address;
  }
  line["args"] = std::move(args);
  line["result"] = std::move(result);
  const std::string text = line.dump() + "\n";
  out_.write(text);
}

void EventLog::input(std::uint64_t ms, std::string_view kind, const nlohmann::ordered_json& fields) {
  // The sink sees the input even when no file is open, because it is notified before the file
  // check.
  if (sink_) sink_->input(ms, kind, fields);
  if (!out_.file()) return;
  nlohmann::ordered_json line;
  line["ms"] = ms;
  line["input"] = kind;
  for (const auto& [key, value] : fields.items()) line[key] = value;
  out_.write(line.dump() + "\n");
}

int EventLog::finish() {
  // With no file there is nothing to flush and no error to report.
  if (!out_.file()) return 0;
  out_.flush();
  return out_.error();
}

}  // namespace kivo::sim
