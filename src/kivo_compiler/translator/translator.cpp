// The line loop: interpreter listing lines to instruction records.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/listing/listing.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/translator/messages.hpp"

namespace kivo {

using instructions::InstructionClass;
using instructions::InstructionPtr;
using listing::Op;
using listing::Record;

namespace {

const log::Logger& logger() {
  static const log::Logger l("kivo_compiler.compiler");
  return l;
}

// Node slice form by (start absent, stop absent), indexed start * 2 + stop
// with "absent" as 1.
struct SliceTable {
  listing::Op subscript;
  std::array<isa::Kind, 4> forms;  // [present,present] [present,absent] [absent,present] [absent,absent]
};
using isa::Kind;
constexpr std::array<SliceTable, 3> SLICE_TABLES{{
    {listing::BINARY_SUBSCR, {Kind::Slice3, Kind::Slice1, Kind::Slice2, Kind::Slice0}},
    {listing::DELETE_SUBSCR,
     {Kind::DeleteSlice3, Kind::DeleteSlice1, Kind::DeleteSlice2, Kind::DeleteSlice0}},
    {listing::STORE_SUBSCR,
     {Kind::StoreSlice3, Kind::StoreSlice1, Kind::StoreSlice2, Kind::StoreSlice0}},
}};

std::optional<Kind> slice_form(Op subscript, bool start_absent, bool stop_absent) {
  for (const auto& t : SLICE_TABLES)
    if (t.subscript == subscript) return t.forms[(start_absent ? 2 : 0) + (stop_absent ? 1 : 0)];
  return std::nullopt;
}

// A node-only form the translator puts in an interpreter opcode's place,
// with the name it is listed under.
const instructions::OpcodeMap::value_type& node_form(Kind kind) {
  const auto* entry = instructions::opcode_entry(kind);
  if (!entry) throw InternalError("opcode map lacks kind " + std::string(isa::kind_info(kind).name));
  return *entry;
}

// Read and left out: they do nothing on the node.
bool is_dropped(Op op) {
  return op == listing::NOP || op == listing::UNARY_POSITIVE || op == listing::EXTENDED_ARG;
}

struct SliceFlags {
  bool start_absent;
  bool stop_absent;
  // Bounds the node code still loads.
  int present() const { return (start_absent ? 0 : 1) + (stop_absent ? 0 : 1); }
};

// Items of a constant tuple; nothing for any other constant.
std::optional<std::vector<listing::Literal>> tuple_items(const listing::Literal& constant) {
  if (!constant || !PyTuple_CheckExact(constant.value.get())) return std::nullopt;
  std::vector<listing::Literal> items;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(constant.value.get()); ++i) {
    PyObject* item = PyTuple_GET_ITEM(constant.value.get(), i);
    items.push_back({py::Ref::borrow(item), listing::constant_key(item)});
  }
  return items;
}

// Loads that take the place of a constant tuple and its UNPACK_SEQUENCE
// fit in the four interpreter bytes of the two.
constexpr std::size_t MAX_UNPACKED_CONSTANTS = 4;

}  // namespace

class Translator {
 public:
  explicit Translator(KivoFunc& f) : f_(f) {}

