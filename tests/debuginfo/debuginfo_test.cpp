// The debug information document: written and read back unchanged, every
// malformed key named, and the lookups the simulator uses.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "kivo_compiler/debuginfo/json_form.hpp"
#include "support/support.hpp"

using namespace kivo::debuginfo;
using kivo::test::TempDir;

namespace {

// Two functions with a gap between them (none in a real image, but the
// lookups must not assume it), a native stub without lines, a name the
// JSON text has to escape.
DebugInfo sample() {
  DebugInfo info;
  info.crc = 0xBEEF;
  info.size = 1234;
  // The fields are, in order: name, file, first line, start, size, [node offset, line] pairs,
  // arguments and local names. tick covers segment offsets 0 to 11, crc8 covers 20 to 28 with no
  // first line or lines, and the third function covers 29 to 32.
  info.functions = {
      {"tick", "app.py", 10, 0, 12, {{0, 11}, {5, 12}, {9, 11}}, 1, {"n", "total"}},
      {"crc8", "checksum.c", std::nullopt, 20, 9, {}, 3, {"", "", ""}},
      {"say \"hi\"\n", "dir/ü.py", 30, 29, 4, {{0, 31}}, 0, {}},
  };
  info.globals = {"ticks", "LED"};
  // Each native pairs a name with an address.
  info.natives = {{"crc8", 0x8123}, {"is_even", 0x8140}};
  return info;
}

}  // namespace

TEST(DebugInfo, WrittenDocumentReadsBackUnchanged) {
  const DebugInfo info = sample();
  const std::string text = to_json(info);
  // The file name passed to from_json is only used in error messages; a valid document ignores it.
  EXPECT_EQ(from_json(text, "x.kvi.dbg"), info);
  // The keys the simulator and other readers rely on, by name.
  const auto doc = nlohmann::json::parse(text);
  // The version key is written as FORMAT_VERSION.
  EXPECT_EQ(doc["version"], FORMAT_VERSION);
  EXPECT_EQ(doc["image"]["crc"], 0xBEEF);
  EXPECT_EQ(doc["functions"][0]["lines"][1], nlohmann::json::array({5, 12}));
  // A missing first line is written as JSON null, not left out.
  EXPECT_TRUE(doc["functions"][1]["first_line"].is_null());

  TempDir dir;
  kivo::test::write_file(dir / "a.kvi.dbg", text);
  EXPECT_EQ(read_file(dir / "a.kvi.dbg"), info);
  // The debug file's path is the image path with .dbg appended.
  EXPECT_EQ(file_name_for("out/a.kvi"), "out/a.kvi.dbg");
}

