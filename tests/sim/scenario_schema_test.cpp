// docs/scenario.schema.json and the simulator's reader agree on which
// scenario files are good: the examples, the documentation's examples and a
// table of good and bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "kivo_compiler/sim/command_line.hpp"
#include "kivo_compiler/sim/scenario.hpp"
#include "support/support.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// The expected outcome for one file: Good passes both the schema and the reader, Bad fails both,
// and BadForTheReaderOnly passes the schema but fails the reader.
enum class Verdict {
  Good,
  Bad,
  // JSON Schema counts 5.0 as an integer; the reader wants the digits alone.
  BadForTheReaderOnly,
};

// The name becomes the file name under the temporary directory, so each name must be distinct or
// one file overwrites another.
struct Case {
  const char* name;
  const char* text;
  Verdict verdict;
};

// Each bad entry breaks one limit: the key's spelling, the time range, the level, the pin, the
// entry length, or a value's range or type.
const Case CASES[] = {
    {"empty", "{}", Verdict::Good},
    {"every_key",
     R"({"pins": {"0": [[0, true], [5, 0]], "255": []}, "adc": {"7": [[0, -32768], [1, 65535]]},
         "nv": {"10": [null, true, -32768, 32767, "\u00ff"]}, "rpc": [[18446744073709551615, "f", [[]]]],
         "gpin": [[3, 255, 1]], "stdin": [[4, ""]]})",
     Verdict::Good},
    {"not_an_object", "[]", Verdict::Bad},
    {"unknown_key", R"({"radio": []})", Verdict::Bad},
    {"key_with_sign", R"({"pins": {"+5": [[0, true]]}})", Verdict::Bad},
    {"key_with_zero", R"({"nv": {"05": 1}})", Verdict::Bad},
    {"key_with_line_end", R"({"adc": {"5\n": [[0, 1]]}})", Verdict::Bad},
    {"key_256", R"({"pins": {"256": [[0, true]]}})", Verdict::Bad},
    {"negative_time", R"({"gpin": [[-1, 7, true]]})", Verdict::Bad},
    {"time_past_64_bits", R"({"stdin": [[18446744073709551616, "x"]]})", Verdict::Bad},
    {"fraction_time", R"({"stdin": [[1.5, "x"]]})", Verdict::Bad},
    {"whole_float_time", R"({"stdin": [[1.0, "x"]]})", Verdict::BadForTheReaderOnly},
    {"level_2", R"({"pins": {"5": [[0, 2]]}})", Verdict::Bad},
    {"level_text", R"({"gpin": [[0, 5, "on"]]})", Verdict::Bad},
    {"pin_256", R"({"gpin": [[0, 256, true]]})", Verdict::Bad},
    {"short_entry", R"({"gpin": [[0, 5]]})", Verdict::Bad},
    {"long_entry", R"({"pins": {"5": [[0, true, 1]]}})", Verdict::Bad},
    {"reading_too_big", R"({"adc": {"0": [[0, 65536]]}})", Verdict::Bad},
    {"value_too_small", R"({"nv": {"1": -32769}})", Verdict::Bad},
    {"value_object", R"({"nv": {"1": {}}})", Verdict::Bad},
    {"value_float", R"({"rpc": [[0, "f", [0.5]]]})", Verdict::Bad},
    {"rpc_name_number", R"({"rpc": [[0, 5, []]]})", Verdict::Bad},
    {"rpc_args_not_list", R"({"rpc": [[0, "f", 5]]})", Verdict::Bad},
    {"text_beyond_latin1", R"({"stdin": [[0, "\u0100"]]})", Verdict::Bad},
    {"stdin_not_text", R"({"stdin": [[0, 5]]})", Verdict::Bad},
    {"pins_not_object", R"({"pins": [[0, true]]})", Verdict::Bad},
    {"not_json", R"({"pins": )", Verdict::Bad},
};

// Good and bad at the lengths where the limits on texts and tuples lie.
std::vector<Case> long_cases(std::vector<std::string>& keep) {
  // items is 255 zeros joined by commas, "0,0,...,0"; the second tuple appends one more, making
  // 256.
  std::string items;
  for (int k = 0; k < 255; ++k) items += (k ? ",0" : "0");
  // The texts live in keep, which the caller must hold for as long as the c_str pointers in the
  // returned cases are used.
  keep = {R"({"stdin": [[0, ")" + std::string(255, 'a') + R"("]]})",
          R"({"stdin": [[0, ")" + std::string(256, 'a') + R"("]]})",
          R"({"nv": {"1": [)" + items + "]}}", R"({"nv": {"1": [)" + items + ",0]}}"};
  return {{"text_255", keep[0].c_str(), Verdict::Good},
          {"text_256", keep[1].c_str(), Verdict::Bad},
          {"tuple_255", keep[2].c_str(), Verdict::Good},
          {"tuple_256", keep[3].c_str(), Verdict::Bad}};
}

