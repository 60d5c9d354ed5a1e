// The debug information the image builder records: every function of the
// image with its code range, the script line of every instruction (through
// folding, print rewriting and layout), its slot names, the globals and the
// native functions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "image/image_fixture.hpp"
#include "kivo_compiler/debuginfo/debug_info.hpp"
#include "kivo_compiler/isa/node_code.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// The lines a function's definition spans: from its first decorator (or its
// def) to the last code line indented under it. Enough for the examples'
// module-level functions.
struct Extent {
  int first = 0;
  int last = 0;
};

std::map<std::string, Extent> function_extents(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
  auto is_code = [&](const std::string& l) {
    const auto at = indent(l);
    return at != std::string::npos && l[at] != '#';
  };
  std::map<std::string, Extent> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.starts_with("def ")) continue;
    Extent e;
    std::size_t first = i;
    while (first > 0 && lines[first - 1].starts_with("@")) --first;
    e.first = static_cast<int>(first + 1);
    for (std::size_t j = i + 1; j < lines.size() && (!is_code(lines[j]) || indent(lines[j]) > 0); ++j)
      if (is_code(lines[j])) e.last = static_cast<int>(j + 1);
    out[l.substr(4, l.find('(') - 4)] = e;
  }
  return out;
}

// Checks what must hold of any image's debug information; `dir` is where
// the map's file names are relative to.
void expect_consistent(const KviGenerator& gen, const debuginfo::DebugInfo& info, const fs::path& dir) {
  EXPECT_EQ(info.version, debuginfo::FORMAT_VERSION);
  EXPECT_EQ(info.crc, gen.crc);
  EXPECT_EQ(info.size, gen.image.size());
  std::set<std::string> names;
  std::uint32_t next_start = 0;
  for (const auto& f : info.functions) {
    SCOPED_TRACE(f.name);
    names.insert(f.name);
    // Laid end to end, as the map lists them.
    EXPECT_EQ(f.start, next_start);
    EXPECT_EQ(f.start, gen.function_offsets.at(f.name));
    EXPECT_EQ(f.size, gen.function_sizes.at(f.name));
    next_start = f.start + f.size;
    EXPECT_EQ(f.locals.size(), gen.function_segment.at(f.start));  // the fast-space byte
    EXPECT_LE(f.arguments, f.locals.size());
    if (!f.file.ends_with(".py")) {
      EXPECT_TRUE(f.lines.empty());  // a native stub
      EXPECT_EQ(f.first_line, std::nullopt);
      continue;
    }
    for (const auto& name : f.locals) EXPECT_FALSE(name.empty());
    const auto extents = function_extents(read_file(dir / f.file));
    ASSERT_TRUE(extents.count(f.name)) << f.file;
    const Extent e = extents.at(f.name);
    EXPECT_EQ(f.first_line, e.first);
    const isa::CodeView code(gen.function_segment.data() + f.start + 1, f.size - 1);
    for (std::size_t at = 0; at < code.size(); at = isa::decode_instruction(code, at).next()) {
      const auto line = f.line_at(static_cast<std::uint32_t>(at));
      ASSERT_TRUE(line) << "offset " << at;
      EXPECT_GE(*line, e.first) << "offset " << at;
      EXPECT_LE(*line, e.last) << "offset " << at;
      EXPECT_EQ(info.line_at(f.start + 1 + static_cast<std::uint32_t>(at)), line);
    }
  }
  EXPECT_EQ(names, gen.function_names);
  EXPECT_EQ(next_start, gen.function_segment.size());
  std::vector<std::string> globals;
  for (const auto& [name, value] : gen.globals) globals.push_back(name);
  EXPECT_EQ(info.globals, globals);
}

struct Example {
  const char* dir;
  const char* script;
};

TEST(DebugInfo, EveryInstructionOfTheExamplesHasALineOfItsFunction) {
  for (const Example& ex : {Example{"blink", "blink.py"}, Example{"thermostat", "thermostat.py"},
                            Example{"doorbell", "doorbell.py"}}) {
    SCOPED_TRACE(ex.script);
    const fs::path dir = source_dir() / "examples" / ex.dir;
    CurrentDirectory in(dir);
    KivoCompiler comp(ex.script);
    KviGenerator gen(comp);
    gen.compute_kvi();
    const auto info = gen.debug_info();
    ASSERT_FALSE(info.functions.empty());
    expect_consistent(gen, info, dir);
    EXPECT_TRUE(info.natives.empty());
  }
}

