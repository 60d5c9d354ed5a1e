// The instruction loop: runs one hook or call to its end on a stack of
// frames, with the limits docs/node-vm.md gives. A fault comes out as a
// RunFault naming the function, node offset and instruction.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/console.hpp"
#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

inline constexpr int MAX_STACK = 64;   // values per frame
inline constexpr int MAX_FRAMES = 16;  // call depth
inline constexpr int MAX_BLOCKS = 16;  // open loops per frame

class RunFault : public std::runtime_error {
 public:
  RunFault(std::string function, unsigned offset, std::string instruction, std::string reason);
  const std::string function, instruction, reason;
  const unsigned offset;
};

// The listing's name of an opcode byte; "opcode N" for a byte without one.
std::string instruction_name(std::uint8_t opcode);

class Interpreter {
 public:
  Interpreter(Program& program, Builtins& builtins, Console& console);
  ~Interpreter();

  void set_max_steps(std::uint64_t n) { max_steps_ = n; }
  // Every executed instruction is logged here (function, offset, instruction, stack top).
  void set_trace(std::FILE* trace) { trace_ = trace; }
  // Instructions executed so far, over every run.
  std::uint64_t executed() const { return executed_; }

  // Runs `callee` (a function or built-in) with the arguments to its end.
  Value call(const Value& callee, std::vector<Value> args);
  // The number of local slots of a function reference (hooks get only as
  // many arguments as fit).
  std::size_t slots(const Value& function);

 private:
  struct Block {
    std::uint32_t exit;
    std::uint32_t depth;
  };
  struct Frame {
    const Function* fn;
    Value* locals;
    Value* base;  // the value stack starts here, after the locals
    Value* sp;    // saved while the frame calls another
    std::uint32_t pc;
    int blocks;
    Block block[MAX_BLOCKS];
  };

  template <bool Trace>
  Value run(int entry);
  void enter(const Function& fn, Value* locals, Value* args, std::size_t n);
  void unwind();
  Value& global(std::uint32_t i);
  void trace_line(const Frame& f, std::uint32_t pc, const Value* sp);

  Program& program_;
  Builtins& builtins_;
  Console& console_;
  std::unique_ptr<Value[]> slots_;
  std::vector<Value> globals_;
  std::vector<bool> global_loaded_;
  Frame frames_[MAX_FRAMES];
  int depth_ = 0;
  std::uint64_t max_steps_ = 1000000;
  std::uint64_t executed_ = 0;
  std::FILE* trace_ = nullptr;
};

}  // namespace kivo::sim
