// Failure texts of the translator and the print rewriting.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "kivo_compiler/listing/opcodes.hpp"

namespace kivo::translator {

inline const std::string UNSUPPORTED_OPCODE_ERR = "unsupported op-code: ";
inline const std::string LOAD_ATTR_ERR = "LOAD_ATTR must follow a LOAD_GLOBAL, not a: ";
inline const std::string PRINT_RETURN_ERR = "Return value from print() cannot be used";
inline const std::string PRINT_LIMITATION_ERR =
    "Limited print support is included in kivo_compiler for now. Please consult documentation.";

// A line in plain words for failures that name interpreter opcodes: what
// the script wrote that the node cannot run. Nothing for other opcodes.
const char* plain_note(listing::Op op_code);

// Note for a keyword call that is not print(..., end='').
inline const std::string KEYWORD_NOTE = "keyword arguments are only accepted as print(..., end='')";

// The chunker was asked to merge more chunks than it holds. Callers that
// can try elsewhere catch it; the others turn it into a script error.
class ChunkMergeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kivo::translator
