// Something constant folding found about an expression, for the function
// that loads the folded constant.
#pragma once
#include <string>

namespace kivo::listing {

struct FoldNote {
  int line = 0;
  std::string text;
  bool operator==(const FoldNote&) const = default;
};

}  // namespace kivo::listing
