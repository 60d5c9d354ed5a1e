// A program laid out by hand (data blob, constants, globals, function
// segment) and the interpreter over it, for tests of the instruction loop.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/console.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/isa/type_codes.hpp"
#include "support/node_code.hpp"

namespace kivo::test {

using sim::Value;

// Records every device call and answers None.
class RecordingDevices : public sim::Devices {
 public:
  Value call(int, const sim::BuiltinInfo& info, std::span<const Value> args) override {
    calls.push_back(std::string(info.name) + "/" + std::to_string(args.size()));
    return Value();
  }
  std::vector<std::string> calls;
};

class Machine {
 public:
  // Constants; each returns its index.
  int none() { return add(triple(TC_NONE, 0)); }
  int integer(int v) { return add(triple(TC_INT, v)); }
  int boolean(bool b) { return add(triple(TC_BOOL, b ? 1 : 0)); }
  int builtin(int number) { return add(triple(TC_CFUNC, number)); }
  int str(const std::string& s) {
    const int at = static_cast<int>(blob_.size());
    blob_.push_back(static_cast<std::uint8_t>(s.size()));
    blob_.insert(blob_.end(), s.begin(), s.end());
    return add(triple(TC_STRING | TCM_BLOBOFS, at));
  }
  int byte_list(const std::vector<int>& items) {
    const int at = static_cast<int>(blob_.size());
    blob_.push_back(static_cast<std::uint8_t>(items.size()));
    for (int b : items) blob_.push_back(static_cast<std::uint8_t>(b));
    return add(triple(TC_BYTE_LIST | TCM_BLOBOFS, at));
  }
  // A tuple of earlier constants.
  int tuple(const std::vector<int>& constants) {
    const int at = static_cast<int>(blob_.size());
    blob_.push_back(static_cast<std::uint8_t>(constants.size()));
    for (int c : constants)
      blob_.insert(blob_.end(), {constants_[c].type, static_cast<std::uint8_t>(constants_[c].value & 0xFF),
                                 static_cast<std::uint8_t>(constants_[c].value >> 8)});
    return add(triple(TC_TUPLE | TCM_BLOBOFS, at));
  }
  // A function: the fast-space byte, then the code.
  int function(int fast_space, std::initializer_list<Op> ops) {
    return function_bytes(node_function(fast_space, ops));
  }
  int function_bytes(const std::vector<std::uint8_t>& bytes) {
    const int at = static_cast<int>(segment_.size());
    segment_.insert(segment_.end(), bytes.begin(), bytes.end());
    starts_.push_back(at);
    return add(triple(TC_FUNC, at));
  }
  int global(const sim::Triple& t) {
    globals_.push_back(t);
    return static_cast<int>(globals_.size()) - 1;
  }

  static sim::Triple triple(int type, int v) {
    return {static_cast<std::uint8_t>(type), static_cast<std::uint16_t>(v & 0xFFFF)};
  }

  // Lays the program out; constants and functions are fixed from here on.
  // `counting`: the decoded code counts runs and calls.
  void start(std::uint64_t max_steps = 100000, bool counting = false) {
    image_ = blob_;
    image_.insert(image_.end(), segment_.begin(), segment_.end());
    sim::ImageTables t;
    t.name = "t";
    t.image = image_;
    t.d_off = 0;
    t.c_off = blob_.size();
    t.hooks.assign(14, isa::format::EMPTY_HOOK);
    t.constants = constants_;
    t.names = names;
    t.globals = globals_;
    // Each function runs to the next one; named as the analyser names it.
    const std::span<const std::uint8_t> segment(image_.data() + blob_.size(), segment_.size());
    for (std::size_t k = 0; k < starts_.size(); ++k) {
      const std::size_t at = starts_[k];
      const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : segment.size();
      std::string name = "ANONYMOUS @ " + std::to_string(at);
      for (std::size_t c = 0; c < names.size() && c < constants_.size(); ++c)
        if (constants_[c] == triple(TC_FUNC, static_cast<int>(at))) name = names[c];
      t.functions.push_back({static_cast<std::uint16_t>(at), segment[at], segment.subspan(at + 1, end - at - 1), name});
    }
    code_ = std::make_unique<sim::SharedCode>(std::move(t), counting);
    program_ = &code_->program();
    builtins_ = std::make_unique<sim::Builtins>(*program_, devices, 1);
    max_steps_ = max_steps;
    interp_ = sharing();
  }
  // Another interpreter over the same decoded code, with its own globals and
  // stack, as a second node running the image has.
  std::unique_ptr<sim::Interpreter> sharing() {
    auto interp = std::make_unique<sim::Interpreter>(*code_, *builtins_, console);
    interp->set_max_steps(max_steps_);
    return interp;
  }

  Value call(int function_constant, std::vector<Value> args = {}) {
    if (!interp_) start();
    return interp_->call(program_->constant(function_constant), std::move(args));
  }
  // The value's print form, as PRINT_ITEM writes it.
  std::string form(const Value& v) { return sim::print_form(v, *program_); }
  sim::Program& program() { return *program_; }
  sim::Interpreter& interpreter() { return *interp_; }

  std::vector<std::string> names;
  RecordingDevices devices;
  sim::Console console{nullptr};

 private:
  int add(const sim::Triple& t) {
    constants_.push_back(t);
    return static_cast<int>(constants_.size()) - 1;
  }
  std::vector<std::uint8_t> blob_, segment_, image_;
  std::vector<std::size_t> starts_;
  std::vector<sim::Triple> constants_, globals_;
  std::unique_ptr<sim::SharedCode> code_;
  sim::Program* program_ = nullptr;
  std::uint64_t max_steps_ = 0;
  std::unique_ptr<sim::Builtins> builtins_;
  std::unique_ptr<sim::Interpreter> interp_;
};

}  // namespace kivo::test
