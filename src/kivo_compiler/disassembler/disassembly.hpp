// Node bytecode back into readable lines, one per node instruction. A plain
// table-driven decoder (node_code.hpp): the opcode and width of every kind
// come from the instruction set's own table. Needs no interpreter; a
// compiled function is listed through whatever can compile it.
#pragma once
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::disassembler {

struct TableEntry {
  int kivo_op;
  int kivo_width;
};

// The opcode map without the two branch-or-pop names, plus JUMP_IF_TRUE and
// JUMP_IF_FALSE (the first three bytes of the branch sequences), in order.
const std::vector<std::pair<std::string, TableEntry>>& INSTR_CLASSES_DICT();
// Opcode byte to name: a later name wins a shared opcode; byte 55 lists as
// INPLACE_ADD.
const std::map<int, std::string>& CLASS_NAME_DICT();
// COMPARE_OP operand to text.
const std::vector<std::string>& COMPARE_OPS();

// Index to text; an empty map counts as none.
using NameDict = std::map<int, std::string>;
// Texts in index order (index k shows texts[k]); an empty list counts as none.
using NameList = std::span<const std::string_view>;

// What Disassembly(code, {}, constants).to_list() gives, for callers that
// hold their constants' texts in index order: each line is written once,
// with no intermediate records.
std::vector<std::string> list_code(std::span<const std::uint8_t> code, NameList constants);

// A function that compiles to its image bytes: the translator's function.
template <class F>
concept CompiledFunction = requires(F& f) {
  { f.compile() } -> std::convertible_to<std::vector<std::uint8_t>>;
  { f.name } -> std::convertible_to<std::string>;
  f.text();
};

class Disassembly {
 public:
  // The function's compiled code, after a "name():" header. The function
  // must be in the image (every operand resolved); otherwise this fails
  // with a KivoscriptException naming it.
  template <CompiledFunction F>
  explicit Disassembly(F& function, const NameDict& global_dict = {},
                       const NameDict& constant_dict = {}) {
    std::vector<std::uint8_t> code;
    try {
      code = function.compile();
    } catch (const InternalError& e) {
      throw KivoscriptException::in_function(std::string("cannot list the function: ") + e.what(),
                                             function.text(), function.name);
    }
    entries_.emplace_back(function.name + "():");
    decode(code, global_dict, constant_dict);
  }
  // Raw bytes: the fast-space byte, then node instructions. Malformed input
  // is listed as far as it goes and never read beyond its end.
  explicit Disassembly(const std::vector<std::uint8_t>& code, const NameDict& global_dict = {},
                       const NameDict& constant_dict = {});

  // "%5d (0x%02X) %-20s%s" per instruction, to standard output.
  void dump() const;
  void dump(std::ostream& out) const;
  // "%d: (0x%02X) %s%s" per instruction.
  std::vector<std::string> to_list() const;

 private:
  struct Record {
    unsigned offset;
    int shown_opcode;
    std::string_view name;  // from the opcode table
    std::string operand;
  };
  using Entry = std::variant<std::string, Record>;

  void decode(const std::vector<std::uint8_t>& code, const NameDict& global_dict,
              const NameDict& constant_dict);

  std::vector<Entry> entries_;
};

}  // namespace kivo::disassembler

namespace kivo {
using disassembler::Disassembly;
}
