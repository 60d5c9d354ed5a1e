// Native functions declared in comments of a C source, for example
//
//     /* API: int crc(str data, int length) */
//     // INTERNAL: bool ready()
//
// A keyword ("API", "DEBUG_API", "INTERNAL") directly followed by ":" sets
// the kind of every later declaration of the same comment. A declaration is
// a type word and a name, then the parameters (type word and name each) in
// parentheses, with exactly one space or tab between a type word and its
// name. Text that does not fit is skipped silently: mistakes surface when
// the generated wrappers are compiled.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::native {

struct CDeclaration {
  std::string kind;  // "API", "DEBUG_API" or "INTERNAL"
  // (type word, name) pairs: first the result type and the function name,
  // then one pair per parameter. Never empty.
  std::vector<std::pair<std::string, std::string>> signature;

  const std::string& name() const { return signature.front().second; }
  const std::string& return_type() const { return signature.front().first; }
  size_t num_parameters() const { return signature.size() - 1; }
  bool operator==(const CDeclaration&) const = default;
};

// Type words passed as the stack value itself, with the C type they stand for.
const std::map<std::string, std::string>& SIMPLE_TYPES();
// Result type codes of the simple words (names of the VM's type codes).
const std::map<std::string, std::string>& KIVO_TYPES();
// Whether a parameter of this type word can be converted by a wrapper.
bool is_supported_parameter_type(const std::string& type_word);

// Appends the declarations of one comment (markers included) to `api`.
void parse_comment(std::string_view comment, std::vector<CDeclaration>& api);

// All declarations of a C source: first those of its block comments that
// contain "API:", then those of every run of lines starting with "//" that
// another line follows; each in source order.
std::vector<CDeclaration> collect_declarations(std::string_view source);

}  // namespace kivo::native
