// --replace: constants that get other values at build time and are left out
// of the image CRC.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::image {

// A --replace text that is not OLD=NEW with two literals, or replacements
// that matched no constant. Not a script error: a command-line value the
// user fixes, reported as its message.
class ReplaceError : public UserError {
 public:
  using UserError::UserError;
};

struct ReplacePair {
  std::string old_text;  // repr of OLD, for messages
  py::Ref old_value;     // plain interpreter values
  py::Ref new_value;
  bool matched = false;
};

// Reads each text as OLD=NEW (exactly one "="). Both sides must be literals:
// an integer, a quoted text, bytes, True, False, None, or a parenthesised
// tuple of these. Literal reading only, never evaluation.
std::vector<ReplacePair> build_replace_list(const std::vector<std::string>& replace);

// Index of the first pair whose OLD equals the plain value under the script
// language's equality (True == 1, text never equals bytes), or -1.
int find_replacement(const std::vector<ReplacePair>& pairs, const py::Ref& plain_value);

// Marks every pair whose OLD equals the plain value as matched (a pair counts
// when some constant matches it, whether or not an earlier pair is the one
// applied) and returns the index of the first, or -1.
int match_replacement(std::vector<ReplacePair>& pairs, const py::Ref& plain_value);

// Fails with "Not all expected replacements were made" and the OLD texts of
// the pairs that matched nothing.
void check_all_replaced(const std::vector<ReplacePair>& pairs);

}  // namespace kivo::image
