#include "kivo_compiler/driver/py_to_kvi.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/driver/image_steps.hpp"
#include "kivo_compiler/driver/output_file.hpp"
#include "kivo_compiler/driver/output_targets.hpp"
#include "kivo_compiler/driver/process_memory.hpp"
#include "kivo_compiler/driver/streams.hpp"

namespace kivo {

namespace {
// The last compile's data, when the process exit is to free it: still
// reachable, so no leak.
driver::ImageBuild* finished_build = nullptr;
}  // namespace

void py_to_kvi(const std::string& source, const std::string& dest, bool debug, bool create_map,
               const std::optional<CParameters>& c_params, const std::optional<std::string>& platform,
               std::optional<long long> find, const std::vector<std::string>& replace,
               const std::vector<std::string>& config, bool werror, bool debug_info) {
  namespace fs = std::filesystem;
  const long warnings_before = log::warning_count();
  // Names are resolved now: the script may change the current directory.
  // The debug information goes only with an image.
  const bool with_debug_info = debug_info && !find;
  const std::vector<driver::OutputTarget> outputs =
      driver::output_targets(dest, !find, create_map, with_debug_info);
  driver::refuse_non_regular(outputs);
  // Without -g, an older debug information file of this image is removed
  // with the commit, so it never describes another image.
  std::vector<driver::OutputTarget> stale;
  if (!find && !debug_info) stale = driver::output_targets(dest, false, false, true);
  std::error_code ec;
  const fs::path source_path = fs::absolute(source, ec);
  std::unique_ptr<driver::ImageBuild> build;
  envelope::Bytes image;
  try {
    build = driver::load_script(source, platform, config, debug, c_params);
    image = build->compute_kvi(replace);
  } catch (KivoscriptException& e) {
    // A fault of the script as a whole names at least its file.
    if (fs::is_regular_file(source_path, ec)) e.at(fs::weakly_canonical(source_path, ec).string(), 0);
    throw;
  }
  const std::vector<driver::InputFile> inputs = build->input_files();
  driver::refuse_inputs(outputs, inputs);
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
  // Image, map and debug information are all written aside before any is
  // put in place, so a failure of one leaves no new file and older ones as
  // they were.
  std::optional<driver::PendingFile> image_file, map_file, debug_info_file;
  std::size_t next = 0;  // the targets are in this order
  if (!find) {
    const driver::OutputTarget& t = outputs.at(next++);
    image_file.emplace(t.path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                       t.shown);
  }
  if (create_map) {
    const driver::OutputTarget& t = outputs.at(next++);
    map_file.emplace(t.path, build->dump_map(), t.shown);
  }
  if (with_debug_info) {
    const driver::OutputTarget& t = outputs.at(next++);
    debug_info_file.emplace(t.path, build->dump_debug_info(), t.shown);
  }
  if (find) {
    std::string listing = build->find(*find) + "\n";
    driver::flush_interpreter_streams();
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    std::fflush(stdout);
  }
  // The image goes last; should it then fail, the older map and debug
  // information return.
  std::vector<driver::PendingFile*> files;
  if (debug_info_file) files.push_back(&*debug_info_file);
  if (map_file) files.push_back(&*map_file);
  if (image_file) files.push_back(&*image_file);
  std::vector<fs::path> removed;
  for (const auto& t : stale)
    if (!driver::is_input(t, inputs) && !driver::non_regular_kind(t.path)) removed.push_back(t.path);
  driver::commit_together(files, removed);
  if (driver::teardown_left_to_exit()) finished_build = build.release();
}

}  // namespace kivo