TEST(DebugInfo, Lookups) {
  const DebugInfo info = sample();
  struct Case {
    std::uint32_t segment_offset;
    const char* function;  // nullptr: none
    std::optional<int> line;
  };
  const std::vector<Case> cases = {
      {0, "tick", std::nullopt},  // the fast-space byte
      {1, "tick", 11},            // node offset 0
      {5, "tick", 11},
      {6, "tick", 12},  // node offset 5 starts line 12
      {10, "tick", 11},
      {11, "tick", 11},  // the last byte
      {12, nullptr, std::nullopt},
      {19, nullptr, std::nullopt},
      {20, "crc8", std::nullopt},
      {25, "crc8", std::nullopt},  // a function without lines
      {29, "say \"hi\"\n", std::nullopt},
      {30, "say \"hi\"\n", 31},
      {32, "say \"hi\"\n", 31},
      {33, nullptr, std::nullopt},
      {0xFFFFFFFF, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const Function* f = info.function_at(c.segment_offset);
    if (c.function) {
      ASSERT_NE(f, nullptr) << c.segment_offset;
      EXPECT_EQ(f->name, c.function) << c.segment_offset;
    } else {
      EXPECT_EQ(f, nullptr) << c.segment_offset;
    }
    // info.line_at finds the function, then looks the line up by node offset; it gives nullopt
    // when there is no function or no line entry.
    EXPECT_EQ(info.line_at(c.segment_offset), c.line) << c.segment_offset;
  }
  const Function& tick = *info.function_named("tick");
  // Function::line_at takes a node offset: 10 is tick's last code byte, and 11 is past its 11 code
  // bytes.
  EXPECT_EQ(tick.line_at(10), 11);
  EXPECT_EQ(tick.line_at(11), std::nullopt);  // past the code
  // local_name indexes the locals list; 2 is past tick's two names, and an empty name counts as
  // none.
  EXPECT_EQ(tick.local_name(1), "total");
  EXPECT_EQ(tick.local_name(2), std::nullopt);
  EXPECT_EQ(info.function_named("crc8")->local_name(0), std::nullopt);  // never named
  EXPECT_EQ(info.function_named("nothing"), nullptr);
  // describes holds only when both the CRC and the size match.
  EXPECT_TRUE(info.describes(0xBEEF, 1234));
  EXPECT_FALSE(info.describes(0xBEEF, 1235));
  EXPECT_FALSE(info.describes(0xBEEE, 1234));
}

// Each case edits the sample's document; the error names the file and the
// key at fault.
TEST(DebugInfo, MalformedDocumentsNameTheKey) {
  using nlohmann::json;
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string key;
    std::string problem;
  };
  // The expected bounds follow from the sample. A size is at most 4294967295 minus the start, 20
  // for crc8, so start plus size stays within 32 bits. tick has two locals, so at most 2
  // arguments, and its 12 bytes give node offsets 0 to 10. Offset 11 overlaps tick's 0 to 11. Line
  // offsets must strictly increase, so a repeated 5 is rejected, and a version written as text is
  // rejected even when it reads "1".
  const std::vector<Case> cases = {
      {"root", [](json& d) { d = json::array(); }, "(document)", "expected an object"},
      {"no version", [](json& d) { d.erase("version"); }, "version", "missing"},
      {"newer version", [](json& d) { d["version"] = 2; }, "version",
       "format version 2 is not supported; this reader knows version 1"},
      {"version as text", [](json& d) { d["version"] = "1"; }, "version",
       "format version \"1\" is not supported; this reader knows version 1"},
      {"crc too large", [](json& d) { d["image"]["crc"] = 65536; }, "image.crc", "65536 is not from 0 to 65535"},
      {"negative size", [](json& d) { d["image"]["size"] = -1; }, "image.size", "-1 is not from 0 to 4294967295"},
      {"huge size", [](json& d) { d["image"]["size"] = 18446744073709551615ULL; }, "image.size",
       "18446744073709551615 is not from 0 to 4294967295"},
      {"functions", [](json& d) { d["functions"] = json::object(); }, "functions", "expected an array"},
      {"function name", [](json& d) { d["functions"][2]["name"] = 7; }, "functions[2].name", "expected a text"},
      {"no file", [](json& d) { d["functions"][0].erase("file"); }, "functions[0].file", "missing"},
      {"first line 0", [](json& d) { d["functions"][0]["first_line"] = 0; }, "functions[0].first_line",
       "0 is not from 1 to 2147483647"},
      {"fractional start", [](json& d) { d["functions"][1]["start"] = 20.5; }, "functions[1].start",
       "expected a whole number from 0 to 4294967295"},
      {"empty function", [](json& d) { d["functions"][1]["size"] = 0; }, "functions[1].size",
       "0 is not from 1 to 4294967275"},
      {"overlap", [](json& d) { d["functions"][1]["start"] = 11; }, "functions[1].start",
       "function crc8 starts at 11, inside function tick (0 to 11)"},
      {"more arguments than slots", [](json& d) { d["functions"][0]["arguments"] = 3; },
       "functions[0].arguments", "3 is not from 0 to 2"},
      {"local", [](json& d) { d["functions"][0]["locals"][1] = nullptr; }, "functions[0].locals[1]",
       "expected a text"},
      {"line entry", [](json& d) { d["functions"][0]["lines"][1] = json::array({5}); }, "functions[0].lines[1]",
       "expected [node offset, line]"},
      {"offset past the code", [](json& d) { d["functions"][0]["lines"][2][0] = 11; },
       "functions[0].lines[2][0]", "11 is not from 0 to 10"},
      {"offsets out of order", [](json& d) { d["functions"][0]["lines"][2][0] = 5; }, "functions[0].lines[2]",
       "offset 5 does not follow offset 5"},
      {"line 0", [](json& d) { d["functions"][2]["lines"][0][1] = 0; }, "functions[2].lines[0][1]",
       "0 is not from 1 to 2147483647"},
      {"global", [](json& d) { d["globals"][1] = 3; }, "globals[1]", "expected a text"},
      {"native address", [](json& d) { d["natives"][1].erase("address"); }, "natives[1].address", "missing"},
  };
  // Each case edits a fresh copy of the valid document, so only its own edit is at fault.
  const json good = json::parse(to_json(sample()));
  for (const auto& c : cases) {
    json doc = good;
    c.edit(doc);
    try {
      from_json(doc.dump(), "out/app.kvi.dbg");
      // Reached only if the edited document was accepted.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const DebugInfoError& e) {
      EXPECT_EQ(e.file(), "out/app.kvi.dbg") << c.name;
      EXPECT_EQ(e.key(), c.key) << c.name;
      EXPECT_EQ(std::string(e.what()),
                "out/app.kvi.dbg: malformed debug information: '" + c.key + "': " + c.problem)
          << c.name;
    }
  }
}

TEST(DebugInfo, UnreadableOrNoJson) {
  TempDir dir;
  // The first 40 characters of a valid document make a cut-off JSON text.
  kivo::test::write_file(dir / "cut.dbg", to_json(sample()).substr(0, 40));
  struct Case {
    std::filesystem::path file;
    std::string what;
  };
  // A read failure puts "cannot read" before the path, a parse failure puts the path first, and
  // neither names a key.
  const std::vector<Case> cases = {
      {dir / "cut.dbg", (dir / "cut.dbg").string() + ": malformed debug information: not a JSON document"},
      {dir / "none.dbg", "cannot read " + (dir / "none.dbg").string() + ": No such file or directory"},
      {dir.path(), "cannot read " + dir.path().string() + ": it is a directory"},
  };
  for (const auto& c : cases) {
    try {
      read_file(c.file);
      ADD_FAILURE() << c.file << ": read";
    } catch (const DebugInfoError& e) {
      EXPECT_EQ(e.what(), c.what);
      EXPECT_EQ(e.file(), c.file.string());
      EXPECT_EQ(e.key(), "");
    }
  }
}
