/*
 * Turns a simulator value into the analyser's value tree and hands it to the analyser's repr, so
 * the result line reads exactly like the analyser's listings. The conversion recurses through
 * tuples, and the Program supplies names for function and built-in indices.
 */
#include "kivo_compiler/sim/notation.hpp"

#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/analysis/value.hpp"

namespace kivo::sim {

namespace {

analysis::Value convert(const Value& v, const Program& program) {
  using A = analysis::Value;
  switch (v.kind()) {
    case Kind::None: return A();
    case Kind::Bool: return A::boolean(v.num() != 0);
    case Kind::Int: return A::integer(v.num());
    // Which literal form a str takes is decided by reads_as_text over all its bytes.
    case Kind::Str: return analysis::reads_as_text(v.str_bytes()) ? A::str(v.str_bytes()) : A::bytes(v.str_bytes());
    case Kind::Tuple: {
      A::Items items;
      for (const auto& x : v.tuple_items()) items.push_back(convert(x, program));
      return A::tuple(std::move(items));
    }
    case Kind::ByteList: {
      A::Items items;
      // A byte list becomes a list of ints, one per byte.
      for (auto b : v.list_items()) items.push_back(A::integer(b));
      return A::list(std::move(items));
    }
    case Kind::Func: {
      const std::string name = program.function_name(static_cast<std::uint16_t>(v.num()));
      // A name that already starts with "ANONYMOUS @ " is printed as it is. Any other name is
      // wrapped with its index: index 3 named f gives "script-func @ 3 (f)".
      if (name.rfind("ANONYMOUS @ ", 0) == 0) return A::str(name);
      return A::str("script-func @ " + std::to_string(v.num()) + " (" + name + ")");
    }
    case Kind::Builtin:
      return A::str("built-in: " + std::to_string(v.num()) + " (" + program.builtin_name(v.num()) + ")");
    // Every remaining kind prints as the fixed word iterator.
    default: return A::str("iterator");
  }
}

}  // namespace

std::string notation(const Value& v, const Program& program) { return analysis::repr(convert(v, program)); }

}  // namespace kivo::sim
