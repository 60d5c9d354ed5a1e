/*
 * Checks one function's node code in three passes and reports the first fault as a Problem, or
 * else the deepest value stack it reaches. decode splits the bytes into Decoded entries and fills
 * index_of_, which maps each offset to its entry. check_operands then tests table indexes, local
 * slots, comparisons and jump targets against that map. walk follows every path from offset 0 with
 * a worklist, carrying a State of stack slots and open loop blocks; states meeting at one
 * instruction must agree on depth and blocks, and an iterator slot becomes a plain value where
 * paths disagree. Each pass stops at its first failure, which is kept in problem_.
 */
#include "kivo_compiler/isa/verifier.hpp"

#include <algorithm>
#include <deque>

#include "kivo_compiler/core/printable.hpp"
#include "kivo_compiler/isa/node_code.hpp"
#include "kivo_compiler/isa/opcode_table.hpp"

namespace kivo::isa {


namespace {

// One instruction as decode keeps it: its offset, its kind from the opcode table, its listing name
// and width, and the operand that decode_instruction read.
struct Decoded {
  unsigned offset;
  Kind kind;
  std::string_view name;
  unsigned width;
  unsigned operand;  // unsigned, as it stands in the code
};

// What a stack slot is known to hold: an iterator made by GET_ITER, or
// anything else. Paths that disagree make it "anything".
enum class Slot : std::uint8_t { Iterator, Value };

// An open loop as SETUP_LOOP left it. exit is the SETUP_LOOP's absolute operand, where BREAK_LOOP
// goes. depth is the stack size when SETUP_LOOP ran, which POP_BLOCK must find again and
// BREAK_LOOP cuts back to.
struct Block {
  unsigned setup;  // offset of the SETUP_LOOP
  unsigned exit;
  std::size_t depth;
  // Paths merging at one instruction must hold equal block lists, compared field by field.
  bool operator==(const Block&) const = default;
};

// What is known on arrival at an instruction: one Slot per stack value, bottom first, and the open
// loops, innermost last.
struct State {
  std::vector<Slot> stack;
  std::vector<Block> blocks;
  std::optional<unsigned> from;  // where this state first came from; none at entry
};

// Listing form of an instruction: the name alone for a one-byte instruction, else the name and the
// decimal operand, as in "JUMP_ABSOLUTE 40".
std::string instruction_text(const Decoded& d) {
  std::string text(d.name);
  if (d.width > 1) text += " " + std::to_string(d.operand);
  return text;
}

// The number and the word, with a plural s for every count but one: count(1, "slot") gives "1
// slot" and count(0, "slot") gives "0 slots".
std::string count(std::size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}
std::string values(std::size_t n) { return count(n, "value"); }

std::string origin(const std::optional<unsigned>& from) {
  return from ? "from offset " + std::to_string(*from) : "at entry";
}

class Verifier {
 public:
  // Keeps references only, so the function and the table sizes must outlive the verifier.
  Verifier(const FunctionCode& f, const TableSizes& t) : f_(f), tables_(t) {}

  Verdict run() {
    // The argument count is checked only when the caller supplies it.
    if (f_.arguments && *f_.arguments > f_.fast_space)
      return fail_function("its fast space of " + count(f_.fast_space, "slot") +
                           " does not hold its " + count(*f_.arguments, "argument"));
    // Empty code is refused here because walk starts at instruction 0, which must exist.
    if (f_.code.empty()) return fail_function("it has no code");
    // The order matters: walk relies on index_of_ from decode and on check_operands having proved
    // that every jump target is an instruction start. A failed pass has already set problem_, and
    // a failed verdict carries max_stack 0.
    if (!decode() || !check_operands() || !walk()) return {problem_, 0};
    return {std::nullopt, max_stack_};
  }

 private:
  // A fault of the whole function, with no offset and no instruction text.
  Verdict fail_function(std::string reason) {
    return {Problem{f_.name, std::nullopt, "", std::move(reason)}, 0};
  }

  // Records the fault and returns false, so callers can write return fail(...); the passes stop at
  // once, so the stored fault is the first one met.
  bool fail(unsigned offset, std::string instruction, std::string reason) {
    problem_ = Problem{f_.name, offset, std::move(instruction), std::move(reason)};
    return false;
  }
  bool fail(const Decoded& d, std::string reason) {
    return fail(d.offset, instruction_text(d), std::move(reason));
  }

