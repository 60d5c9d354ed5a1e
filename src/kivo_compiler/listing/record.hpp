// One instruction of a listing as a record: what the disassembler prints on
// a line, typed. The listing generator produces records; the listing text is
// written from them. A constant operand travels as its value, beside the
// text that only the printed listing and messages show.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/listing/opcodes.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::listing {

// Identity of a constant: equal values of different types stay apart
// (1, 1.0 and True; 0.0 and -0.0), and equal values of one type meet.
std::string constant_key(PyObject* v);

// A constant operand: the value and its constant_key. Empty for a code
// object and for records that load no constant.
struct Literal {
  py::Ref value;
  std::string key;
  explicit operator bool() const { return static_cast<bool>(value); }
  // The same constant, whichever object holds it.
  bool operator==(const Literal& o) const { return key == o.key; }
};

struct Record {
  Op op = NOP;
  int offset = 0;
  int line_start = 0;             // the source line this instruction starts; 0 for none
  bool jump_target = false;       // a jump lands here (">>")
  std::optional<long long> arg;   // the argument number, for opcodes that take one
  std::string arg_text;           // what the parentheses hold; empty when there are none
  Literal constant;               // LOAD_CONST: the constant itself
  int host_line = 0;              // the line a traceback shows for it (Instr::host_line)
  // What the listing shows: the host line is no part of it.
  bool operator==(const Record& o) const {
    return op == o.op && offset == o.offset && line_start == o.line_start &&
           jump_target == o.jump_target && arg == o.arg && arg_text == o.arg_text &&
           constant == o.constant;
  }
};

// Exactly what the disassembler prints for the records, line ends included.
// The line-number column is as wide as the larger of max_line and the
// largest line start needs (the line table may end on a line no instruction
// starts).
std::string listing_text(const std::vector<Record>& records, int max_line = 0);

}  // namespace kivo::listing
