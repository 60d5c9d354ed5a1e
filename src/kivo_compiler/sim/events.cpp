#include "kivo_compiler/sim/events.hpp"

namespace kivo::sim {

void EventLog::record(std::uint64_t ms, std::string_view call, nlohmann::json args, nlohmann::json result,
                      std::optional<std::uint32_t> native_address) {
  if (!out_) return;
  nlohmann::ordered_json line;
  line["ms"] = ms;
  line["call"] = call;
  if (native_address) {
    line["native"] = true;
    line["address"] = *native_address;
  }
  line["args"] = std::move(args);
  line["result"] = std::move(result);
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
}

}  // namespace kivo::sim
