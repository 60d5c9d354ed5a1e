// What to tell a user about a name node code reads that is neither a node
// built-in, a script function nor a module-level value.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kivo::image {

struct UnknownName {
  std::string message;              // what the name is
  std::optional<std::string> note;  // "did you mean writePin?"
};

// A name of the interpreter's built-ins is said to be one the node lacks;
// any other is not defined in the script, with the nearest of `known` (by
// edits, case aside) suggested when it is close enough to be a misspelling.
UnknownName describe_unknown_name(const std::string& name, const std::vector<std::string>& known);

// The entry of `known` nearest to `name`, if close enough to be a misspelling.
std::optional<std::string> nearest_name(const std::string& name, const std::vector<std::string>& known);

}  // namespace kivo::image
