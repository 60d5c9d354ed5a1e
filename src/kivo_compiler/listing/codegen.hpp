// Code generation: one scope's statements to a linear instruction list with
// jump labels, constants, names and local slots numbered as 3.7 numbers them.
#pragma once
#include <string>
#include <vector>

#include "kivo_compiler/listing/record.hpp"
#include "kivo_compiler/listing/scopes.hpp"

namespace kivo::listing {

struct Constant {
  py::Ref value;          // null for a code object
  Scope* code = nullptr;  // the nested code object's scope
  std::string key;        // constant_key of the value; empty for a code object
};

struct Instr {
  uint8_t op = 0;
  int arg = 0;
  int target = -1;  // label of a jump
  int lineno = 0;   // 0: no line recorded for this instruction
  int host_line = 0;  // the line the host interpreter dates it by; 0: none
};

struct CodeUnit {
  Scope* scope = nullptr;
  std::vector<Instr> code;
  std::vector<int> labels;  // label -> index in code of the instruction that follows it
  std::vector<Constant> consts;
  std::vector<std::string> names, varnames;
  std::vector<std::string> cellvars, freevars;
  int firstlineno = 0;
  int argcount = 0;
  std::vector<int> notes;  // Tree::notes of the folded constants the code loads
};

// Compiles one scope (not its nested scopes; they are constants). Throws
// KivoscriptException for constructs that 3.7 rejects or that are not
// modelled, naming the construct and its line.
CodeUnit compile_scope(Scope* scope);

}  // namespace kivo::listing
