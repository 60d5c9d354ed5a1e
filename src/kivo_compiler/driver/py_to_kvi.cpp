#include "kivo_compiler/driver/py_to_kvi.hpp"

#include <cstdio>

#include "kivo_compiler/driver/image_steps.hpp"
#include "kivo_compiler/driver/output_file.hpp"
#include "kivo_compiler/driver/streams.hpp"

namespace kivo {

void py_to_kvi(const std::string& source, const std::string& dest, bool debug, bool create_map,
               const std::optional<CParameters>& c_params, const std::optional<std::string>& platform,
               std::optional<long long> find, const std::vector<std::string>& replace,
               const std::vector<std::string>& config) {
  auto build = driver::load_script(source, platform, config, debug, c_params);
  const envelope::Bytes image = build->compute_kvi(replace);
  // What the script printed must have arrived before anything is written.
  driver::flush_interpreter_streams();
  if (driver::interpreter_stdout_lost()) throw driver::StandardOutputLost();
  if (!find) {
    driver::write_file_replacing(
        dest, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  } else {
    std::string listing = build->find(*find) + "\n";
    driver::flush_interpreter_streams();
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    std::fflush(stdout);
  }
  // The map comes after the image, so a failing map leaves the image in place.
  if (create_map) driver::write_file_replacing(dest + ".map", build->dump_map());
}

}  // namespace kivo
