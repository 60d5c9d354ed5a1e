/*
 * Keeps a run's output files from landing on its input files, and writes output files whole.
 * run_inputs lists what a run reads. refuse_output_over_input compares an output's device and
 * inode with each of those inputs before anything is opened. write_whole_file writes the text in
 * one go and removes the file when the write or the close fails.
 */
#include "kivo_compiler/sim/output_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace kivo::sim {

std::vector<RunFile> run_inputs(const std::string& image, const std::string& scenario) {
  // The map file's path is the image path plus ".map". The scenario is listed only when a path is
  // given.
  std::vector<RunFile> inputs{{"the image", image}, {"the image's map file", image + ".map"}};
  if (!scenario.empty()) inputs.push_back({"the scenario file", scenario});
  return inputs;
}

void refuse_output_over_input(const RunFile& output, const std::vector<RunFile>& inputs) {
  struct stat out {};
  // Only a regular file loses data when written over; a terminal or a device
  // may well be read and written.
  if (::stat(output.path.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const auto& in : inputs) {
    struct stat st {};
    if (::stat(in.path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
      throw OutputClash(output.role + " " + output.path + " is " + in.role + " " + in.path +
                        "; nothing was written");
  }
}

int write_whole_file(const std::string& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return errno ? errno : EIO;
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  int error = written ? 0 : (errno ? errno : EIO);
  // errno is cleared again so that a close failure is told apart from a write failure; a close
  // error is reported only when the write itself succeeded.
  errno = 0;
  if (std::fclose(out) != 0 && !error) error = errno ? errno : EIO;
  if (error) std::remove(path.c_str());  // no half-written file
  return error;
}

}  // namespace kivo::sim
