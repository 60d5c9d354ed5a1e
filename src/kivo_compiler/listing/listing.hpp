// Instruction listings in the layout and opcode set of the 3.7 disassembler.
//
// The embedded interpreter's own bytecode is of a later version, so the
// listings the function translator reads are produced here, from the
// function's syntax tree, by our own compiler passes.
#pragma once
#include <string>
#include <vector>

#include "kivo_compiler/listing/fold_note.hpp"
#include "kivo_compiler/listing/record.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::listing {

// Source text for code objects whose file name is not a real file; the
// loader registers the main script's text under "<string>".
void register_source(const std::string& code_filename, const std::string& text);

struct FunctionListing {
  std::vector<Record> records;  // the instructions, as the disassembler lists them
  int max_line = 0;             // for listing_text(records, max_line)
  std::string text;      // exactly what the disassembler prints, line ends included
  std::string name;      // code object name (<lambda>, <listcomp>, ...)
  std::string qualname;  // outer.<locals>.inner
  int firstlineno = 0;   // first decorator's line for a decorated function
  int argcount = 0;      // from the real function object when there is one
  // Folded constants of this function whose value the node would not have
  // computed, each once: the line and what differs.
  std::vector<FoldNote> fold_notes;
};

// The listing of an interpreter function object, found by its code object's
// co_filename, co_firstlineno and co_name (nested functions and lambdas
// too). Throws KivoscriptException naming the function and why when the
// source cannot be found or parsed, or a construct is not modelled (naming
// the construct and its line). Without `with_text` the text is left empty
// for the caller to write from the records when it needs it.
FunctionListing disassemble(const py::Ref& function, bool with_text = true);

// Every function code object of a source text, depth-first in source order,
// without running it.
std::vector<FunctionListing> listings_of_source(const std::string& text,
                                                const std::string& filename = "<string>");

}  // namespace kivo::listing
