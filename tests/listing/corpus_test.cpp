// Our listings against the ones a real 3.7.3 recorded (tests/data/py37).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/listing/listing.hpp"
#include "support/support.hpp"

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// All corpus data sits under tests/data/py37 in the source tree.
fs::path corpus() { return test::source_dir() / "tests" / "data" / "py37"; }

// The README's rule: the whole text, or for entries with a first unsupported
// opcode, everything up to and including the first line that names it.
std::string compared_part(const std::string& text, const std::string& first_unsupported) {
  // With no first unsupported opcode, the whole listing is compared.
  if (first_unsupported.empty()) return text;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A space is appended so that a name ending the line still matches " NAME ", while a longer
    // name that only starts with it does not.
    std::string line = text.substr(start, end - start) + " ";
    // The cut keeps the newline of the matching line. On a last line without one, end + 1 passes
    // the size and substr simply takes the rest of the text.
    if (line.find(" " + first_unsupported + " ") != std::string::npos) return text.substr(0, end + 1);
    start = end + 1;
  }
  // If no line names the opcode, the whole text is compared.
  return text;
}

struct Outcome {
  int matched = 0, total = 0;
  std::vector<std::string> diffs;
};

void compare_file(const fs::path& source, const fs::path& recorded, Outcome& out) {
  auto expected = nlohmann::json::parse(test::read_file(recorded))["functions"];
  std::vector<listing::FunctionListing> ours;
  std::string error;
  try {
    // A failure to list the source is caught, so every expected function of the file is still
    // counted, as missing together with the error text.
    ours = listing::listings_of_source(test::read_file(source), "<string>");
  } catch (const std::exception& e) {
    error = e.what();
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    ++out.total;
    std::string fu = e["first_unsupported"].is_null() ? "" : e["first_unsupported"].get<std::string>();
    std::string head = e["qualname"].get<std::string>() + " @" + std::to_string(e["firstlineno"].get<int>());
    std::string want = compared_part(e["listing"].get<std::string>(), fu);
    // Functions are paired by position, so one missing or extra function throws every later pair
    // out of line.
    if (i < ours.size()) {
      std::string got_head = ours[i].qualname + " @" + std::to_string(ours[i].firstlineno);
      std::string got = compared_part(ours[i].text, fu);
      // A match needs both the qualname with its first line and the compared part to agree.
      if (got_head == head && got == want) {
        ++out.matched;
        continue;
      }
      // At most three diffs are kept across a whole group, at most one per failing function.
      if (out.diffs.size() < 3)
        out.diffs.push_back(source.filename().string() + ": " + head + "\n--- expected\n" + want +
                            "--- got " + got_head + "\n" + got);
    } else if (out.diffs.size() < 3) {
      out.diffs.push_back(source.filename().string() + ": " + head + ": missing" +
                          (error.empty() ? "" : " (" + error + ")"));
    }
  }
}

void check_group(const fs::path& cases, const fs::path& listings, const char* group) {
  ASSERT_TRUE(fs::is_directory(cases)) << cases;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(cases))
    if (entry.path().extension() == ".py") files.push_back(entry.path());
  // Sorting fixes the order in which files are compared, and so decides which diffs are kept.
  std::sort(files.begin(), files.end());
  Outcome out;
  for (const auto& f : files) compare_file(f, listings / (f.stem().string() + ".json"), out);
  std::printf("%s: matched %d/%d\n", group, out.matched, out.total);
  EXPECT_GT(out.total, 0);
  // The group must not be empty and every function must match; the kept diffs are then reported as
  // extra failures.
  EXPECT_EQ(out.matched, out.total);
  for (const auto& d : out.diffs) ADD_FAILURE() << d;
}

}  // namespace

TEST(Corpus, HandWrittenCases) { check_group(corpus() / "cases", corpus() / "listings", "cases"); }

TEST(Corpus, GeneratedFunctions) {
  check_group(corpus() / "random" / "cases", corpus() / "random" / "listings", "random");
}

TEST(Corpus, LongBodiesClosuresAndDecorators) {
  check_group(corpus() / "tricky" / "cases", corpus() / "tricky" / "listings", "tricky");
}

TEST(Corpus, ProgramPrintsTheReadableListing) {
  // The listing program's standard output for one case file must equal the recorded text listing
  // byte for byte.
  auto r = test::run({test::program("kvi_listing").string(),
                      (corpus() / "cases" / "02_control_flow.py").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, test::read_file(corpus() / "listings" / "02_control_flow.txt"));
}
