/*
 * Builds, resolves and encodes instruction records. The opcode map is built once from OPCODE_MAP,
 * with lazily built indexes by name and by kind. InstructionClass makes records from listing text
 * or from values already parsed. Instruction::scan runs next: it binds each operand to a jump
 * target record in the owner's map, or to a constant or global from the ScanContext. to_bytes runs
 * last: it reads the node offsets set by the owner and range-checks each operand. Values that do
 * not fit are raised as script errors that name the function.
 */
#include "kivo_compiler/instructions/instruction.hpp"

#include <charconv>
#include <unordered_map>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/values/kivo_value.hpp"

namespace kivo::instructions {

namespace {

// Listing text to a number; empty text is none.
template <class T>
std::optional<T> parse_listing_number(std::string_view text, std::string_view field) {
  // Requires the whole text to be a number: "12" parses, while "12a" and " 12" throw
  // InternalError.
  if (text.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    throw InternalError("instruction " + std::string(field) + " is not a number: '" +
                        std::string(text) + "'");
  return v;
}

std::string opt_text(const std::optional<long long>& v) {
  return v ? std::to_string(*v) : "None";
}

// Big-endian: 0x1234 is written as 0x12 then 0x34.
void put16(std::vector<std::uint8_t>& out, long long v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::shared_ptr<Instruction> InstructionClass::operator()(InstructionOwner* function,
                                                          std::string_view line_number,
                                                          std::string op_code,
                                                          std::string_view number,
                                                          std::string details,
                                                          int part_of_line_num) const {
  const auto line = parse_listing_number<int>(line_number, "line number");
  const auto argument = parse_listing_number<long long>(number, "argument");
  return make(function, line, std::move(op_code), argument, std::move(details), part_of_line_num);
}

std::shared_ptr<Instruction> InstructionClass::make(InstructionOwner* function,
                                                    std::optional<int> line_number,
                                                    std::string op_code,
                                                    std::optional<long long> number,
                                                    std::string details,
                                                    int part_of_line_num) const {
  return std::make_shared<Instruction>(kind_, function, line_number, std::move(op_code), number,
                                       std::move(details), part_of_line_num);
}

const OpcodeMap& get_instructions() {
  // Built on first call and kept for the process, so the string_view keys and pointers taken from
  // it below stay valid.
  static const OpcodeMap map = [] {
    OpcodeMap m;
    m.reserve(std::size(OPCODE_MAP));
    for (const auto& e : OPCODE_MAP) m.emplace_back(std::string(e.name), InstructionClass(e.kind));
    return m;
  }();
  return map;
}

const InstructionClass* find_instruction_class(std::string_view op_code) {
  static const std::unordered_map<std::string_view, const InstructionClass*> index = [] {
    std::unordered_map<std::string_view, const InstructionClass*> m;
    for (const auto& [name, cls] : get_instructions()) m.emplace(name, &cls);
    return m;
  }();
  auto it = index.find(op_code);
  return it == index.end() ? nullptr : it->second;
}

const OpcodeMap::value_type* opcode_entry(Kind kind) {
  static const auto by_kind = [] {
    std::vector<const OpcodeMap::value_type*> m;
    for (const auto& entry : get_instructions()) {
      const auto k = static_cast<std::size_t>(entry.second.kind());
      if (m.size() <= k) m.resize(k + 1, nullptr);
      // When several names map to one kind, the first listed entry is kept.
      if (!m[k]) m[k] = &entry;
    }
    return m;
  }();
  const auto k = static_cast<std::size_t>(kind);
  return k < by_kind.size() ? by_kind[k] : nullptr;
}

Instruction::Instruction(Kind kind, InstructionOwner* function_, std::string_view line_number_,
                         std::string op_code_, std::string_view number_, std::string details_,
                         int part_of_line_num_)
    : Instruction(kind, function_, parse_listing_number<int>(line_number_, "line number"),
                  std::move(op_code_), parse_listing_number<long long>(number_, "argument"),
                  std::move(details_), part_of_line_num_) {}

Instruction::Instruction(Kind kind, InstructionOwner* function_, std::optional<int> line_number_,
                         std::string op_code_, std::optional<long long> number_,
                         std::string details_, int part_of_line_num_)
    : function(function_),
      line_number(line_number_),
      op_code(std::move(op_code_)),
      number(number_),
      details(std::move(details_)),
      part_of_line_num(part_of_line_num_),
      kind_(kind) {}

std::shared_ptr<Instruction> Instruction::LoadCString(InstructionOwner* function,
                                                      const std::string& symbol) {
  // The symbol goes in details; scan's CString case looks it up as "_wrapped_" plus the symbol.
  return std::make_shared<Instruction>(Kind::LoadCString, function, "", "LOAD_CONST", "0", symbol,
                                       0);
}

SourceManager& Instruction::source_manager() {
  // A single cache created on first call and shared by all records.
  static SourceManager shared;
  return shared;
}

bool Instruction::is_jump() const {
  switch (info().family) {
    case Family::JumpAbsolute:
    case Family::PopJump:
    case Family::BranchOrPop:
    case Family::Relative:
    case Family::SetupLoop:
      return true;
    default:
      return false;
  }
}

std::optional<long long> Instruction::interpreter_target(int key) const {
  if (!is_jump() || !number) return std::nullopt;
  const Family f = info().family;
  // Relative and loop-setup jumps count from the end of this 2-byte instruction: key 10 with
  // number 6 goes to 18; others hold the absolute offset.
  if (f == Family::Relative || f == Family::SetupLoop) return key + *number + WIDTH;
  return *number;
}

std::string Instruction::text() const {
  if (kind_ == Kind::ReturnValue) return "<ReturnValue>";
  return "<" + std::string(class_name()) + " " +
         (line_number ? std::to_string(*line_number) : "None") + " " + op_code + " " +
         opt_text(number) + " " + details + ">";
}

void Instruction::fail(const std::string& what) const {
  std::string where = function ? " (" + function->text() + ")" : "";
  throw InternalError(what + " in instruction " + text() + where);
}

long long Instruction::required_number() const {
  if (!number) fail("missing argument");
  return *number;
}

void Instruction::scan(ScanContext& builder, InstructionOwner& owner, int key) {
  // Reset first, so a second scan never keeps the previous operand.
  argument = number ? Argument(*number) : Argument();
  switch (info().family) {
    case Family::JumpAbsolute:
    case Family::PopJump:
    case Family::BranchOrPop:
    case Family::Relative:
    case Family::SetupLoop: {
      required_number();
      long long target = *interpreter_target(key);
      const auto& map = owner.instruction_map();
      const long long wanted = target;
      auto it = map.find(static_cast<int>(target));
      // The interpreter's jump may point at an EXTENDED_ARG prefix, a line
      // the translator dropped, or a None bound a slice no longer loads:
      // none of them does anything on the node, so the target is the next
      // instruction that is kept.
      const long long last = map.empty() ? -1 : map.rbegin()->first;
      // Steps forward two bytes at a time, moving number with it, until a kept record is found or
      // the last key is passed: target 12 with 14 present becomes 14.
      while (it == map.end() && target < last) {
        target += 2;
        *number += 2;
        it = map.find(static_cast<int>(target));
      }
      if (it == map.end()) fail("jump target " + std::to_string(wanted) + " not found");
      scan_owner_ = &owner;
      target_key_ = it->first;
      // Held weakly; the owner's map keeps the target alive.
      argument = std::weak_ptr<Instruction>(it->second);
      break;
    }
    case Family::Const: {
      // A literal is found by its key; a load by name goes through get_named_constant.
      auto value = constant ? builder.get_constant(constant, details, owner.constant_filename())
                            : builder.get_named_constant(details, owner.constant_filename());
      if (!value) fail("constant '" + details + "' not known");
      argument = value;
      break;
    }
    case Family::CString: {
      auto value = builder.get_named_constant("_wrapped_" + details, owner.constant_filename());
      if (!value) fail("native symbol '" + details + "' not registered");
      argument = value;
      break;
    }
    case Family::Global:
    case Family::GlobalByte: {
      auto value = builder.get_global(details);
      if (!value) fail("global '" + details + "' not known");
      argument = value;
      break;
    }
    default:
      break;
  }
}

std::shared_ptr<Instruction> Instruction::target() const {
  // Look the target up again by its key: the builder may have replaced the
  // record there (a folded global) after this one was scanned.
  if (scan_owner_) {
    const auto& map = scan_owner_->instruction_map();
    auto it = map.find(target_key_);
    if (it != map.end()) return it->second;
  }
  if (auto p = std::get_if<std::weak_ptr<Instruction>>(&argument))
    if (auto t = p->lock()) return t;
  fail("jump not resolved");
}

// This is the target's node offset, so it is only meaningful once the owner has laid out every
// record.
int Instruction::target_offset() const { return target()->kvi_offset; }

int Instruction::value_index() const {
  auto p = std::get_if<std::shared_ptr<KivoValue>>(&argument);
  if (!p || !*p) fail("operand not resolved");
  // The value must already have a table index from the builder.
  if (!(*p)->index) fail("value " + (*p)->describe() + " has no table index");
  return *(*p)->index;
}

std::vector<std::uint8_t> Instruction::to_bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(KIVO_WIDTH());
  const auto op = static_cast<std::uint8_t>(KIVO_OP());
  // Values that outgrow their operand are limits of the script (a function
  // or an image too large), reported where the script reaches them.
  auto checked = [&](long long v, long long lo, long long hi, const char* field) {
    // When the owner has a function name, the error names it; when the owner has a constant file
    // name, the error is placed at part_of_line_num in that file.
    if (v < lo || v > hi) {
      std::string message = std::string(field) + " " + std::to_string(v) +
                            " is beyond the node's limit of " + std::to_string(lo) + ".." +
                            std::to_string(hi);
      if (is_jump()) message = "the function is too large for the node's jump range: " + message;
      KivoscriptException e = !function ? KivoscriptException(message)
                              : function->function_name()
                                  ? KivoscriptException::in_function(message, function->text(),
                                                                     *function->function_name())
                                  : KivoscriptException::in_function(message, function->text());
      if (auto file = function ? function->constant_filename() : std::nullopt)
        e.at(*file, part_of_line_num);
      throw e;
    }
    return v;
  };
  switch (info().family) {
    case Family::Plain:
    case Family::NodeOnly:
      out.push_back(op);
      break;
    case Family::ByteNumber:
      out.push_back(op);
      out.push_back(static_cast<std::uint8_t>(checked(required_number(), 0, 255, "operand")));
      break;
    case Family::WordNumber:
      out.push_back(op);
      put16(out, checked(required_number(), 0, 0xFFFF, "operand"));
      break;
    case Family::JumpAbsolute:
    case Family::SetupLoop:
      out.push_back(op);
      put16(out, checked(target_offset(), 0, 0xFFFF, "code offset"));
      break;
    case Family::Relative:
      out.push_back(op);
      // Measured from the end of this instruction and written as two's complement: target 10 and
      // kvi_offset 20 with width 3 give -13, written as 0xFFF3.
      put16(out, checked(target_offset() - kvi_offset - KIVO_WIDTH(), -32768, 32767,
                         "jump distance") & 0xFFFF);
      break;
    case Family::PopJump: {
      // JUMP_IF_x +4 over the taken path; taken: POP_TOP, JUMP_ABSOLUTE t;
      // not taken: POP_TOP.
      const auto pop = kind_info(Kind::PopTop).kivo_op;
      out.push_back(static_cast<std::uint8_t>(PY_OP()));
      // The skip is the combined widths of POP_TOP and JUMP_ABSOLUTE taken from kind_info, so the
      // not-taken path lands on the final POP_TOP.
      put16(out, kind_info(Kind::PopTop).kivo_width + kind_info(Kind::JumpAbsolute).kivo_width);
      out.push_back(pop);
      out.push_back(kind_info(Kind::JumpAbsolute).kivo_op);
      put16(out, checked(target_offset(), 0, 0xFFFF, "code offset"));
      out.push_back(pop);
      break;
    }
    case Family::BranchOrPop:
      // The distance counts from the end of the three-byte jump; the node
      // reads it signed, as every displacement.
      out.push_back(op);
      // Only forward distances 0..32767 are accepted here, unlike the signed Relative case.
      put16(out, checked(target_offset() - kvi_offset - kind_info(Kind::JumpIfTrue).kivo_width, 0,
                         32767, "jump distance"));
      out.push_back(kind_info(Kind::PopTop).kivo_op);
      break;
    case Family::Const:
    case Family::CString:
    case Family::Global:
      out.push_back(op);
      // Constants, native wrappers and globals all encode their table index as a 16-bit word.
      put16(out, checked(value_index(), 0, 0xFFFF, "table index"));
      break;
    case Family::GlobalByte:
      out.push_back(op);
      out.push_back(static_cast<std::uint8_t>(checked(value_index(), 0, 255, "global index")));
      break;
  }
  return out;
}

}  // namespace kivo::instructions
