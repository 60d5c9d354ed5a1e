// Instruction records: one per kept instruction of a translated function,
// keyed by its interpreter offset. A record knows its kind (node opcode and
// width, opcode_table.hpp), resolves its operand in scan() once the image
// builder has settled constants and globals, and encodes itself in
// to_bytes() once the function has laid out its node offsets.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo_compiler/isa/opcode_table.hpp"
#include "kivo_compiler/listing/record.hpp"
#include "kivo_compiler/source/source_manager.hpp"

namespace kivo {

class KivoValue;

namespace instructions {

// The instruction set's names, as the translator's instructions use them.
using isa::Compare;
using isa::compare_name;
using isa::Family;
using isa::Flow;
using isa::Kind;
using isa::kind_info;
using isa::KindInfo;
using isa::KINDS;
using isa::listed_byte;
using isa::NODE_JUMP_NAMES;
using isa::OPCODE_MAP;
using isa::OpcodeEntry;
using isa::stack_effect;
using isa::StackEffect;

class Instruction;

// A function's records by interpreter offset, walked in ascending order.
using InstructionMap = std::map<int, std::shared_ptr<Instruction>>;

// What a record needs of the function that owns it. KivoFunc implements it;
// keeping it abstract here keeps this module below the translator.
class InstructionOwner {
 public:
  virtual ~InstructionOwner() = default;
  // "%s, function %s()": names the function in error messages.
  virtual std::string text() const = 0;
  // The function's name as the script spells it, where there is one.
  virtual std::optional<std::string> function_name() const { return std::nullopt; }
  virtual InstructionMap& instruction_map() = 0;
  virtual const InstructionMap& instruction_map() const = 0;
  // File name given to get_constant; nothing for hand-written descriptions
  // and native stubs.
  virtual std::optional<std::string> constant_filename() const = 0;
};

// The image builder's side of scan(): KviGenerator implements it.
class ScanContext {
 public:
  virtual ~ScanContext() = default;
  // The constant a LOAD_CONST carries, found by its key and created on
  // first use under `text`, its printable form. The file name is
  // remembered as the constant's first reference.
  virtual std::shared_ptr<KivoValue> get_constant(const listing::Literal& literal,
                                                  const std::string& text,
                                                  const std::optional<std::string>& filename) = 0;
  // A constant known by name: a folded global, a native wrapper
  // ("_wrapped_<symbol>"), a built-in a description loads.
  virtual std::shared_ptr<KivoValue> get_named_constant(
      const std::string& name, const std::optional<std::string>& filename) = 0;
  // The global of that name; fails (InternalError) for an unknown name.
  virtual std::shared_ptr<KivoValue> get_global(const std::string& name) = 0;
};

// What scan() resolved: nothing before scan; the record's number; the
// constant or global; or the jump target record. The target is owned by the
// function's map, not by the jump: a loop that jumps to itself would
// otherwise keep itself alive.
using Argument = std::variant<std::monostate, long long, std::shared_ptr<KivoValue>,
                              std::weak_ptr<Instruction>>;

// An instruction kind as the opcode map hands it out: make records of it.
class InstructionClass {
 public:
  constexpr explicit InstructionClass(Kind k) : kind_(k) {}
  const KindInfo& info() const { return kind_info(kind_); }
  Kind kind() const { return kind_; }
  std::string_view name() const { return info().name; }
  int KIVO_OP() const { return info().kivo_op; }
  int KIVO_WIDTH() const { return info().kivo_width; }
  // Interpreter width of a fresh record; every kind stands for 2 bytes.
  static constexpr int WIDTH = 2;
  // Instruction(function, line_number, op_code, number, details, part_of_line_num)
  // with line_number and number as listing text (empty text gives none).
  std::shared_ptr<Instruction> operator()(InstructionOwner* function, std::string_view line_number,
                                          std::string op_code, std::string_view number,
                                          std::string details, int part_of_line_num) const;
  // The same from values already read.
  std::shared_ptr<Instruction> make(InstructionOwner* function, std::optional<int> line_number,
                                    std::string op_code, std::optional<long long> number,
                                    std::string details, int part_of_line_num) const;

