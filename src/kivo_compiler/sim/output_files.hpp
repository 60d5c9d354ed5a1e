// Files kvi_sim writes are never files it reads: an events file named like
// the image would truncate the image it is running.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::sim {

class OutputClash : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file with what it is to the run, as messages name it ("the image").
struct RunFile {
  std::string role;
  std::string path;
};

// The files a run reads: the image, its map file and, when given, the
// scenario. Every output is checked against these.
std::vector<RunFile> run_inputs(const std::string& image, const std::string& scenario);

// Throws OutputClash when `output` is one of `inputs` (the same device and
// inode, so links and other spellings of a path count). A file that does not
// exist yet is none of them. Call before anything is opened for writing.
void refuse_output_over_input(const RunFile& output, const std::vector<RunFile>& inputs);

// Writes `text` to `path` whole or not at all (a file that failed is
// removed); 0, or the errno of the failure.
int write_whole_file(const std::string& path, const std::string& text);

}  // namespace kivo::sim
