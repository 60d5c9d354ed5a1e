#include <gtest/gtest.h>

#include "kivo_compiler/lexer/syntax_highlighter.hpp"

using kivo::lexer::SyntaxHighlighter;

TEST(SyntaxHighlighter, RendersEachTokenKind) {
  SyntaxHighlighter h("if a<1:  # x <y\n\ts = 'p q\nr' & b\n");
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
  SyntaxHighlighter h("a\n\nprint ");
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
