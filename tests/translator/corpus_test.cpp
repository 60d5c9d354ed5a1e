// Every function listing of the recorded 3.7 corpus either translates and
// compiles, or fails with one of the translator's script errors; nothing
// else (internal error, crash, hang) is acceptable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/support.hpp"
#include "translator/fixtures.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// The recorded corpus is part of the source tree; without it this test fails.
fs::path corpus_root() { return source_dir() / "tests" / "data" / "py37"; }

// "line 12" becomes "line N", so that messages summarise by kind.
std::string without_line_numbers(const std::string& message) {
  static const std::string word = "line ";
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    if (message.compare(i, word.size(), word) == 0 && i + word.size() < message.size() &&
        std::isdigit(static_cast<unsigned char>(message[i + word.size()]))) {
      out += "line N";
      i += word.size();
      while (i < message.size() && std::isdigit(static_cast<unsigned char>(message[i]))) ++i;
    } else {
      out += message[i++];
    }
  }
  return out;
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

// The node code keeps the stack balanced: every record is reached with one
// depth on all paths, nothing takes more than is there, and every print
// ends where it began. Jumps go where scan resolved them. Returns what went
// wrong, or nothing.
std::string stack_fault(const KivoFunc& f) {
  using isa::Kind;
  std::map<const Instruction*, int> key_of;
  for (const auto& [key, r] : f.instructions) key_of[r.get()] = key;
  std::map<int, int> depth;
  std::vector<int> work;
  std::string fault;
  auto reach = [&](int key, int d, int from) {
    auto [it, fresh] = depth.emplace(key, d);
    if (fresh) work.push_back(key);
    else if (it->second != d && fault.empty())
      fault = "offset " + std::to_string(key) + " reached with " + std::to_string(it->second) +
              " and " + std::to_string(d) + " values (from " + std::to_string(from) + ")";
  };
  if (f.instructions.empty()) return "";
  reach(f.instructions.begin()->first, 0, -1);
  while (!work.empty() && fault.empty()) {
    const int key = work.back();
    work.pop_back();
    const auto& r = *f.instructions.at(key);
    const int d = depth.at(key);
    const int n = static_cast<int>(r.number.value_or(0));
    int pops = 0, pushes = 0, taken = -1;  // taken: depth on the jump, -1 none
    bool falls = true;
    const std::string& op = r.op_code;
    switch (r.kind()) {
      case Kind::LoadFast: case Kind::LoadGlobal: case Kind::LoadConst: case Kind::DupTop:
        pushes = 1 + (r.kind() == Kind::DupTop); pops = r.kind() == Kind::DupTop; break;
      case Kind::DupTopX: pops = n; pushes = 2 * n; break;
      case Kind::PopTop: case Kind::StoreFast: case Kind::StoreGlobal: case Kind::PrintItem:
        pops = 1; break;
      case Kind::CallFunction: pops = n + 1; pushes = 1; break;
      case Kind::BuildList: pops = n; pushes = 1; break;
      case Kind::StoreSubscr: pops = 3; break;
      case Kind::DeleteSubscr: pops = 2; break;
      case Kind::ReturnValue: pops = 1; falls = false; break;
      case Kind::BreakLoop: falls = false; break;
      case Kind::JumpForward: case Kind::JumpAbsolute: falls = false; taken = d; break;
      case Kind::PopJumpIfFalse: case Kind::PopJumpIfTrue: pops = 1; taken = d - 1; break;
      case Kind::JumpIfTrueOrPop: case Kind::JumpIfFalseOrPop: pops = 1; taken = d; break;
      case Kind::ForIter: pushes = 2; pops = 1; taken = d - 1; break;
      case Kind::RotTwo: case Kind::RotThree: case Kind::RotFour:
        pops = pushes = 2 + (r.kind() != Kind::RotTwo) + (r.kind() == Kind::RotFour); break;
      default:
        if (op.rfind("BINARY_", 0) == 0 || op.rfind("INPLACE_", 0) == 0 || op == "COMPARE_OP" ||
            op == "SLICE+1" || op == "SLICE+2") {
          pops = 2; pushes = 1;
        } else if (op == "SLICE+3") {
          pops = 3; pushes = 1;
        } else if (op.rfind("STORE_SLICE+", 0) == 0 || op.rfind("DELETE_SLICE+", 0) == 0) {
          const int bounds = op.back() == '0' ? 0 : op.back() == '3' ? 2 : 1;
          pops = bounds + 1 + (op[0] == 'S');
        } else if (op == "SLICE+0" || op.rfind("UNARY_", 0) == 0 || op == "GET_ITER") {
          pops = pushes = 1;
        }
        // NOP, PRINT_NEWLINE, SETUP_LOOP, POP_BLOCK, DELETE_FAST, DELETE_GLOBAL: no change
    }
    if (d < pops) return "offset " + std::to_string(key) + " takes " + std::to_string(pops) +
                         " of " + std::to_string(d) + " values";
    if (r.kind() == Kind::PrintNewLine) {
      // Prints do not nest: the print's NOP is the last one before.
      auto nop = std::find_if(std::make_reverse_iterator(f.instructions.find(key)),
                              f.instructions.rend(),
                              [](const auto& e) { return e.second->kind() == Kind::Nop; });
      if (nop == f.instructions.rend() || !depth.count(nop->first) || depth.at(nop->first) != d)
        return "PRINT_NEWLINE at " + std::to_string(key) + " with " + std::to_string(d) +
               " values";
    }
    if (taken >= 0) {
      auto target = std::get_if<std::weak_ptr<Instruction>>(&r.argument);
      if (!target || target->expired()) return "jump at " + std::to_string(key) + " not resolved";
      reach(key_of.at(target->lock().get()), taken, key);
    }
    if (falls) {
      auto next = f.instructions.upper_bound(key);
      if (next == f.instructions.end()) return "offset " + std::to_string(key) + " runs off the end";
      reach(next->first, d - pops + pushes, key);
    }
  }
  return fault;
}

TEST(Corpus, EveryListingTranslatesOrFailsWithAScriptError) {
  const fs::path root = corpus_root();
  std::vector<fs::path> files;
  for (auto dir : {root / "listings", root / "random" / "listings", root / "tricky" / "listings"}) {
    ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing";
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".json") files.push_back(e.path());
  }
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
        auto f = from_listing(input);
        FakeBuilder builder;
        for (auto& [key, r] : f->instructions)
          if (r->kind() == isa::Kind::LoadGlobal ||
              r->kind() == isa::Kind::StoreGlobal ||
              r->kind() == isa::Kind::DeleteGlobal)
            builder.global_index.emplace(r->details, static_cast<int>(builder.global_index.size()));
        ++outcomes[unsupported.empty() ? "translated" : "translated despite " + unsupported];
        builder.scan(*f);
        const std::string fault = stack_fault(*f);
        EXPECT_EQ(fault, "") << where;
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
        const std::string key = without_line_numbers(e.message());
        if (std::getenv("KIVO_CORPUS_VERBOSE")) std::cout << where << ": " << e.what() << "\n";
        ++outcomes["error: " + key];
      } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": " << e.what();
        ++outcomes["other failure"];
      }
    }
  }
  // Every print in the corpus is a plain call whose items can be cut
  // apart, whatever their expressions.
  EXPECT_EQ(outcomes.count("error: print() call on line N cannot be rewritten"), 0u);
  std::string summary = std::to_string(total) + " functions\n";
  for (auto& [k, v] : outcomes) summary += "  " + std::to_string(v) + "  " + k + "\n";
  std::cout << summary;
}

}  // namespace
}  // namespace kivo::test
