// Print calls become the node's PRINT_ITEM / PRINT_NEWLINE: the load of
// print turns into a NOP, a PRINT_ITEM follows each item's code (at the odd
// offset after its last record) and the call itself becomes PRINT_NEWLINE.
//
// Where an item's code ends is found from the stack: from the load of print
// on, every path through the call's code is followed with its stack depth.
// Item k ends at the first record from which the depth is k and never drops
// below k again before the call, so its value is the k-th one above the
// callee and nothing after it touches that value. A jump inside the item to
// that end point is sent to the PRINT_ITEM instead, so a branch that is
// taken (`a or b`, `x if c else y`, a chained comparison) prints its value
// too. Code that is not a plain expression, that is entered from outside or
// that leaves the call is refused.
#include <algorithm>
#include <climits>
#include <map>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/translator/messages.hpp"

namespace kivo {

using isa::Family;
using instructions::InstructionPtr;
using isa::Kind;
using translator::PRINT_LIMITATION_ERR;

namespace {

InstructionPtr make_record(KivoFunc& f, Kind kind, const char* op_code,
                           std::optional<int> line_number, int part_of_line_num) {
  auto r = std::make_shared<Instruction>(kind, &f, "", op_code, "", "", part_of_line_num);
  r->line_number = line_number;
  return r;
}

// What a record does to the stack inside an expression: values taken,
// values left when it falls through, and for a conditional jump the values
// left when it is taken. Nothing for records that have no place in an
// expression (loops, returns, the print forms themselves).
struct StackEffect {
  int pops = 0;
  int pushes = 0;
  bool jumps = false;        // may continue at its target
  bool falls_through = true; // may continue at the next record
  int taken_pushes = 0;      // values left on the taken path
};

std::optional<StackEffect> stack_effect(const Instruction& r) {
  using isa::Flow;
  // The print forms themselves never stand inside an expression.
  if (r.kind() == Kind::PrintItem || r.kind() == Kind::PrintNewLine) return std::nullopt;
  const auto e = isa::stack_effect(r.kind(), static_cast<unsigned>(r.number.value_or(0)));
  const int pops = static_cast<int>(e.pops), pushes = static_cast<int>(e.pushes);
  switch (r.info().flow) {
    case Flow::Next: return StackEffect{pops, pushes};
    case Flow::Goto: return StackEffect{pops, pushes, true, false, 0};
    case Flow::Branch: return StackEffect{pops, pushes, true, true, pushes};
    // Taken, the tested value stays.
    case Flow::BranchOrPop: return StackEffect{pops, pushes, true, true, pops};
    default: return std::nullopt;
  }
}

// The record a jump to interpreter offset t lands on, by the rule scan
// applies: the first record at t, t + 2, ... A target equal to `end` (the
// removed keyword constants of a print without newline) stands for itself.
std::optional<int> landing(const InstructionMap& m, long long t, std::optional<int> end) {
  if (end && t == *end) return *end;
  const long long last = m.empty() ? -1 : m.rbegin()->first;
  for (; t <= last; t += 2)
    if (t >= 0 && m.count(static_cast<int>(t))) return static_cast<int>(t);
  return std::nullopt;
}

// A print call's code cut into items.
struct PrintShape {
  int call = 0;                        // the closing call (or the end of a print without newline)
  std::vector<int> item_end;           // per item: where the code after it starts
  std::vector<int> item_last;          // per item: its last record
  std::map<int, int> jumps;            // jump records of the call's code: key to landing
};

// Follows every path from the record after `callee` with its stack depth
// (0 right after the callee) until the call that takes the items and the
// callee. Without `end` that call is the first CALL_FUNCTION reached with as
// many values on the stack as its number says (a call inside an item always
// has its own callee above the print's); with `end` it is the offset `end`
// itself, just past the last record, and takes `items` values. Nothing when
// the code cannot be cut soundly.
std::optional<PrintShape> delimit(const InstructionMap& m, int callee, int items,
                                  std::optional<int> end) {
  PrintShape shape;
  std::map<int, int> depth;      // entry depth by key
  std::vector<std::pair<int, int>> lows;  // (key, lowest depth while it runs), in key order
  auto reach = [&](int key, int d) {
    auto [it, fresh] = depth.emplace(key, d);
    return fresh || it->second == d;
  };
  auto first = m.upper_bound(callee);
  if (first == m.end() && !end) return std::nullopt;
  if (!reach(first == m.end() ? *end : first->first, 0)) return std::nullopt;

  std::optional<int> call;
  for (auto it = first; it != m.end(); ++it) {
    const int key = it->first;
    const Instruction& r = *it->second;
    auto d = depth.find(key);
    // Not reached from the callee: code the interpreter left behind after
    // settling a constant condition (`x if True else y`). It never runs as
    // long as nothing outside jumps in, which the caller checks.
    if (d == depth.end()) continue;
    const int in = d->second;
    if (r.kind() == Kind::CallFunction && r.number && *r.number == in) {
      if (end) return std::nullopt;  // another call closes before the keyword call
      call = key;
      items = in;
      break;
    }
    auto e = stack_effect(r);
    if (!e || in < e->pops) return std::nullopt;
    lows.emplace_back(key, in - e->pops);
    if (e->jumps) {
      auto t = r.interpreter_target(key);
      auto to = t ? landing(m, *t, end) : std::nullopt;
      if (!to || *to <= key || !reach(*to, in - e->pops + e->taken_pushes)) return std::nullopt;
      shape.jumps[key] = *to;
    }
    if (e->falls_through) {
      auto next = std::next(it);
      if (next == m.end() && !end) return std::nullopt;
      if (!reach(next == m.end() ? *end : next->first, in - e->pops + e->pushes))
        return std::nullopt;
    }
  }
  if (end) call = *end;
  if (!call) return std::nullopt;
  // Every path ends at the call with all items on the stack.
  if (depth.rbegin()->first != *call || depth.at(*call) != items) return std::nullopt;
  shape.call = *call;

  // Item k ends at the first record entered with depth k from which no
  // record goes below k; the call itself ends the last item.
  std::vector<int> floor_after(lows.size() + 1, INT_MAX);
  for (std::size_t i = lows.size(); i-- > 0;)
    floor_after[i] = std::min(floor_after[i + 1], lows[i].second);
  // Nor may a jump from before it land past it: the PRINT_ITEM would be
  // skipped (`a and (b if True else c)` leaves a jump over the end).
  std::vector<bool> jumped_over(lows.size(), false);
  long long furthest = LLONG_MIN;
  for (std::size_t j = 0; j < lows.size(); ++j) {
    jumped_over[j] = furthest > lows[j].first;
    auto jump = shape.jumps.find(lows[j].first);
    if (jump != shape.jumps.end()) furthest = std::max<long long>(furthest, jump->second);
  }
  std::size_t i = 0;
  for (int k = 1; k <= items; ++k) {
    while (i < lows.size() &&
           !(depth.at(lows[i].first) == k && floor_after[i] >= k && !jumped_over[i]))
      ++i;
    // Every item has code of its own; only the last may end at the call.
    if (i == 0 || (i == lows.size() && k < items)) return std::nullopt;
    const int item_end = i < lows.size() ? lows[i].first : *call;
    shape.item_end.push_back(item_end);
    // The PRINT_ITEM goes after every record before the end, dead ones
    // too, so that no jump of the item has to go back to reach it.
    shape.item_last.push_back(std::prev(m.find(item_end) == m.end() ? m.end()
                                                                    : m.find(item_end))
                                  ->first);
  }
  // A jump may stay inside its item or go to the item's end, never past
  // it. Code after the last item (a jump over dead code) ends at the call.
  for (const auto& [key, to] : shape.jumps) {
    auto k = std::upper_bound(shape.item_end.begin(), shape.item_end.end(), key);
    if (k != shape.item_end.end() && to > *k) return std::nullopt;
  }
  return shape;
}

// Whether a jump from outside (from, to] lands inside it.
bool entered_from_outside(const InstructionMap& m, int from, int to, std::optional<int> end) {
  for (const auto& [key, r] : m) {
    if (!r->is_jump() || (key >= from && key <= to)) continue;
    auto t = r->interpreter_target(key);
    auto at = t ? landing(m, *t, end) : std::nullopt;
    if (at && *at > from && *at <= to) return true;
  }
  return false;
}

// Places the PRINT_ITEMs and sends the jumps that went to an item's end to
// its PRINT_ITEM. `widths` runs after the records are in place and before
// the jumps are set, so a relative jump keeps its target whatever it does
// to a record's WIDTH.
template <class Widths>
std::vector<InstructionPtr> place_items(KivoFunc& f, const PrintShape& shape, int line,
                                        Widths widths) {
  auto& m = f.instructions;
  std::map<int, long long> wanted;  // jump key to interpreter target
  for (const auto& [key, to] : shape.jumps) {
    const auto item = static_cast<std::size_t>(
        std::upper_bound(shape.item_end.begin(), shape.item_end.end(), key) -
        shape.item_end.begin());
    const auto& r = *m.at(key);
    wanted[key] = item < shape.item_end.size() && to == shape.item_end[item]
                      ? shape.item_last[item] + 1
                      : *r.interpreter_target(key);
  }
  std::vector<InstructionPtr> placed;
  for (int last : shape.item_last) {
    auto item = make_record(f, Kind::PrintItem, "PRINT_ITEM", std::nullopt, line);
    m[last + 1] = item;
    placed.push_back(item);
  }
  widths(placed);
  for (const auto& [key, target] : wanted) {
    auto& r = *m.at(key);
    const long long now = *r.interpreter_target(key);
    if (now == target) continue;
    *r.number += target - now;
    if (r.details.rfind("to ", 0) == 0) r.details = "to " + std::to_string(target);
  }
  return placed;
}

bool print_items_fit(const InstructionMap& m, const PrintShape& shape) {
  for (int last : shape.item_last)
    if (m.count(last + 1)) return false;
  return true;
}

}  // namespace

bool KivoFunc::loads_print(const Instruction& r) {
  return r.kind() == Kind::LoadGlobal && r.details == "print";
}

void KivoFunc::clean_up_prints() {
  // Prints without newline were cut while the listing was read; jumps read
  // after them must not land inside their code either.
  for (const auto& p : no_newline_prints_)
    if (entered_from_outside(instructions, p.callee, p.last_item, std::nullopt))
      throw KivoscriptException::in_function(
          "print() call on line " + std::to_string(p.line) + " cannot be rewritten", text(), name);

  std::vector<int> prints;
  for (const auto& [offset, record] : instructions)
    if (loads_print(*record)) prints.push_back(offset);

  for (int off : prints) {
    const InstructionPtr load = instructions.at(off);
    const int line = load->part_of_line_num;
    auto cannot = [&]() {
      return KivoscriptException::in_function(
          "print() call on line " + std::to_string(line) + " cannot be rewritten", text(), name);
    };
    auto shape = delimit(instructions, off, 0, std::nullopt);
    if (!shape || !print_items_fit(instructions, *shape)) throw cannot();
    const int c = shape->call;

    auto pop = instructions.find(c + 2);
    if (pop == instructions.end() || pop->second->kind() != Kind::PopTop)
      throw KivoscriptException(translator::PRINT_RETURN_ERR);
    // The POP_TOP goes, so nothing may land on it either.
    if (entered_from_outside(instructions, off, c + 2, std::nullopt)) throw cannot();

    instructions[off] = make_record(*this, Kind::Nop, "NOP", load->line_number, line);
    instructions[c] = make_record(*this, Kind::PrintNewLine, "PRINT_NEWLINE", std::nullopt, line);
    instructions.erase(pop);
    place_items(*this, *shape, line, [](const std::vector<InstructionPtr>&) {});
  }
}

std::pair<int, InstructionPtr> KivoFunc::convert_to_print_no_newline(int num_arguments,
                                                                     int call) {
  const KivoscriptException limited(PRINT_LIMITATION_ERR);
  // By constant key (listing::constant_key): the keyword names ('end',),
  // the end text '' or b''.
  auto is_const = [](const InstructionPtr& r, std::initializer_list<std::string_view> keys) {
    if (r->kind() != Kind::LoadConst) return false;
    for (auto k : keys)
      if (r->constant.key == k) return true;
    return false;
  };
  static const std::string end_keyword = [] {
    py::Ref t = py::check(PyTuple_Pack(1, py::str_obj("end").get()));
    return listing::constant_key(t.get());
  }();
  static const std::string empty_text = listing::constant_key(py::str_obj("").get());
  static const std::string empty_bytes =
      listing::constant_key(py::check(PyBytes_FromStringAndSize("", 0)).get());

  if (instructions.empty() || !is_const(instructions.rbegin()->second, {end_keyword}))
    throw limited;
  const int line = instructions.rbegin()->second->part_of_line_num;
  instructions.erase(std::prev(instructions.end()));
  if (instructions.empty() || !is_const(instructions.rbegin()->second, {empty_text, empty_bytes}))
    throw limited;
  // Where the items' code ends: their jumps to the call land here.
  const int end = instructions.rbegin()->first;
  instructions.erase(std::prev(instructions.end()));
  if (num_arguments < 1) throw limited;

  // Only a call of print itself becomes a print. The callee is the load of
  // print after which the code leaves exactly the items on the stack.
  std::optional<int> callee;
  std::optional<PrintShape> shape;
  bool any_print = false;
  for (auto it = instructions.rbegin(); it != instructions.rend() && !shape; ++it) {
    if (!loads_print(*it->second)) continue;
    any_print = true;
    shape = delimit(instructions, it->first, num_arguments, end);
    if (shape) callee = it->first;
  }
  if (!any_print) throw limited;
  const auto cannot = KivoscriptException::in_function(
      "print() call on line " + std::to_string(line) + " cannot be rewritten", text(), name);
  if (!shape || !print_items_fit(instructions, *shape) ||
      entered_from_outside(instructions, *callee, end, end))
    throw cannot;

  auto& load = instructions.at(*callee);
  load = make_record(*this, Kind::Nop, "NOP", load->line_number, line);
  auto placed = place_items(*this, *shape, line, [&](const std::vector<InstructionPtr>& items) {
    // An item's last record keeps one byte, its PRINT_ITEM the rest up to
    // the next item's code, so the width checks of the lines still to come
    // add up. The rest is taken from the offsets, not from the last record's
    // WIDTH: records the loop drops (UNARY_POSITIVE, NOP, EXTENDED_ARG) leave
    // gaps no record covers. The last PRINT_ITEM also stands for the two
    // constant loads, the call and the POP_TOP that follows it.
    for (std::size_t i = 0; i < items.size(); ++i) {
      const int last = shape->item_last[i];
      const int next = i + 1 < items.size() ? shape->item_end[i] : call + 4;
      items[i]->WIDTH = next - (last + 1);
      instructions.at(last)->WIDTH = 1;
    }
  });
  no_newline_prints_.push_back({*callee, shape->item_last.back() + 1, line});
  return {shape->item_last.back() + 1, placed.back()};
}

}  // namespace kivo