  // Splits the code into consecutive instructions from offset 0, each starting where the previous
  // one's width ends. index_of_ gets the entry index at each opcode byte and stays -1 on operand
  // bytes.
  bool decode() {
    const auto& code = f_.code;
    index_of_.assign(code.size(), -1);
    for (unsigned off = 0; off < code.size();) {
      const auto ins = isa::decode_instruction(code, off);
      if (!ins.info->kind) return fail(off, "opcode " + std::to_string(code[off]), "unknown opcode");
      const unsigned width = ins.info->width;
      if (!ins.complete())
        return fail(off, std::string(ins.info->name),
                    "its operand is cut off by the end of the code (" + count(width - 1, "operand byte") +
                        " needed, " + std::to_string(ins.operand_bytes.size()) + " left)");
      index_of_[off] = static_cast<int>(code_.size());
      code_.push_back({off, *ins.info->kind, ins.info->name, width, ins.operand});
      off += width;
    }
    return true;
  }

  // Where a jump goes, before any range check: relative jumps (the node's
  // JUMP_IF_TRUE/FALSE too) count a signed distance from the byte after them.
  long target(const Decoded& d) const {
    switch (isa::kind_info(d.kind).family) {
      case Family::JumpAbsolute:
      case Family::SetupLoop:
        return d.operand;
      case Family::Relative:
      case Family::NodeOnly:
        // The displacement is read as a signed 16-bit number: at offset 10 with width 3 and
        // operand 65526 (0xFFF6), the step is -10 and the target is 3.
        return long(d.offset) + d.width + static_cast<std::int16_t>(d.operand);
      default:
        // Other kinds have no target; -1 lies outside every function.
        return -1;
    }
  }

  // The kinds whose operand names a jump target, the same ones target resolves.
  static bool jumps(Kind k) {
    const auto family = isa::kind_info(k).family;
    return family == Family::JumpAbsolute || family == Family::SetupLoop ||
           family == Family::Relative || family == Family::NodeOnly;
  }

  bool check_target(const Decoded& d) {
    const long t = target(d);
    const auto size = f_.code.size();
    if (t < 0 || static_cast<std::size_t>(t) >= size)
      return fail(d, "jump target " + std::to_string(t) + " is outside the function (its code is " +
                         std::to_string(size) + " bytes)");
    if (index_of_[t] < 0) {
      // The search back always stops, because offset 0 holds the first instruction.
      long start = t;
      while (index_of_[start] < 0) --start;
      return fail(d, "jump target " + std::to_string(t) + " is inside the instruction at offset " +
                         std::to_string(start) + ", not at an instruction start");
    }
    return true;
  }

  // Range checks that need no path information, run over every instruction in offset order.
  bool check_operands() {
    for (const auto& d : code_) {
      const auto family = isa::kind_info(d.kind).family;
      if (family == Family::Const && d.operand >= tables_.constants)
        return fail(d, "constant index " + std::to_string(d.operand) +
                           " is out of range (the image has " + count(tables_.constants, "constant") + ")");
      if ((family == Family::Global || family == Family::GlobalByte) && d.operand >= tables_.globals)
        return fail(d, "global index " + std::to_string(d.operand) +
                           " is out of range (the image has " + count(tables_.globals, "global") + ")");
      if ((d.kind == Kind::LoadFast || d.kind == Kind::StoreFast || d.kind == Kind::DeleteFast) &&
          d.operand >= f_.fast_space)
        return fail(d, "local slot " + std::to_string(d.operand) + " is outside the fast space of " +
                           count(f_.fast_space, "slot"));
      // Exception matching and above belong to exception handling, which
      // the node does not have.
      if (d.kind == Kind::CompareOp &&
          d.operand >= static_cast<unsigned>(isa::Compare::ExceptionMatch))
        return fail(d, "unknown comparison " + std::to_string(d.operand));
      // Targets are checked here so that walk never meets a -1 in index_of_ at a target.
      if (jumps(d.kind) && !check_target(d)) return false;
    }
    return true;
  }

