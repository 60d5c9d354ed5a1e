/*
 * Tests the HTML rendering of source lines. from_text and the file-name constructor split text
 * into lines and wrap each token in a span whose class names its kind, with spaces written as
 * &nbsp; and < escaped. Reserved words are matched case-sensitively against a fixed list that
 * includes print.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/lexer/syntax_highlighter.hpp"
#include "kivo_compiler/py/python.hpp"
#include "support/support.hpp"

using kivo::lexer::SyntaxHighlighter;

TEST(SyntaxHighlighter, RendersEachTokenKind) {
  auto h = SyntaxHighlighter::from_text("if a<1:  # x <y\n\ts = 'p q\nr' & b\n");
  ASSERT_EQ(h.lines().size(), 3u);
  EXPECT_EQ(h.lines()[0],
            "<span class=\"reserved_word\">if</span>&nbsp;<span class=\"word\">a</span>"
            "<span class=\"punctuation\">&lt;</span><span class=\"number\">1</span>"
            "<span class=\"punctuation\">:</span>&nbsp;&nbsp;"
            "<span class=\"comment\">#&nbsp;x&nbsp;&lt;y</span>");
  EXPECT_EQ(h.lines()[1],
            "&nbsp;<span class=\"word\">s</span>&nbsp;<span class=\"punctuation\">=</span>"
            "&nbsp;<span class=\"string\">'p&nbsp;q</span>");
  EXPECT_EQ(h.lines()[2],
            "<span class=\"string\">r'</span>&nbsp;<span class=\"punctuation\">&</span>"
            "&nbsp;<span class=\"word\">b</span>");
}

TEST(SyntaxHighlighter, LastLineWithoutLineFeedIsKept) {
  // The empty middle line renders as an empty string, and the trailing space after print is kept.
  auto h = SyntaxHighlighter::from_text("a\n\nprint ");
  ASSERT_EQ(h.lines().size(), 3u);
  EXPECT_EQ(h.lines()[1], "");
  EXPECT_EQ(h.lines()[2], "<span class=\"reserved_word\">print</span>&nbsp;");
}

TEST(SyntaxHighlighter, ReservedWords) {
  for (const char* w : {"and", "del", "from", "not", "while", "as", "elif", "global", "or", "else",
                        "if", "pass", "break", "import", "print", "in", "continue", "is",
                        "return", "def", "for"})
    EXPECT_TRUE(SyntaxHighlighter::is_reserved_word(w)) << w;
  for (const char* w : {"class", "True", "None", "lambda", "If"})
    EXPECT_FALSE(SyntaxHighlighter::is_reserved_word(w)) << w;
}

TEST(SyntaxHighlighter, OpensTheSourceFileByName) {
  kivo::py::ensure_started();
  kivo::test::TempDir dir;
  // The carriage return of the CRLF ending does not show in the rendered line, and the file yields
  // a single line.
  kivo::test::write_file(dir / "s.py", "x = 1\r\n");
  SyntaxHighlighter h((dir / "s.py").string());
  ASSERT_EQ(h.lines().size(), 1u);
  EXPECT_EQ(h.lines()[0],
            "<span class=\"word\">x</span>&nbsp;<span class=\"punctuation\">=</span>&nbsp;"
            "<span class=\"number\">1</span>");
  // A missing file makes the constructor throw NotFoundError.
  EXPECT_THROW(SyntaxHighlighter((dir / "missing.py").string()), kivo::NotFoundError);
}