// The ```json blocks of docs/scenario.md.
std::vector<std::string> documented_examples() {
  // Only lines exactly equal to a fence count, so an indented fence or one with trailing spaces is
  // read as block text.
  std::istringstream doc(read_file(source_dir() / "docs/scenario.md"));
  std::vector<std::string> blocks;
  bool in_block = false;
  for (std::string line; std::getline(doc, line);) {
    if (!in_block && line == "```json") {
      in_block = true;
      blocks.emplace_back();
    } else if (in_block && line == "```") {
      in_block = false;
    } else if (in_block) {
      // Each line gets its newline back, since getline drops it; a block left open runs to the end
      // of the document.
      blocks.back() += line + "\n";
    }
  }
  return blocks;
}

// Only ScenarioError counts as a refusal; any other exception escapes and fails the test.
bool reader_accepts(const fs::path& file) {
  try {
    sim::read_scenario(file.string());
    return true;
  } catch (const sim::ScenarioError&) {
    return false;
  }
}

// The schema's verdict on each file, from the validator that scripts/setup.sh installs.
std::map<std::string, bool> schema_accepts(const std::vector<fs::path>& files) {
  // One validator run covers every file: the schema path comes first, then each file's path.
  std::vector<std::string> argv = {"python3", (source_dir() / "tests/sim/schema_verdicts.py").string(),
                                   (source_dir() / "docs/scenario.schema.json").string()};
  for (const auto& f : files) argv.push_back(f.string());
  const auto r = run(argv);
  // This uses EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, bool> verdicts;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    const auto tab = line.find('\t');
    // Lines without a tab are skipped; a verdict counts as acceptance when the text after the tab
    // starts with "valid".
    if (tab != std::string::npos) verdicts[line.substr(0, tab)] = line.compare(tab + 1, 5, "valid") == 0;
  }
  return verdicts;
}

TEST(ScenarioSchema, TheSchemaAndTheReaderAcceptTheSameFiles) {
  TempDir dir;
  // Verdicts are keyed by f.string(), which must match the path text the validator prints.
  std::map<std::string, Verdict> expected;
  std::vector<fs::path> files;
  auto add = [&](const fs::path& file, Verdict v) {
    files.push_back(file);
    expected[file.string()] = v;
  };

  std::vector<std::string> keep;
  std::vector<Case> cases(std::begin(CASES), std::end(CASES));
  for (const auto& c : long_cases(keep)) cases.push_back(c);
  for (const auto& c : cases) {
    write_file(dir / (std::string(c.name) + ".json"), c.text);
    add(dir / (std::string(c.name) + ".json"), c.verdict);
  }

  std::size_t examples = 0;
  for (const auto& e : fs::recursive_directory_iterator(source_dir() / "examples"))
    // A network example's mesh.json is a mesh file, not a scenario.
    if (e.path().extension() == ".json" && e.path().filename() != "mesh.json") add(e.path(), Verdict::Good), ++examples;
  // This guards against a wrong source_dir or an empty tree, where the loop would add nothing and
  // the test would still pass.
  EXPECT_GE(examples, 4u) << "the examples' scenarios were not found";

  const auto documented = documented_examples();
  EXPECT_GE(documented.size(), 6u) << "docs/scenario.md should show one example per kind of input";
  // Each documented block is written out as doc_<k>.json and must be good.
  for (std::size_t k = 0; k < documented.size(); ++k) {
    write_file(dir / ("doc_" + std::to_string(k) + ".json"), documented[k]);
    add(dir / ("doc_" + std::to_string(k) + ".json"), Verdict::Good);
  }

  const auto schema = schema_accepts(files);
  // Without this check, a missing verdict would make schema.at below throw instead of naming the
  // file.
  ASSERT_EQ(schema.size(), files.size()) << "the schema check gave no verdict on some files";
  for (const auto& f : files) {
    const Verdict v = expected.at(f.string());
    // The schema passes Good and BadForTheReaderOnly; the reader below passes only Good.
    EXPECT_EQ(schema.at(f.string()), v != Verdict::Bad) << "schema on " << f << ": " << read_file(f);
    EXPECT_EQ(reader_accepts(f), v == Verdict::Good) << "reader on " << f << ": " << read_file(f);
  }
}

// --help names the description of the file, and it is there.
TEST(ScenarioSchema, HelpPointsToTheScenarioDescription) {
  const std::string usage = sim::usage_text();
  const auto start = usage.find("--scenario=FILE");
  ASSERT_NE(start, std::string::npos) << usage;
  // The option's line runs from "--scenario=FILE" to the next newline, or to the end of the text
  // if there is none.
  const std::string line = usage.substr(start, usage.find('\n', start) - start);
  const auto at = line.find("docs/");
  ASSERT_NE(at, std::string::npos) << line;
  // The length runs to the end of ".md": for "docs/x.md" found at offset 20, ".md" is at 26,
  // giving 26 + 3 - 20 = 9 characters.
  const std::string doc = line.substr(at, line.find(".md", at) + 3 - at);
  EXPECT_TRUE(fs::is_regular_file(source_dir() / doc)) << doc;
  // The heading confirms that the file is the scenario description and not some other document.
  EXPECT_NE(read_file(source_dir() / doc).find("## Inputs by kind"), std::string::npos) << doc;
}

}  // namespace
}  // namespace kivo::test
