// Every function listing of the recorded 3.7 corpus either translates and
// compiles, or fails with one of the translator's script errors; nothing
// else (internal error, crash, hang) is acceptable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

#include "support/support.hpp"
#include "translator/fixtures.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> corpus_root() {
  if (const char* env = std::getenv("KIVO_PY37_CORPUS")) return fs::path(env);
  for (auto p : {source_dir() / "tests" / "data" / "py37", source_dir() / "tests" / "listing" / "py37",
                 fs::path("/work/shared/py37")})
    if (fs::exists(p / "listings")) return p;
  return std::nullopt;
}

bool known_script_error(const std::string& message) {
  static const std::vector<std::string> prefixes = {
      "unsupported op-code: ", "LOAD_ATTR must follow a LOAD_GLOBAL, not a: ",
      "Return value from print() cannot be used",
      "Limited print support is included in kivo_compiler for now. Please consult documentation.",
      "print() call on line ", "slice bounds on line ", "slice on line "};
  for (const auto& p : prefixes)
    if (message.rfind(p, 0) == 0) return true;
  return false;
}

TEST(Corpus, EveryListingTranslatesOrFailsWithAScriptError) {
  auto root = corpus_root();
  if (!root) GTEST_SKIP() << "3.7 listing corpus not found";
  std::vector<fs::path> files;
  for (auto dir : {*root / "listings", *root / "random" / "listings", *root / "tricky" / "listings"})
    if (fs::exists(dir))
      for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  std::map<std::string, int> outcomes;
  int total = 0;
  for (const auto& file : files) {
    std::ifstream in(file);
    auto doc = nlohmann::json::parse(in);
    for (const auto& fn : doc["functions"]) {
      ++total;
      ListingInput input;
      input.text = fn["listing"].get<std::string>();
      input.name = fn["name"].get<std::string>();
      input.filename = "/scripts/" + doc["source"].get<std::string>();
      // The corpus does not record signatures; slot use decides the fast
      // space either way, so zero arguments is enough here.
      input.num_arguments = 0;
      const std::string unsupported =
          fn["first_unsupported"].is_null() ? "" : fn["first_unsupported"].get<std::string>();
      const std::string where = file.filename().string() + " " + fn["qualname"].get<std::string>();
      try {
        auto f = KivoFunc::from_listing(input);
        FakeBuilder builder;
        for (auto& [key, r] : f->instructions)
          if (r->kind() == instructions::Kind::LoadGlobal ||
              r->kind() == instructions::Kind::StoreGlobal ||
              r->kind() == instructions::Kind::DeleteGlobal)
            builder.global_index.emplace(r->details, static_cast<int>(builder.global_index.size()));
        ++outcomes[unsupported.empty() ? "translated" : "translated despite " + unsupported];
        builder.scan(*f);
        try {
          EXPECT_GE(f->compile().size(), 1u) << where;
        } catch (const KivoscriptException& e) {
          // An operand that does not fit its field is the one compile-time
          // refusal of a translated function: a limit of the script.
          EXPECT_TRUE(e.message().find("beyond the node's limit") != std::string::npos ||
                      e.message().find("the node allows at most 255") != std::string::npos)
              << where << ": " << e.message();
          ++outcomes["compile refused: operand does not fit"];
        }
      } catch (const KivoscriptException& e) {
        EXPECT_TRUE(known_script_error(e.message())) << where << ": " << e.what();
        // Summarise by message, line numbers left out.
        std::string key = std::regex_replace(e.message(), std::regex("line [0-9]+"), "line N");
        if (std::getenv("KIVO_CORPUS_VERBOSE")) std::cout << where << ": " << e.what() << "\n";
        ++outcomes["error: " + key];
      } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": " << e.what();
        ++outcomes["other failure"];
      }
    }
  }
  std::string summary = std::to_string(total) + " functions\n";
  for (auto& [k, v] : outcomes) summary += "  " + std::to_string(v) + "  " + k + "\n";
  std::cout << summary;
}

}  // namespace
}  // namespace kivo::test