 private:
  Kind kind_;
};

// The ordered opcode map: interpreter opcode name to instruction kind.
using OpcodeMap = std::vector<std::pair<std::string, InstructionClass>>;

// Built once, shared by every translated function and the disassembler.
const OpcodeMap& get_instructions();
// Lookup in the opcode map by name, for listings and descriptions read as
// text; nothing for a name it lacks.
const InstructionClass* find_instruction_class(std::string_view op_code);
// The opcode map's entry of a kind, with the interpreter name it is listed
// under; nothing for a kind the map lacks.
const OpcodeMap::value_type* opcode_entry(Kind kind);

class Instruction {
 public:
  Instruction(Kind kind, InstructionOwner* function, std::string_view line_number,
              std::string op_code, std::string_view number, std::string details,
              int part_of_line_num);
  Instruction(Kind kind, InstructionOwner* function, std::optional<int> line_number,
              std::string op_code, std::optional<long long> number, std::string details,
              int part_of_line_num);

  // LoadCString(function, symbol): a LOAD_CONST of the constant that the
  // native import registers for a linked symbol.
  static std::shared_ptr<Instruction> LoadCString(InstructionOwner* function,
                                                  const std::string& symbol);

  Kind kind() const { return kind_; }
  const KindInfo& info() const { return kind_info(kind_); }
  std::string_view class_name() const { return info().name; }
  int KIVO_OP() const { return info().kivo_op; }
  int KIVO_WIDTH() const { return info().kivo_width; }
  // The kind's PY_OP (leading byte of a pop-and-branch sequence), else 0.
  int PY_OP() const { return info().py_op; }
  bool is_jump() const;
  // The interpreter offset a jump record at `key` goes to (before scan's
  // adjustment); nothing for other kinds or without a number.
  std::optional<long long> interpreter_target(int key) const;

  // "<%s %s %s %s %s>": kind, line_number, op_code, number, details;
  // ReturnValue is "<ReturnValue>".
  std::string text() const;

  // Resolves the operand: the jump target in the owner's map (with one
  // retry two bytes further), the constant or the global from the builder,
  // else the number. key is the record's interpreter offset.
  void scan(ScanContext& builder, InstructionOwner& function, int key);

  // Exactly KIVO_WIDTH() bytes. Requires scan() and the owner's compile
  // step to have set every kvi_offset.
  std::vector<std::uint8_t> to_bytes() const;

  // The source-line cache shared by every record, for the whole process;
  // the loader sets its root path and loads the main script into it.
  static SourceManager& source_manager();

  InstructionOwner* function = nullptr;
  std::optional<int> line_number;
  std::string op_code;
  // The 3.7 opcode number the record was read from; 0 for records made here.
  int interpreter_op = 0;
  std::optional<long long> number;
  // What the listing shows in parentheses: the name for name operands, the
  // printable form of a constant (for messages and listings only).
  std::string details;
  // LOAD_CONST of a literal: the constant itself. Empty for a load by name
  // (a folded global, a description's built-in).
  listing::Literal constant;
  int part_of_line_num = 0;
  // The line a traceback shows for this instruction (the listing's
  // host_line); 0 for records the translation made up.
  int host_line = 0;
  int WIDTH = 2;
  int kvi_offset = 0;
  Argument argument;

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::shared_ptr<Instruction> target() const;
  int target_offset() const;
  long long required_number() const;
  int value_index() const;

  Kind kind_;
  InstructionOwner* scan_owner_ = nullptr;  // whose map the jump was resolved in
  int target_key_ = -1;                     // interpreter offset it resolved to
};

using InstructionPtr = std::shared_ptr<Instruction>;

}  // namespace instructions

using instructions::get_instructions;
using instructions::Instruction;
using instructions::InstructionMap;
using instructions::InstructionOwner;
using instructions::ScanContext;

}  // namespace kivo
