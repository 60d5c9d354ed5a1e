// The line loop: interpreter listing lines to instruction records.
#include <array>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/listing/listing.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/translator/listing_reader.hpp"
#include "kivo_compiler/translator/messages.hpp"

namespace kivo {

using instructions::InstructionPtr;
using translator::ListingLine;

namespace {

const log::Logger& logger() {
  static const log::Logger l("kivo_compiler.compiler");
  return l;
}

// Node slice form by (start absent, stop absent), indexed start * 2 + stop
// with "absent" as 1.
struct SliceTable {
  std::string_view subscript;
  std::array<std::string_view, 4> forms;  // [present,present] [present,absent] [absent,present] [absent,absent]
};
constexpr std::array<SliceTable, 3> SLICE_TABLES{{
    {"BINARY_SUBSCR", {"SLICE+3", "SLICE+1", "SLICE+2", "SLICE+0"}},    // BINARY_SUBSCR_OPS
    {"DELETE_SUBSCR", {"DELETE_SLICE+3", "DELETE_SLICE+1", "DELETE_SLICE+2", "DELETE_SLICE+0"}},  // DELETE_SUBSCR_OPS
    {"STORE_SUBSCR", {"STORE_SLICE+3", "STORE_SLICE+1", "STORE_SLICE+2", "STORE_SLICE+0"}},  // STORE_SUBSCR_OPS
}};

const std::string_view* slice_form(const std::string& subscript, bool start_absent,
                                   bool stop_absent) {
  for (const auto& t : SLICE_TABLES)
    if (t.subscript == subscript)
      return &t.forms[(start_absent ? 2 : 0) + (stop_absent ? 1 : 0)];
  return nullptr;
}

bool is_dropped(const std::string& op) {
  return op == "NOP" || op == "UNARY_POSITIVE" || op == "UNARY_CONVERT" || op == "EXTENDED_ARG";
}

struct SliceFlags {
  bool start_absent;
  bool stop_absent;
};

}  // namespace

class Translator {
 public:
  explicit Translator(KivoFunc& f) : f_(f) {}

  void run(const std::vector<ListingLine>& lines) {
    for (const auto& line : lines) {
      try {
        handle(line);
      } catch (KivoscriptException& e) {
        locate(e, current_line_, line.op_code);
        throw;
      }
    }
    count_locals();
    // Each print's load becomes a NOP as it is rewritten: the failing print
    // is the last of them that no longer loads print.
    std::vector<std::pair<int, int>> prints;  // (offset, line)
    for (const auto& [offset, record] : f_.instructions)
      if (record->op_code == "LOAD_GLOBAL" && record->details == "print")
        prints.emplace_back(offset, record->part_of_line_num);
    try {
      f_.clean_up_prints();
    } catch (KivoscriptException& e) {
      int line = 0;
      for (const auto& [offset, l] : prints) {
        auto it = f_.instructions.find(offset);
        if (it != f_.instructions.end() && it->second->op_code != "LOAD_GLOBAL") line = l;
      }
      if (line == 0 && !prints.empty()) line = prints.front().second;
      locate(e, line, "");
      throw;
    }
  }

 private:
  // Adds the script line being read, and a plain-words note where the
  // message speaks of interpreter opcodes.
  void locate(KivoscriptException& e, int line, const std::string& op) const {
    if (f_.filename) e.at(*f_.filename, line);
    const std::string& m = e.message();
    if (m == translator::PRINT_LIMITATION_ERR && op == "CALL_FUNCTION_KW") {
      e.note(translator::KEYWORD_NOTE);
    } else if (m.rfind(translator::UNSUPPORTED_OPCODE_ERR, 0) == 0 ||
               m.rfind(translator::LOAD_ATTR_ERR, 0) == 0) {
      if (const char* note = translator::plain_note(op)) e.note(note);
    }
  }

  [[noreturn]] void unsupported(const std::string& op) const {
    throw KivoscriptException::in_function(translator::UNSUPPORTED_OPCODE_ERR + op, f_.text());
  }