  void run(const std::vector<Record>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Record& line = lines[i];
      try {
        handle(line, i + 1 < lines.size() ? &lines[i + 1] : nullptr);
      } catch (KivoscriptException& e) {
        locate(e, current_line_, line.op);
        throw;
      }
    }
    if (!aug_slices_.empty()) {
      KivoscriptException e = KivoscriptException::in_function(
          "augmented assignment to a slice on line " + std::to_string(aug_slices_.back().line) +
              " cannot be translated",
          f_.text(), f_.name);
      locate(e, aug_slices_.back().line, std::nullopt);
      throw e;
    }
    count_locals();
    // Each print's load becomes a NOP as it is rewritten: the failing print
    // is the last of them that no longer loads print.
    std::vector<std::pair<int, int>> prints;  // (offset, line)
    for (const auto& [offset, record] : f_.instructions)
      if (KivoFunc::loads_print(*record))
        prints.emplace_back(offset, record->part_of_line_num);
    try {
      f_.clean_up_prints();
    } catch (KivoscriptException& e) {
      int line = 0;
      for (const auto& [offset, l] : prints) {
        auto it = f_.instructions.find(offset);
        if (it != f_.instructions.end() && it->second->kind() != isa::Kind::LoadGlobal)
          line = l;
      }
      if (line == 0 && !prints.empty()) line = prints.front().second;
      locate(e, line, std::nullopt);
      throw;
    }
  }

 private:
  // Adds the script line being read, and a plain-words note where the
  // message speaks of interpreter opcodes.
  void locate(KivoscriptException& e, int line, std::optional<Op> op) const {
    if (f_.filename) e.at(*f_.filename, line);
    if (!op) return;
    const std::string& m = e.message();
    if (m == translator::PRINT_LIMITATION_ERR && *op == listing::CALL_FUNCTION_KW) {
      e.note(translator::KEYWORD_NOTE);
    } else if (m.rfind(translator::UNSUPPORTED_OPCODE_ERR, 0) == 0 ||
               m.rfind(translator::LOAD_ATTR_ERR, 0) == 0) {
      if (const char* note = translator::plain_note(*op)) e.note(note);
    }
  }

  [[noreturn]] void unsupported(std::string_view what) const {
    throw KivoscriptException::in_function(translator::UNSUPPORTED_OPCODE_ERR + std::string(what),
                                           f_.text(), f_.name);
  }

  // `next` is the listing line after `line`, if any.
  void handle(const Record& line, const Record* next) {
    const int offset = line.offset;
    Op op = line.op;
    std::string_view op_code = listing::op_name(op);
    std::optional<long long> number = line.arg;

    std::optional<Kind> form;
    if (prev_record_) {
      if (slices_) {
        form = slice_form(op, slices_->start_absent, slices_->stop_absent);
      } else if (aug_load_due_ && op == listing::BINARY_SUBSCR) {
        form = slice_form(op, aug_slices_.back().flags.start_absent,
                          aug_slices_.back().flags.stop_absent);
      } else if (aug_store_due_ && op == listing::STORE_SUBSCR) {
        form = slice_form(op, aug_slices_.back().flags.start_absent,
                          aug_slices_.back().flags.stop_absent);
        aug_slices_.pop_back();
      }
      aug_load_due_ = aug_store_due_ = false;
      if (form) {
        op_code = node_form(*form).first;
      } else if (!slices_ && !print_pop_due_ && !prev_dropped_) {
        // (After a BUILD_SLICE the bounds' records may leave gaps, as
        // before the slice forms.)
        examined_ = prev_record_;
        const long long width = static_cast<long long>(offset) - *prev_offset_;
        if (width != prev_record_->WIDTH)
          throw InternalError("Instruction " + prev_record_->text() + " has a WIDTH of " +
                              std::to_string(prev_record_->WIDTH) +
                              " but the compiled code indicates a width of " +
                              std::to_string(width));
      }
    }
    if (line.line_start) {
      current_line_ = line.line_start;
      line_start_offset_ = offset;
    }

    const InstructionClass* kind = nullptr;  // what the instruction becomes, if anything
    if (form) {
      kind = &node_form(*form).second;
    } else if (op == listing::CALL_METHOD) {
      op = listing::CALL_FUNCTION;
      op_code = listing::op_name(op);
      kind = KivoFunc::instruction_class(op);
    } else if (op == listing::DUP_TOP_TWO) {
      const auto& dup_topx = node_form(Kind::DupTopX);
      op_code = dup_topx.first;
      number = 2;
      kind = &dup_topx.second;
      // An augmented assignment to a slice: the sequence and the bounds the
      // node code loads are copied for the SLICE+n that reads the slice.
      if (slices_) {
        number = slices_->present() + 1;
        aug_slices_.push_back({*slices_, current_line_});
        aug_load_due_ = true;
      }
    } else if (op == listing::ROT_THREE && !aug_slices_.empty() && next &&
               next->op == listing::STORE_SUBSCR) {
      // The result goes under the sequence and the bounds, where
      // STORE_SLICE+n takes its value.
      static constexpr std::array<Kind, 3> ROTATIONS{Kind::RotTwo, Kind::RotThree, Kind::RotFour};
      const auto& rotation =
          node_form(ROTATIONS[static_cast<std::size_t>(aug_slices_.back().flags.present())]);
      op_code = rotation.first;
      kind = &rotation.second;
      aug_store_due_ = true;
    } else {
      kind = KivoFunc::instruction_class(op);
    }
    slices_.reset();

    const InstructionClass* cls = nullptr;
    if (print_pop_due_) {
      if (form || op != listing::POP_TOP) throw KivoscriptException(translator::PRINT_RETURN_ERR);
      print_pop_due_ = false;
      if (call_dropped_) {
        // The next record follows the gap the dropped code leaves.
        call_dropped_ = false;
        prev_dropped_ = true;
        return;
      }
    } else if (!form && is_dropped(op)) {
      prev_dropped_ = true;
      return;
    } else if ((cls = kind)) {
      // a record of that kind, below
    } else if (op == listing::BUILD_SLICE) {
      build_slice(offset, number);
    } else if (op == listing::UNPACK_SEQUENCE && unpack_constant(offset, number)) {
      // the constant's items were loaded in its place
    } else if (op == listing::CALL_FUNCTION_KW && drop_unreachable_call(offset)) {
      print_pop_due_ = true;
      call_dropped_ = true;
    } else if (op == listing::CALL_FUNCTION_KW) {
      const long long n = number.value_or(0);
      auto [print_offset, print_item] = f_.convert_to_print_no_newline(static_cast<int>(n - 1), offset);
      prev_offset_ = print_offset;
      prev_record_ = print_item;
      examined_ = print_item;
      print_pop_due_ = true;
    } else if (op == listing::LOAD_METHOD || op == listing::LOAD_DEREF) {
      if (!prev_offset_) unsupported(op_code);
      auto it = f_.instructions.find(*prev_offset_);
      InstructionPtr previous = it == f_.instructions.end() ? nullptr : it->second;
      // A free variable is no attribute: folding it into the global before
      // it would call the wrong function. Neither is a second fold of one
      // load.
      if (previous && previous->kind() == isa::Kind::LoadGlobal &&
          (op == listing::LOAD_DEREF || previous->WIDTH != 2))
        unsupported(op_code);
      f_.parse_load_attr(previous, line.arg_text);
    } else {
      unsupported(op_code);
    }

    if (cls) {
      auto record = cls->make(&f_, line.line_start ? std::optional<int>(line.line_start) : std::nullopt,
                              std::string(op_code), number, line.arg_text, current_line_);
      record->interpreter_op = line.op;
      record->host_line = line.host_line;
      if (!form) record->constant = line.constant;
      f_.instructions[offset] = record;
      prev_offset_ = offset;
      prev_record_ = record;
    }
    prev_dropped_ = false;
  }

  // BUILD_SLICE: the node's SLICE+n forms take only the bounds present, so
  // a None load that stands for an omitted bound is removed.
  void build_slice(int offset, std::optional<long long> number) {
    if (number == 3) unsupported("BUILD_SLICE 3");
    // A None that one branch of a conditional leaves is a value at a join
    // point, not an omitted bound: a jump from before it lands past it.
    auto joined = [&](int none) {
      for (const auto& [key, record] : f_.instructions) {
        if (key >= none) break;
        auto t = record->interpreter_target(key);
        if (t && *t > none && *t <= offset) return true;
      }
      return false;
    };
    auto absent_at = [&](int key) {
      const Instruction& r = *f_.instructions.at(key);
      return r.kind() == isa::Kind::LoadConst && r.constant.value.get() == Py_None && !joined(key);
    };
    // The bounds are the top two values: in straight code the loads that
    // push them are found by following the stack back.
    auto pusher = [&](unsigned depth) -> std::optional<int> {
      for (auto it = f_.instructions.rbegin(); it != f_.instructions.rend(); ++it) {
        const Instruction& r = *it->second;
        if (r.info().flow != isa::Flow::Next) return std::nullopt;
        const auto e = isa::stack_effect(r.kind(), static_cast<unsigned>(r.number.value_or(0)));
        if (depth < e.pushes) return e.pops == 0 && e.pushes == 1 ? std::optional(it->first) : std::nullopt;
        depth = depth - e.pushes + e.pops;
      }
      return std::nullopt;
    };
    std::optional<int> start_key = pusher(1), stop_key = pusher(0);
    if (!start_key || !stop_key) {
      // Else the line's chunks tell the bounds apart.
      auto chunks = line_chunks(offset);
      auto single = [](const KivoFunc::Chunk& c) {
        return c.size() == 1 ? std::optional(c.front().first) : std::nullopt;
      };
      if (!start_key) start_key = single((*chunks)[chunks->size() - 2]);
      if (!stop_key) stop_key = single(chunks->back());
    }
    SliceFlags flags{start_key && absent_at(*start_key), stop_key && absent_at(*stop_key)};
    if (flags.start_absent) f_.instructions.erase(*start_key);
    if (flags.stop_absent) f_.instructions.erase(*stop_key);
    if (examined_) examined_->WIDTH += 2;
    slices_ = flags;
  }

  // The chunks of the current line up to `offset`, at least two.
  std::optional<KivoFunc::Chunks> line_chunks(int offset) {
    // A line whose first instruction was dropped (an EXTENDED_ARG) starts
    // where that instruction stood.
    auto start = f_.find_start_of_line(current_line_);
    if (!start && line_start_offset_) start = line_start_offset_;
    if (!start) throw KivoscriptException::in_function(
        "slice on line " + std::to_string(current_line_) +
            " cannot be translated: no instruction starts the line",
        f_.text(), f_.name);
    std::optional<KivoFunc::Chunks> chunks;
    for (int o = *start + (*start % 2); o < offset; o += 2) {
      try {
        chunks = f_.break_line_into_chunks(o);
      } catch (const translator::ChunkMergeError&) {
        continue;
      }
      if (chunks->size() > 1) break;
    }
    if (!chunks || chunks->size() < 2)
      throw KivoscriptException::in_function(
          "slice bounds on line " + std::to_string(current_line_) + " cannot be told apart",
          f_.text(), f_.name);
    return chunks;
  }

  // The interpreter removes code after a return up to the next jump target,
  // so of an unreachable `print(a or b, end='')` only the code after the
  // `or` may be left, without its load of print. When no path from the
  // function's entry reaches the call, the records after the last one a
  // path reaches go with the call; any other call is left to the print
  // rewriting.
  bool drop_unreachable_call(int call) {
    auto& m = f_.instructions;
    if (m.empty()) return false;
    std::set<int> reached;
    std::vector<int> work{m.begin()->first};
    // Entering the code still to come (the call, its POP_TOP) reaches it.
    auto enter = [&](long long t) {
      auto at = m.lower_bound(static_cast<int>(t));
      if (at != m.end()) {
        work.push_back(at->first);
        return true;
      }
      return t > call + 2;  // a loop's exit lies further on
    };
    while (!work.empty()) {
      const int key = work.back();
      work.pop_back();
      if (!reached.insert(key).second) continue;
      const Instruction& r = *m.at(key);
      const auto flow = r.info().flow;
      // SETUP_LOOP also stands for the jumps of its BREAK_LOOPs.
      if (auto t = r.interpreter_target(key); t && !enter(*t)) return false;
      const bool falls_through = flow != isa::Flow::Goto &&
                                 flow != isa::Flow::Return &&
                                 r.kind() != isa::Kind::BreakLoop;
      if (falls_through && !enter(key + 1)) return false;
    }
    const auto tail = m.upper_bound(*reached.rbegin());
    if (tail == m.end()) return false;
    for (auto it = tail; it != m.end(); ++it)
      if (KivoFunc::loads_print(*it->second)) return false;
    m.erase(tail, m.end());
    return true;
  }

  // `a, b = 0, 1`: the interpreter folds the values into one constant tuple
  // that UNPACK_SEQUENCE takes apart. The node has no unpacking; its items
  // are loaded instead, the last first, so the first store takes the first
  // item. False when the tuple is not a constant loaded just before, or
  // another path reaches the unpacking.
  bool unpack_constant(int offset, std::optional<long long> number) {
    if (!prev_offset_ || prev_dropped_ || *prev_offset_ != offset - 2 || !number) return false;
    auto it = f_.instructions.find(*prev_offset_);
    if (it == f_.instructions.end() || it->second->kind() != isa::Kind::LoadConst)
      return false;
    const InstructionPtr tuple = it->second;
    // A branch that jumps to the unpacking brings a tuple of its own.
    for (const auto& [key, record] : f_.instructions)
      if (auto t = record->interpreter_target(key); t && *t > it->first && *t <= offset) return false;
    auto items = tuple_items(tuple->constant);
    if (!items || items->size() != static_cast<std::size_t>(*number) || items->empty())
      return false;
    if (items->size() > MAX_UNPACKED_CONSTANTS)
      throw KivoscriptException::in_function(
          "assignment of " + std::to_string(items->size()) +
              " constants to as many targets: node code unpacks at most " +
              std::to_string(MAX_UNPACKED_CONSTANTS) + "; split it into several assignments",
          f_.text(), f_.name);
    f_.instructions.erase(it);
    const int first = *prev_offset_;
    InstructionPtr load;
    for (std::size_t i = 0; i < items->size(); ++i) {
      const int key = first + static_cast<int>(i);
      const listing::Literal& item = (*items)[items->size() - 1 - i];
      load = KivoFunc::instruction_class(listing::LOAD_CONST)
                 ->make(&f_, i == 0 ? tuple->line_number : std::nullopt, "LOAD_CONST",
                        tuple->number, py::repr(item.value), tuple->part_of_line_num);
      load->interpreter_op = listing::LOAD_CONST;
      load->host_line = tuple->host_line;
      load->constant = item;
      // The last load also stands for the rest of the four bytes.
      load->WIDTH = i + 1 < items->size() ? 1 : offset + 2 - key;
      f_.instructions[key] = load;
    }
    prev_offset_ = first + static_cast<int>(items->size()) - 1;
    prev_record_ = load;
    examined_ = load;
    return true;
  }

  void count_locals() {
    long long highest = f_.num_arguments - 1;
    for (const auto& [offset, record] : f_.instructions) {
      const auto kind = record->kind();
      if ((kind == isa::Kind::LoadFast || kind == isa::Kind::StoreFast ||
           kind == isa::Kind::DeleteFast) &&
          record->number && *record->number > highest)
        highest = *record->number;
    }
    f_.num_locals = static_cast<int>(highest - f_.num_arguments + 1);
  }

  KivoFunc& f_;
  int current_line_ = 0;
  std::optional<int> prev_offset_;
  InstructionPtr prev_record_;
  InstructionPtr examined_;
  std::optional<SliceFlags> slices_;
  // Augmented assignments to a slice whose store is still to come, innermost
  // last, with the line they stand on.
  struct AugSlice {
    SliceFlags flags;
    int line;
  };
  std::vector<AugSlice> aug_slices_;
  bool call_dropped_ = false;   // the POP_TOP due ends unreachable code that was dropped
  bool aug_load_due_ = false;   // the next BINARY_SUBSCR reads the slice
  bool aug_store_due_ = false;  // the next STORE_SUBSCR stores it back
  std::optional<int> line_start_offset_;  // interpreter offset where current_line_ began
  bool print_pop_due_ = false;
  bool prev_dropped_ = false;
};

