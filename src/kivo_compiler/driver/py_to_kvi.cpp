#include "kivo_compiler/driver/py_to_kvi.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/driver/image_steps.hpp"
#include "kivo_compiler/driver/output_file.hpp"
#include "kivo_compiler/driver/streams.hpp"

namespace kivo {

void py_to_kvi(const std::string& source, const std::string& dest, bool debug, bool create_map,
               const std::optional<CParameters>& c_params, const std::optional<std::string>& platform,
               std::optional<long long> find, const std::vector<std::string>& replace,
               const std::vector<std::string>& config, bool werror) {
  const long warnings_before = log::warning_count();
  std::unique_ptr<driver::ImageBuild> build;
  envelope::Bytes image;
  try {
    build = driver::load_script(source, platform, config, debug, c_params);
    image = build->compute_kvi(replace);
  } catch (KivoscriptException& e) {
    // A fault of the script as a whole names at least its file.
    std::error_code ec;
    if (std::filesystem::is_regular_file(source, ec))
      e.at(std::filesystem::weakly_canonical(std::filesystem::absolute(source), ec).string(), 0);
    throw;
  }
  // --werror or KVI_WERROR=1: any warning of this compile fails it before anything is written.
  const char* werror_env = std::getenv("KVI_WERROR");
  if (werror || (werror_env && std::string(werror_env) == "1")) {
    const long n = log::warning_count() - warnings_before;
    if (n > 0)
      throw UserError(std::to_string(n) + (n == 1 ? " warning" : " warnings") + " treated as an error (" +
                      (werror ? "--werror" : "KVI_WERROR=1") + "); nothing was written");
  }
  // What the script printed must have arrived before anything is written.
  driver::flush_interpreter_streams();
  if (driver::interpreter_stdout_lost()) throw driver::StandardOutputLost();
  // Image and map are both written aside before either is put in place, so a
  // failure of one leaves neither new file and older ones as they were.
  std::optional<driver::PendingFile> image_file, map_file;
  if (!find)
    image_file.emplace(dest, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  if (create_map) map_file.emplace(dest + ".map", build->dump_map());
  if (find) {
    std::string listing = build->find(*find) + "\n";
    driver::flush_interpreter_streams();
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    std::fflush(stdout);
  }
  // The map goes first; should the image then fail, the older map returns.
  std::vector<driver::PendingFile*> files;
  if (map_file) files.push_back(&*map_file);
  if (image_file) files.push_back(&*image_file);
  driver::commit_together(files);
}

}  // namespace kivo
