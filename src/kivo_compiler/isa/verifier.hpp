// Static check of node code before it is written to an image or executed:
// decoding, operand ranges, jump targets, and a walk over every path that
// proves the value stack and the loop blocks consistent. Works on plain
// bytes and table sizes, so the image builder and the image reader can both
// feed it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::isa {

// One function as an image holds it.
struct FunctionCode {
  std::string name;
  std::vector<std::uint8_t> code;      // node instructions, after the fast-space byte
  unsigned fast_space = 0;             // argument and local slots the node provides
  std::optional<unsigned> arguments;   // when known (the image does not record it)

  // From the bytes a function occupies in an image: the fast-space byte,
  // then its code. Empty bytes give fast space 0 and no code.
  static FunctionCode from_image_bytes(std::string name, const std::vector<std::uint8_t>& bytes);
};

// Sizes of the image's tables that instruction operands index.
struct TableSizes {
  std::size_t constants = 0;
  std::size_t globals = 0;
};

// The first fault found in a function.
struct Problem {
  std::string function;
  std::optional<unsigned> offset;  // node offset of the instruction; none for the whole function
  std::string instruction;         // e.g. "JUMP_ABSOLUTE 40"; empty without an offset
  std::string reason;              // plain words

  // "invalid node code in function F at offset 7 (JUMP_ABSOLUTE 40): REASON"
  std::string message() const;
};

struct Verdict {
  std::optional<Problem> problem;
  unsigned max_stack = 0;  // deepest value stack on any path (meaningful without a problem)
};

Verdict verify_function(const FunctionCode& function, const TableSizes& tables);

// The first problem of every function that has one, in the given order.
std::vector<Problem> verify_image(const std::vector<FunctionCode>& functions,
                                  const TableSizes& tables);

}  // namespace kivo::isa