std::shared_ptr<KivoFunc> KivoFunc::translate(const ListingInput& input,
                                              const std::vector<listing::Record>& records) {
  auto f = std::make_shared<KivoFunc>();
  f->name = input.name;
  f->module = input.module;
  f->filename = input.filename;
  f->num_arguments = input.num_arguments;
  Translator(*f).run(records);
  return f;
}

std::shared_ptr<KivoFunc> KivoFunc::from_listing(const ListingInput& input,
                                                 const std::vector<listing::Record>& records) {
  auto f = translate(input, records);
  f->listing_ = input.text;
  logger().debug("Disassembly of function " + input.code_repr + ":\n" + input.text);
  return f;
}

namespace {

// The number of parameters `inspect.signature` gives. A plain function's
// code says it; importing inspect (and ast, dis, tokenize with it) would be
// a large part of a small compile. Wrapped functions, functions with their
// own signature and other callables still ask inspect.
// A plain function's attributes beyond its type's are in its own dictionary:
// looked up there, a missing one costs no AttributeError raised and cleared.
bool has_own_attribute(PyObject* function, const char* name) {
  PyObject* dict = reinterpret_cast<PyFunctionObject*>(function)->func_dict;
  return dict && PyDict_GetItemString(dict, name);
}

int parameter_count(const py::Ref& function) {
  if (PyFunction_Check(function.get()) && !has_own_attribute(function.get(), "__wrapped__") &&
      !has_own_attribute(function.get(), "__signature__")) {
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.get()));
    return code->co_argcount + code->co_kwonlyargcount + ((code->co_flags & CO_VARARGS) ? 1 : 0) +
           ((code->co_flags & CO_VARKEYWORDS) ? 1 : 0);
  }
  auto signature = py::call(py::attr(py::import("inspect"), "signature"), {function});
  return static_cast<int>(PyObject_Length(py::attr(signature, "parameters").get()));
}

}  // namespace

std::shared_ptr<KivoFunc> KivoFunc::from_function(const py::Ref& function,
                                                  const std::optional<std::string>& main_script) {
  py::ensure_started();
  ListingInput input;
  input.name = py::utf8(py::attr(function, "__name__"));
  auto module = py::attr(function, "__module__");
  if (module.get() != Py_None) input.module = py::str(module);
  auto code = py::attr(function, "__code__");
  std::string code_file = py::str(py::attr(code, "co_filename"));
  input.filename = (code_file == "<string>" && main_script) ? *main_script : code_file;
  const bool debug = log::enabled(log::Level::DEBUG);
  if (debug) input.code_repr = py::repr(code);  // for the debug log only
  input.num_arguments = parameter_count(function);
  // The records go to the translator as they are; the text is written only
  // when someone reads it.
  listing::FunctionListing listed = listing::disassemble(function, false);
  auto f = translate(input, listed.records);
  for (const auto& note : listed.fold_notes) log::script_warning(*input.filename, note.line, note.text);
  f->records_ = std::move(listed.records);
  f->max_line_ = listed.max_line;
  f->function = function;
  if (debug) logger().debug("Disassembly of function " + input.code_repr + ":\n" + f->disassemble());
  return f;
}

}  // namespace kivo