  void handle(const ListingLine& line) {
    const int offset = parse_offset(line.offset);
    std::string op = line.op_code;
    std::string number = line.number;

    if (prev_record_) {
      const std::string_view* form =
          slices_ ? slice_form(op, slices_->start_absent, slices_->stop_absent) : nullptr;
      if (form) {
        op = std::string(*form);
      } else if (!print_pop_due_ && !prev_dropped_) {
        examined_ = prev_record_;
        const long long width = static_cast<long long>(offset) - *prev_offset_;
        if (width != prev_record_->WIDTH)
          throw InternalError("Instruction " + prev_record_->text() + " has a WIDTH of " +
                              std::to_string(prev_record_->WIDTH) +
                              " but the compiled code indicates a width of " +
                              std::to_string(width));
      }
    }
    if (!line.line_number.empty()) current_line_ = parse_offset(line.line_number);

    if (op == "CALL_METHOD") {
      op = "CALL_FUNCTION";
    } else if (op == "DUP_TOP_TWO") {
      op = "DUP_TOPX";
      number = "2";
    }
    slices_.reset();

    const instructions::InstructionClass* cls = nullptr;
    if (print_pop_due_) {
      if (op != "POP_TOP") throw KivoscriptException(translator::PRINT_RETURN_ERR);
      print_pop_due_ = false;
    } else if (is_dropped(op)) {
      prev_dropped_ = true;
      return;
    } else if ((cls = instructions::find_instruction_class(op))) {
      // a record of that kind, below
    } else if (op == "BUILD_SLICE") {
      build_slice(offset, number);
    } else if (op == "CALL_FUNCTION_KW") {
      const long long n = number.empty() ? 0 : std::stoll(number);
      auto [print_offset, print_item] = f_.convert_to_print_no_newline(static_cast<int>(n - 1), offset);
      prev_offset_ = print_offset;
      prev_record_ = print_item;
      examined_ = print_item;
      print_pop_due_ = true;
    } else if (op == "LOAD_METHOD" || op == "LOAD_DEREF") {
      if (!prev_offset_) unsupported(op);
      auto it = f_.instructions.find(*prev_offset_);
      InstructionPtr previous = it == f_.instructions.end() ? nullptr : it->second;
      // A free variable is no attribute: folding it into the global before
      // it would call the wrong function. Neither is a second fold of one
      // load.
      if (previous && previous->kind() == instructions::Kind::LoadGlobal &&
          (op == "LOAD_DEREF" || previous->WIDTH != 2))
        unsupported(op);
      f_.parse_load_attr(previous, line.details);
    } else {
      unsupported(op);
    }

    if (cls) {
      auto record = (*cls)(&f_, line.line_number, op, number, line.details, current_line_);
      f_.instructions[offset] = record;
      prev_offset_ = offset;
      prev_record_ = record;
    }
    prev_dropped_ = false;
  }

  int parse_offset(const std::string& digits) const {
    try {
      std::size_t used = 0;
      long long v = std::stoll(digits, &used);
      if (used == digits.size() && v >= 0 && v <= 0x7FFFFFFF) return static_cast<int>(v);
    } catch (const std::exception&) {
    }
    throw InternalError("listing field '" + digits + "' is not an offset (" + f_.text() + ")");
  }

  // BUILD_SLICE: the node's SLICE+n forms take only the bounds present, so
  // a None load that stands for an omitted bound is removed.
  void build_slice(int offset, const std::string& number) {
    if (number == "3") unsupported("BUILD_SLICE 3");
    auto start = f_.find_start_of_line(current_line_);
    if (!start) throw KivoscriptException::in_function(
        "slice on line " + std::to_string(current_line_) +
            " cannot be translated: no instruction starts the line",
        f_.text());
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
          f_.text());
    auto absent = [&](const KivoFunc::Chunk& c) {
      return c.size() == 1 && c.front().second->details == "None";
    };
    const auto& start_chunk = (*chunks)[chunks->size() - 2];
    const auto& stop_chunk = chunks->back();
    SliceFlags flags{absent(start_chunk), absent(stop_chunk)};
    if (flags.start_absent) f_.instructions.erase(start_chunk.front().first);
    if (flags.stop_absent) f_.instructions.erase(stop_chunk.front().first);
    if (examined_) examined_->WIDTH += 2;
    slices_ = flags;
  }

  void count_locals() {
    long long highest = f_.num_arguments - 1;
    for (const auto& [offset, record] : f_.instructions) {
      const auto& op = record->op_code;
      if (op.size() >= 5 && op.compare(op.size() - 5, 5, "_FAST") == 0 && record->number &&
          *record->number > highest)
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
  bool print_pop_due_ = false;
  bool prev_dropped_ = false;
};

std::shared_ptr<KivoFunc> KivoFunc::from_listing(const ListingInput& input) {
  auto f = std::make_shared<KivoFunc>();
  f->name = input.name;
  f->module = input.module;
  f->filename = input.filename;
  f->num_arguments = input.num_arguments;
  f->listing_ = input.text;
  Translator(*f).run(translator::read_listing(input.text));
  logger().debug("Disassembly of function " + input.code_repr + ":\n" + input.text);
  return f;
}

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
  input.code_repr = py::repr(code);
  auto signature = py::call(py::attr(py::import("inspect"), "signature"), {function});
  input.num_arguments =
      static_cast<int>(PyObject_Length(py::attr(signature, "parameters").get()));
  input.text = listing::disassemble(function).text;
  auto f = from_listing(input);
  f->function = function;
  return f;
}

}  // namespace kivo