  // Brings `s` to the instruction at `offset`; a second arrival must agree.
  bool arrive(unsigned offset, State s, unsigned from) {
    // offset is always an instruction start here: either a fall-through from next or a target that
    // check_operands accepted (a BREAK_LOOP exit is a checked SETUP_LOOP operand).
    const int i = index_of_[offset];
    // Only the first arrival's origin is kept, so that both paths can be named in a disagreement.
    s.from = from;
    auto& have = states_[i];
    if (!have) {
      have = std::move(s);
      queue_.push_back(i);
      return true;
    }
    const Decoded& d = code_[i];
    if (have->stack.size() != s.stack.size())
      return fail(d, "the stack depth differs between paths into it: " + values(have->stack.size()) +
                         " " + origin(have->from) + ", " + values(s.stack.size()) + " " +
                         origin(from));
    // Open loops must match exactly: setup offset, exit and depth alike.
    if (have->blocks != s.blocks)
      return fail(d, "the open loops differ between paths into it (" + origin(have->from) + " and " +
                         origin(from) + ")");
    // Slots only widen from Iterator to Value, so each slot changes at most once and the walk
    // ends. A widened state is stepped again so its successors see the weaker knowledge; an
    // incoming Iterator over a stored Value changes nothing.
    bool widened = false;
    for (std::size_t k = 0; k < s.stack.size(); ++k)
      if (have->stack[k] != s.stack[k] && have->stack[k] == Slot::Iterator) {
        have->stack[k] = Slot::Value;
        widened = true;
      }
    if (widened) queue_.push_back(i);
    return true;
  }

  // The fall-through edge. Running past the last byte is a fault, so a path can leave the function
  // only through RETURN_VALUE.
  bool next(const Decoded& d, State s) {
    const unsigned after = d.offset + d.width;
    if (after >= f_.code.size()) return fail(d, "execution runs past the end of the function");
    return arrive(after, std::move(s), d.offset);
  }

  // Applies one instruction to a copy of its stored state and hands the result to each successor.
  // Taking the state by value keeps a merge into this same instruction's state (a jump to itself)
  // from changing it mid-step. Pops and pushes come from the opcode table, except for the kinds
  // handled by name below.
  bool step(const Decoded& d, State s) {
    auto& stack = s.stack;
    const StackEffect effect = isa::stack_effect(d.kind, d.operand);
    if (stack.size() < effect.pops)
      return fail(d, "stack underflow: it needs " + values(effect.pops) + ", the stack holds " +
                         std::to_string(stack.size()));
    // top points at the first value popped; for the rotations and duplications it marks the values
    // they rearrange or copy.
    const auto top = stack.end() - effect.pops;
    switch (d.kind) {
      case Kind::ReturnValue: {
        // Every slot under the return value must be an iterator sitting exactly at an open block's
        // depth, the first slot above the stack its SETUP_LOOP saw. The path ends here with no
        // successor.
        std::size_t extra = 0;
        for (std::size_t p = 0; p + 1 < stack.size(); ++p) {
          const bool loop_iterator =
              stack[p] == Slot::Iterator &&
              std::any_of(s.blocks.begin(), s.blocks.end(), [&](const Block& b) { return b.depth == p; });
          if (!loop_iterator) ++extra;
        }
        if (extra)
          return fail(d, "the stack holds " + values(extra) +
                             " below the return value besides the iterators of open loops");
        return true;
      }
      case Kind::SetupLoop:
        // Records the depth before the loop pushes anything; the exit is taken as absolute, as
        // check_operands verified it.
        s.blocks.push_back({d.offset, d.operand, stack.size()});
        return next(d, std::move(s));
      case Kind::PopBlock: {
        if (s.blocks.empty()) return fail(d, "POP_BLOCK without an open SETUP_LOOP");
        const Block b = s.blocks.back();
        // Leaving a loop normally requires the body to have removed everything it pushed since
        // SETUP_LOOP.
        if (stack.size() != b.depth)
          return fail(d, "the stack holds " + values(stack.size()) + " where the SETUP_LOOP at offset " +
                             std::to_string(b.setup) + " left " + std::to_string(b.depth));
        s.blocks.pop_back();
        return next(d, std::move(s));
      }
      case Kind::BreakLoop: {
        if (s.blocks.empty()) return fail(d, "BREAK_LOOP outside a loop");
        const Block b = s.blocks.back();
        if (stack.size() < b.depth)
          return fail(d, "the stack holds " + values(stack.size()) + ", fewer than the SETUP_LOOP at offset " +
                             std::to_string(b.setup) + " left");
        // Values above the block's depth, the iterator included, are dropped, and control goes
        // only to the loop's exit.
        stack.resize(b.depth);
        s.blocks.pop_back();
        return arrive(b.exit, std::move(s), d.offset);
      }
      case Kind::JumpAbsolute:
      case Kind::JumpForward:
        // Unconditional jumps have no fall-through edge.
        return arrive(static_cast<unsigned>(target(d)), std::move(s), d.offset);
      case Kind::JumpIfTrue:
      case Kind::JumpIfFalse:
        // Both edges get the stack unchanged, with the tested value still on it; the target gets a
        // copy so that s can move to the fall-through.
        return arrive(static_cast<unsigned>(target(d)), s, d.offset) && next(d, std::move(s));
      case Kind::ForIter: {
        // The exhausted edge drops the iterator and goes to the target; the other edge keeps it
        // and gains the item.
        State exhausted = s;
        exhausted.stack.pop_back();
        if (!arrive(static_cast<unsigned>(target(d)), std::move(exhausted), d.offset)) return false;
        stack.push_back(Slot::Value);
        break;
      }
      case Kind::RotTwo:
      case Kind::RotThree:
      case Kind::RotFour:  // the top moves under the others
        // The last slot moves to top: with top three from the end, [a, b, c] (c on top) becomes
        // [c, a, b], and slot kinds travel with their values.
        std::rotate(top, stack.end() - 1, stack.end());
        break;
      case Kind::DupTop:
      case Kind::DupTopX: {
        // Copies the slots the table counts as popped, kinds included, and keeps the originals.
        // The copy is taken first because inserting a vector's own range into it is not allowed.
        const std::vector<Slot> copy(top, stack.end());
        stack.insert(stack.end(), copy.begin(), copy.end());
        break;
      }
      case Kind::GetIter:
        // Marks the top slot in place; the depth stays as it was.
        stack.back() = Slot::Iterator;
        break;
      default:
        // Any iterator popped here is lost; every pushed slot is a plain value.
        stack.erase(top, stack.end());
        stack.insert(stack.end(), effect.pushes, Slot::Value);
        break;
    }
    // Measured only for the kinds that break out of the switch, since the others leave the stack
    // no deeper than they found it.
    max_stack_ = std::max<unsigned>(max_stack_, static_cast<unsigned>(stack.size()));
    return next(d, std::move(s));
  }

