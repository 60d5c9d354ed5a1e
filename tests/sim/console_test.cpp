#include "kivo_compiler/sim/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace kivo::sim {
namespace {

// What the console wrote to a file: TEXT as one item, a flush when asked,
// then the result line.
std::string written(const std::string& text, bool flush_first) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  if (!file) throw std::runtime_error("no temporary file");
  {
    Console console(file.get());
    if (!text.empty()) console.print_item(text);
    if (flush_first) console.flush();
    console.write_line("=> 1");
  }
  std::rewind(file.get());
  std::string out;
  for (int c; (c = std::fgetc(file.get())) != EOF;) out += static_cast<char>(c);
  return out;
}

TEST(Console, TheResultLineStartsALineOfItsOwn) {
  using namespace std::string_literals;
  struct Case {
    std::string printed;
    std::string expected;
  } cases[] = {
      {"", "=> 1\n"},
      {"a", "a\n=> 1\n"},
      {"a\n", "a\n=> 1\n"},
      {"a\0"s, "a\0\n=> 1\n"s},  // a NUL is no line end
  };
  for (const auto& c : cases) {
    for (bool flushed : {false, true}) {
      EXPECT_EQ(written(c.printed, flushed), c.expected) << "flushed " << flushed << ", " << c.printed.size();
    }
  }
}

}  // namespace
}  // namespace kivo::sim
