// Child processes of the native toolchain: started without a shell, awaited,
// their error stream captured.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace kivo::native {

struct ProcessResult {
  int status = 0;      // exit status, or 128 + signal number
  std::string errors;  // everything the child wrote to its error stream
};

// Starts argv[0] (searched along PATH when it holds no "/") with our
// standard output, the extra environment entries added to ours, and waits
// for it. Throws KivoscriptException when the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extra_env = {});

}  // namespace kivo::native
