// Runs arbitrary bytes as a deciphered and decompressed image in the
// simulator. The length field and the CRC are set right first, so the
// fuzzer reaches the tables and the code instead of stopping at the checks.
// The decoder's KivoscriptException, a fault and a refused run are the only
// acceptable outcomes; anything else, a hang or a memory fault is a finding.
#include <cstddef>
#include <cstdint>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/envelope/crc.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/simulation.hpp"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > 65537) return 0;
  envelope::Bytes image(data, data + size);
  image[0] = static_cast<std::uint8_t>((size - 2) & 0xFF);
  image[1] = static_cast<std::uint8_t>((size - 2) >> 8);
  const std::uint16_t crc = envelope::calc_crc(envelope::ByteView(image).first(size - 2));
  image[size - 2] = static_cast<std::uint8_t>(crc & 0xFF);
  image[size - 1] = static_cast<std::uint8_t>(crc >> 8);

  sim::LoadedImage loaded;
  try {
    loaded = sim::load_image(std::move(image));
  } catch (const KivoscriptException&) {
    return 0;
  }
  // kvi_sim stops at the verifier's problems; the run goes on here so the
  // interpreter meets the code the verifier refuses as well.
  (void)sim::verify_loaded(loaded);
  sim::RunOptions options;
  options.for_ms = 12;
  options.max_steps = 500;
  options.out = nullptr;
  sim::Scenario scenario;
  scenario.gpin.push_back({3, {5, true}});
  scenario.stdin_text.push_back({7, "in"});
  // Whatever the decoder accepts must never get past these: a run either
  // completes, faults, or is refused.
  const std::vector<std::string> names = loaded.tables.names;
  try {
    sim::Simulation run(std::move(loaded.tables), std::move(scenario), options);
    try {
      run.run();
    } catch (const sim::RunFault&) {
    }
    // Every exported function, with argument lists of a few kinds.
    const std::vector<std::vector<sim::Value>> arg_lists = {
        {}, {sim::Value::integer(-1)}, {sim::Value::str("ab"), sim::Value::integer(2)},
        {sim::Value::tuple({sim::Value::boolean(true)}), sim::Value(), sim::Value::byte_list({1, 2})}};
    for (const auto& name : names)
      for (const auto& args : arg_lists) {
        try {
          run.call(name, args);
        } catch (const sim::RunFault&) {
        }
      }
  } catch (const sim::SimulationError&) {
  }
  return 0;
}
