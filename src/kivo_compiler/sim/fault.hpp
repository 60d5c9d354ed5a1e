// A fault stops the node's script: the reason, in the words docs/node-vm.md
// uses; the interpreter adds the function, offset and instruction.
#pragma once
#include <stdexcept>
#include <string>

namespace kivo::sim {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& reason) : std::runtime_error(reason) {}
};

[[noreturn]] inline void fault(const std::string& reason) { throw Fault(reason); }

}  // namespace kivo::sim
