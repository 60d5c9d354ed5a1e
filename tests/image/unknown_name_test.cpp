// The name suggested for a misspelt one.
#include <gtest/gtest.h>

#include "kivo_compiler/image/unknown_name.hpp"

using kivo::image::nearest_name;

TEST(UnknownName, NearestKnownNameOnlyWhenCloseEnough) {
  const std::vector<std::string> known = {"writePin", "readPin", "readAdc", "x", "counter", "print"};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"writePn", "writePin"},     // a letter left out
      {"wirtePin", "writePin"},    // two letters swapped
      {"WRITEPIN", "writePin"},    // another case only
      {"readAdcc", "readAdc"},
      {"prnt", "print"},
      {"y", std::nullopt},         // short names are near everything
      {"cnt", std::nullopt},
      {"helper", std::nullopt},
      {"writePin", std::nullopt},  // the name itself is not a suggestion
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(nearest_name(name, known), expected) << name;
}
