// Helpers shared by the unit tests: running the programs, temporary folders.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kivo::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program (no shell) with the given arguments, optional working
// directory and extra environment entries; captures stdout and stderr.
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
              const std::map<std::string, std::string>& env = {});

// As run, with standard output going to a file (such as /dev/full) instead.
RunResult run_to_file(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file,
                      const std::filesystem::path& cwd = {});

// Runs the built kvi_generator with the given arguments.
RunResult run_generator(std::vector<std::string> args, const std::filesystem::path& cwd = {},
                        const std::map<std::string, std::string>& env = {});

// Path of one of the built programs (build/bin/<name>).
std::filesystem::path program(const std::string& name);
// The source tree and the build tree.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

std::string read_file(const std::filesystem::path& p);

// The id of a process that has ended (a child, already awaited): for names
// that must look like a killed process's.
int gone_pid();
void write_file(const std::filesystem::path& p, const std::string& text);

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kivo::test
