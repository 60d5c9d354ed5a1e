// The listing text is written from the generator's records, and recorded
// listings are read back into records: reading the written text must give
// the records again, field for field, whatever widens a column.
#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/listing/listing.hpp"
#include "support/listing_reader.hpp"

namespace kivo::test {
namespace {

struct Case {
  const char* name;
  std::string source;
  std::string must_show;  // text the listing has to contain, so the case tests what it names
};

std::string repeated(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

std::vector<Case> cases() {
  return {
      {"jump_targets",
       "def f(n):\n"
       "    t = 0\n"
       "    for i in range(n):\n"
       "        if i % 2 and n > 3:\n"
       "            t += i\n"
       "        else:\n"
       "            t -= 1\n"
       "    return t if t else -1\n",
       ">>"},
      {"long_argument_text_with_parentheses",
       "def f():\n    return '(a) (' + '" + std::string(5000, 'x') + ") )'\n",
       std::string(5000, 'x') + ") )')"},
      {"wide_line_numbers",
       std::string(1200, '\n') + "def f(a):\n    return a\n", "1202"},
      {"wide_offsets_and_extended_arguments",
       "def f(a):\n    if a:\n" + repeated("        a = a + 1\n", 1300) + "    return a\n",
       "EXTENDED_ARG"},
      {"closures_comparisons_and_formats",
       "def f(a):\n"
       "    def g(b):\n"
       "        return a is not b and f'{b!r:>4}'\n"
       "    return g\n",
       "is not"},
  };
}

TEST(RecordText, ReadingTheWrittenListingGivesTheRecordsBack) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto listings = listing::listings_of_source(c.source, "/scripts/case.py");
    ASSERT_FALSE(listings.empty());
    bool shown = false;
    for (const auto& l : listings) {
      SCOPED_TRACE(l.qualname);
      ASSERT_FALSE(l.records.empty());
      EXPECT_EQ(l.text, listing::listing_text(l.records, l.max_line));
      const auto back = read_listing(l.text);
      ASSERT_EQ(back.size(), l.records.size());
      for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], l.records[i]) << "instruction " << i << " of\n" << l.text;
      shown = shown || l.text.find(c.must_show) != std::string::npos;
    }
    EXPECT_TRUE(shown) << c.must_show.substr(0, 40);
  }
}

TEST(RecordText, ColumnsWidenOnlyPastFourDigits) {
  listing::Record load{listing::LOAD_FAST, 0, 999, false, 0, "x", {}};
  listing::Record ret{listing::RETURN_VALUE, 9998, 0, true, std::nullopt, "", {}};
  EXPECT_EQ(listing::listing_text({load, ret}),
            "999           0 LOAD_FAST                0 (x)\n"
            "        >> 9998 RETURN_VALUE\n");
  load.line_start = 1000;
  ret.offset = 10000;
  EXPECT_EQ(listing::listing_text({load, ret}),
            "1000            0 LOAD_FAST                0 (x)\n"
            "         >> 10000 RETURN_VALUE\n");
  // A line only the line table names still widens the column.
  load.line_start = 7;
  EXPECT_EQ(listing::listing_text({load}, 1000),
            "   7           0 LOAD_FAST                0 (x)\n");
}

TEST(RecordText, AnOpcodeNameOutsideTheSetIsAnInternalError) {
  EXPECT_THROW(read_listing("  1           0 PRINT_ITEM\n"), InternalError);
  EXPECT_THROW(read_listing("  1           0 LOAD_FAST   99999999999999999999 (x)\n"),
               InternalError);
}

}  // namespace
}  // namespace kivo::test
