// Assembly of a compiled unit into 3.7 wordcode (EXTENDED_ARG prefixes,
// jump offsets settled by iteration, the line number table), the peephole
// pass, and the disassembler's records of the result.
#pragma once
#include <string>
#include <vector>

#include "kivo_compiler/listing/codegen.hpp"
#include "kivo_compiler/listing/record.hpp"

namespace kivo::listing {

struct CodeWord {
  uint8_t op = 0;
  uint8_t arg = 0;
};

struct Bytecode {
  std::vector<CodeWord> code;
  std::vector<uint8_t> lnotab;  // (offset delta, signed line delta) pairs
  std::vector<int> host_lines;  // per code word: its instruction's Instr::host_line
  int firstlineno = 0;
  std::vector<Constant> consts;  // the unit's constants plus those the peephole pass adds
};

Bytecode assemble(const CodeUnit& unit);

// The 3.7 peephole optimizer, in place.
void peephole(Bytecode& bc);

// What dis.disassemble prints for the code, as records, and the last line
// the line table names (it sets the width of the line-number column).
struct Disassembly {
  std::vector<Record> records;
  int max_line = 0;
};
Disassembly disassembly(const Bytecode& bc, const CodeUnit& unit, const std::string& filename);

}  // namespace kivo::listing
