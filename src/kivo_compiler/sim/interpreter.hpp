// The instruction loop: runs one hook or call to its end on a stack of
// frames, with the limits docs/node-vm.md gives. A fault comes out as a
// RunFault naming the function, node offset and instruction. A function's
// code is decoded once, on its first call, into one step per byte offset
// (operands read, jump targets resolved), which the loop runs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/console.hpp"
#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

inline constexpr int MAX_STACK = 64;   // values per frame
inline constexpr int MAX_FRAMES = 16;  // call depth
inline constexpr int MAX_BLOCKS = 16;  // open loops per frame

// One frame of the node's call stack as a fault left it.
struct FaultFrame {
  const Function* fn;
  std::uint32_t offset;       // of the instruction running (in an outer frame: inside its call)
  std::vector<Value> locals;  // by slot; unbound where never set
};

class RunFault : public std::runtime_error {
 public:
  RunFault(std::string function, unsigned offset, std::string instruction, std::string reason);
  const std::string function, instruction, reason;
  const unsigned offset;
  // The call stack at the fault, outermost first; empty when the fault came
  // before the first instruction (a call the function could not take).
  std::vector<FaultFrame> frames;
};

// Where a function's instruction comes from in the script ("FILE:LINE").
class SourcePlaces {
 public:
  virtual ~SourcePlaces() = default;
  virtual std::string place(const Function& fn, std::uint32_t offset) const = 0;
};

// The listing's name of an opcode byte; "opcode N" for a byte without one.
std::string instruction_name(std::uint8_t opcode);

// Sees every instruction before it runs (the function and the offset of its
// opcode byte); the frames are up to date then.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void step(const Function& fn, std::uint32_t offset) = 0;
};

class SharedCode;

// A cheap, steadily rising tick count (the processor's time-stamp counter
// where there is one), for timing runs against each other.
std::uint64_t time_stamp();

class Interpreter {
 public:
  struct Block {
    std::uint32_t exit;
    std::uint32_t depth;
  };
  struct Code;  // a function's decoded steps
  struct Frame {
    const Function* fn;
    const Code* code;
    Value* locals;
    Value* base;  // the value stack starts here, after the locals
    Value* sp;    // saved while the frame calls another
    std::uint32_t pc;  // saved while the frame calls another or an observer looks
    int blocks;
    Block block[MAX_BLOCKS];
  };

  // Runs the program `code` holds; everything it keeps of its own is the
  // node's state (globals, frames, slots).
  Interpreter(SharedCode& code, Builtins& builtins, Console& console);
  ~Interpreter();

  void set_max_steps(std::uint64_t n) { max_steps_ = n; }
  // Every executed instruction is logged here (function, offset, instruction, stack top).
  void set_trace(std::FILE* trace) { trace_ = trace; }
  void set_observer(StepObserver* observer) { observer_ = observer; }
  // Trace lines start with the instruction's FILE:LINE.
  void set_places(const SourcePlaces* places) { places_ = places; }
  struct Counts {
    const Function* fn;
    std::span<const std::uint64_t> hits;  // by node offset
    std::uint64_t calls;
  };
  // The counts of every function called so far, by every interpreter
  // sharing this one's code; none when not counting.
  std::vector<Counts> counts() const;
  // Instructions executed so far, over every run.
  std::uint64_t executed() const { return executed_; }
  // Times about one run in TIMING_EVERY, drawn at random (for benchmarks:
  // off, a run reads no clock): the runs timed, their time_stamp() ticks and
  // their instructions. A fixed stride would sample a node's runs, which
  // repeat in a cycle, at the same places of the cycle every time.
  struct RunTiming {
    std::uint64_t runs = 0, ticks = 0, executed = 0;
    RunTiming& operator+=(const RunTiming& t) {
      runs += t.runs;
      ticks += t.ticks;
      executed += t.executed;
      return *this;
    }
  };
  static constexpr unsigned TIMING_EVERY = 16;
  void set_timing(bool on) { timing_ = on; }
  const RunTiming& run_timing() const { return timing_taken_; }

  // Runs `callee` (a function or built-in) with the arguments to its end.
  Value call(const Value& callee, std::vector<Value> args);
  // The same with the arguments in place; they are moved from.
  Value call_in_place(const Value& callee, std::span<Value> args);
  // The number of local slots of a function reference (hooks get only as
  // many arguments as fit).
  std::size_t slots(const Value& function);
  // The frames of the run in progress, outermost first.
  std::span<const Frame> frames() const { return {frames_, static_cast<std::size_t>(depth_)}; }

 private:
  template <bool Observed, bool Counted>
  Value run(int entry);
  std::vector<FaultFrame> fault_frames(std::uint32_t at) const;
  const Code& code_of(const Function& fn);
  void enter(const Code& code, Value* locals, Value* args, std::size_t n);
  void unwind();
  // A global's value, its initial value read on first use; i is below the
  // program's global count (the decoder checks). A global not yet read is
  // unbound, so a bound one is found with one test.
  Value& global(std::uint32_t i) {
    Value& g = globals_[i];
    return g.is(Kind::Unbound) && !global_loaded_[i] ? load_global(i) : g;
  }
  Value& load_global(std::uint32_t i);
  void trace_line(const Frame& f, std::uint32_t pc, const Value* sp);

  SharedCode& shared_;
  Program& program_;
  Builtins& builtins_;
  Console& console_;
  std::unique_ptr<Value[]> slots_;  // MAX_FRAMES frames of the program's widest locals and a stack
  std::vector<Value> globals_;
  std::vector<std::uint8_t> global_loaded_;
  Frame frames_[MAX_FRAMES];
  int depth_ = 0;
  std::uint64_t max_steps_ = 1000000;
  std::uint64_t executed_ = 0;
  bool timing_ = false;
  std::uint64_t timing_draw_ = 0;  // a linear congruential sequence
  RunTiming timing_taken_;
  std::FILE* trace_ = nullptr;
  StepObserver* observer_ = nullptr;
  const SourcePlaces* places_ = nullptr;
  const bool counting_;  // the shared code's
  // The decoded code of the functions runs started in lately, by offset.
  struct Entry {
    std::uint16_t offset;
    const Code* code;
  };
  static constexpr std::size_t ENTRIES = 8;
  Entry entries_[ENTRIES] = {};
};

// A program with the code decoded from it (on each function's first call),
// for every interpreter that runs the program: the nodes of a mesh running
// one image share it, so only their own state is apart. Nothing in it
// belongs to one node; the coverage counts, where kept, add up over all of
// them.
class SharedCode {
 public:
  // `counting`: count the runs of every instruction and the calls of every function.
  SharedCode(ImageTables tables, bool counting);
  ~SharedCode();
  SharedCode(const SharedCode&) = delete;
  SharedCode& operator=(const SharedCode&) = delete;

  Program& program() { return program_; }
  bool counting() const { return counting_; }
  // The counts of every function called so far; none when not counting.
  std::vector<Interpreter::Counts> counts() const;

 private:
  friend class Interpreter;
  Program program_;
  const bool counting_;
  std::unordered_map<std::uint16_t, std::unique_ptr<Interpreter::Code>> codes_;  // by function offset
};

}  // namespace kivo::sim