TEST(DebugInfo, NativeStubsAndTheirCode) {
  TempDir config;
  EnvironmentGuard env;
  env.set("XDG_CONFIG_DIRS", config.path().string());
  const fs::path dir = source_dir() / "examples" / "native";
  CurrentDirectory in(dir);
  KivoCompiler comp("checksum.py");
  CParameters params;
  params.c_bin_dir = (binary_dir() / "share" / "kivo" / "bin").string();
  KviGenerator gen(comp, false, params);
  gen.compute_kvi();
  const auto info = gen.debug_info();
  expect_consistent(gen, info, dir);
  const auto* stub = info.function_named("crc8");
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->file, "checksum.c");
  // Every native function, at its code in the data blob.
  std::set<std::string> natives;
  const long blob_start = BASE_IMAGE_ADDR + gen.blob_addr;
  for (const auto& n : info.natives) {
    natives.insert(n.name);
    EXPECT_GT(n.address, blob_start) << n.name;
    EXPECT_LT(n.address, blob_start + gen.sizes.data_blob) << n.name;
  }
  for (const auto& name : gen.function_names) {
    if (info.function_named(name)->file == "checksum.c") {
      EXPECT_TRUE(natives.count(name)) << name;
    }
  }
}

// Exact lines where the builder reshapes the code: a folded global that
// starts a line, constants unpacked in place of a tuple, print calls
// rewritten (one over two lines, one without newline), a loop's jump back.
TEST(DebugInfo, ExactLinesThroughTheReshapedCode) {
  const std::string script =
      "API('unpack', 'prints', 'loops', 'unused')\n"  // 1
      "LIMIT = 4\n"
      "NAMES = ('a', 'b')\n"
      "\n"
      "def unpack():\n"  // 5
      "    a, b, c = 1, 2, 3\n"
      "    t = NAMES[0]\n"
      "    return a + b + c\n"
      "\n"
      "@setHook(HOOK_GPIN)\n"  // 10
      "def prints(x, y):\n"
      "    print('x', x)\n"
      "    print(x if x else y,\n"
      "          y and x)\n"
      "    print('no newline', end='')\n"  // 15
      "    return 0\n"
      "\n"
      "def loops(n):\n"
      "    total = 0\n"
      "    while n > 0:\n"  // 20
      "        for i in range(n):\n"
      "            total += i\n"
      "        n -= 1\n"
      "    return total\n"
      "\n"  // 25
      "def unused(a, b, c):\n"
      "    return b\n";
  TempDir dir;
  Built b = build_script(dir.path(), script);
  const auto info = b.gen->debug_info();
  expect_consistent(*b.gen, info, dir.path());

  // The line of each instruction, by the node code the map lists.
  auto line_of = [&](const std::string& function, const std::string& listed) -> std::optional<int> {
    const auto* f = info.function_named(function);
    const isa::CodeView code(b.gen->function_segment.data() + f->start + 1, f->size - 1);
    for (std::size_t at = 0; at < code.size(); at = isa::decode_instruction(code, at).next()) {
      const auto ins = isa::decode_instruction(code, at);
      if (std::string(ins.info->name) + " " + std::to_string(ins.operand) == listed ||
          std::string(ins.info->name) == listed)
        return f->line_at(static_cast<std::uint32_t>(at));
    }
    ADD_FAILURE() << function << " has no " << listed;
    return std::nullopt;
  };
  struct Case {
    const char* function;
    const char* instruction;  // the first of its kind (and operand) in the function
    int line;
  };
  const std::vector<Case> cases = {
      {"unpack", "STORE_FAST 0", 6},     // a: after three constant loads
      {"unpack", "STORE_FAST 3", 7},     // t = NAMES[0], NAMES folded
      {"unpack", "RETURN_VALUE", 8},
      {"prints", "PRINT_NEWLINE", 12},
      {"prints", "POP_TOP", 13},         // the conditional expression's
      {"prints", "RETURN_VALUE", 16},
      {"loops", "SETUP_LOOP", 20},
      {"loops", "FOR_ITER", 21},
      {"loops", "INPLACE_ADD", 22},
      {"loops", "INPLACE_SUBTRACT", 23},
      {"loops", "RETURN_VALUE", 24},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.function, c.instruction), c.line) << c.function << " " << c.instruction;
  // The last item of the two-line print and its newline belong to the
  // line the item is on; the print without newline ends on its own line.
  const auto* prints = info.function_named("prints");
  EXPECT_EQ(prints->first_line, 10);
  std::vector<int> lines;
  for (const auto& e : prints->lines) lines.push_back(e.line);
  EXPECT_EQ(lines, (std::vector<int>{12, 13, 14, 15, 16}));

  EXPECT_EQ(info.function_named("unpack")->locals, (std::vector<std::string>{"a", "b", "c", "t"}));
  // Arguments the code never reads are named by the signature.
  const auto* unused = info.function_named("unused");
  EXPECT_EQ(unused->locals, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(unused->arguments, 3u);
}

}  // namespace
}  // namespace kivo::test
