// The embedded interpreter buffers its own stdout and stderr; they are
// flushed before the compiler writes to the same streams or ends, so that a
// script's prints keep their place and are not lost.
#pragma once
#include <stdexcept>

namespace kivo::driver {

void flush_interpreter_streams();

// Whether a flush of the interpreter's stdout has failed in this process:
// what the script printed did not arrive.
bool interpreter_stdout_lost();

// Raised where lost standard output must stop a compile before it writes.
class StandardOutputLost : public std::runtime_error {
 public:
  StandardOutputLost() : std::runtime_error("cannot write standard output") {}
};

}  // namespace kivo::driver