  // A worklist walk from instruction 0. Each queued instruction is stepped from its stored state
  // and queued again only when a merge widens that state. Instructions no path reaches are never
  // stepped.
  bool walk() {
    states_.assign(code_.size(), std::nullopt);
    // The entry state is an empty stack with no loops; a later jump to offset 0 must agree with
    // it.
    states_[0] = State{};
    queue_.push_back(0);
    while (!queue_.empty()) {
      const int i = queue_.front();
      queue_.pop_front();
      if (!step(code_[i], *states_[i])) return false;
    }
    return true;
  }

  const FunctionCode& f_;
  const TableSizes& tables_;
  std::vector<Decoded> code_;
  std::vector<int> index_of_;  // by offset: index into code_, -1 inside an instruction
  std::vector<std::optional<State>> states_;
  std::deque<int> queue_;
  unsigned max_stack_ = 0;
  // The first fault, set only by fail.
  std::optional<Problem> problem_;
};

}  // namespace

// The first byte is the fast-space size; empty bytes leave no code, which verify_function then
// reports as "it has no code".
FunctionCode FunctionCode::from_image_bytes(std::string name, const std::vector<std::uint8_t>& bytes) {
  FunctionCode f;
  f.name = std::move(name);
  if (!bytes.empty()) {
    f.fast_space = bytes[0];
    f.code.assign(bytes.begin() + 1, bytes.end());
  }
  return f;
}

std::string Problem::message() const {
  std::string text = "invalid node code in function " + printable_name(function);
  if (offset) text += " at offset " + std::to_string(*offset) + " (" + instruction + ")";
  return text + ": " + reason;
}

// A fresh Verifier for each call, so no state carries over between functions.
Verdict verify_function(const FunctionCode& function, const TableSizes& tables) {
  return Verifier(function, tables).run();
}

std::vector<Problem> verify_image(const std::vector<FunctionCode>& functions,
                                  const TableSizes& tables) {
  std::vector<Problem> problems;
  for (const auto& f : functions)
    if (auto v = verify_function(f, tables); v.problem) problems.push_back(std::move(*v.problem));
  return problems;
}

}  // namespace kivo::isa
