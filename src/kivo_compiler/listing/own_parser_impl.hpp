// Our own parser (see own_parser.hpp): a recursive-descent parser over
// the host's grammar, building the tree host_tree.cpp imports from the host,
// with the same kinds, fields and positions. Every node is dated from the
// first token of what its grammar rule matched, parentheses included, as the
// host does. Whatever it does not take makes it give up (Decline), and the
// host parses the text instead.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kivo_compiler/listing/syntax.hpp"
#include "kivo_compiler/listing/tokens.hpp"

namespace kivo::listing::own {

using tokens::Kw;
using tokens::Op;
using tokens::Pos;
using tokens::Token;
using tokens::Type;

// Thrown wherever the parser leaves the text to the host, saying what it
// declined (plain words, for the debug log).
struct Decline {
  const char* reason;
};

// A parsed expression: its node, the span of text it came from (with any
// parentheses around it) and where the node itself starts.
struct X {
  Node* n = nullptr;
  Pos start, end, own;
};

class Parser {
 public:
  Parser(Tree& tree, const std::vector<Token>& toks) : t_(tree), k_(toks) {}

  Node* module(bool first_statement_only);

 private:
  // ---- tokens
  const Token& cur() const { return k_[i_]; }
  const Token& ahead(size_t n = 1) const {
    size_t j = i_ + n;
    return j < k_.size() ? k_[j] : k_.back();
  }
  const Token& take() {
    const Token& t = k_[i_];
    if (t.type != Type::End) ++i_;
    return t;
  }
  bool at(Op o) const { return cur().is(o); }
  bool at(Kw k) const { return cur().is(k); }
  bool accept(Op o) {
    if (!at(o)) return false;
    ++i_;
    return true;
  }
  bool accept(Kw k) {
    if (!at(k)) return false;
    ++i_;
    return true;
  }
  const Token& expect(Op o) {
    if (!at(o)) throw Decline{"unexpected token"};
    return take();
  }
  const Token& expect(Kw k) {
    if (!at(k)) throw Decline{"unexpected token"};
    return take();
  }
  const Token& expect(Type type) {
    if (cur().type != type) throw Decline{"unexpected token"};
    return take();
  }
  Pos last_end() const { return k_[i_ - 1].stop; }
  std::string text_of(const Token& t) const { return t_.text.substr(t.begin, t.end - t.begin); }

  // ---- nodes
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(++depth) {
      if (d > kMaxDepth) throw Decline{"nesting deeper than it parses"};
    }
    ~Depth() { --d; }
  };
  Node* make(Kind k, Pos start) {
    Node* n = t_.make(k);
    n->host_line = n->lineno = start.line;
    return n;
  }
  // Kinds whose columns and ends are kept (see syntax.def).
  X finish(Node* n, Pos start, Pos end) {
    if (schema::positions_of(n->kind) == schema::Positions::span) {
      n->col = start.col;
      n->end_lineno = end.line;
      n->end_col = end.col;
    }
    return {n, start, end, start};
  }
  X constant(py::Ref value, Pos start, Pos end) {
    Node* n = make(Kind::Constant, start);
    n->value = std::move(value);
    return finish(n, start, end);
  }

  // ---- statements
  void statement(std::vector<Node*>& out);
  void simple_statements(std::vector<Node*>& out);

  // The statements of a compound statement, after its colon.
  std::vector<Node*> block();

  Node* simple_statement();
  Node* expression_statement();
  static bool single_target(const Node* n);
  static int augmented_operator(Op o);

  // Gives an expression the context of an assignment or deletion target,
  // or declines what cannot be one.
  void store(const X& x, Ctx ctx, bool starred_ok);
  void set_ctx(Node* n, Ctx ctx, bool starred_ok);

  Node* del_statement();
  Node* alias(const Token& first, std::string name);
  std::string dotted_name();
  Node* import_statement();
  Node* import_from();
  Node* if_statement();
  Node* while_statement();

  // Targets of a for loop or comprehension, up to 'in'.
  X star_targets();
  X target_list();
  X star_target();

  Node* for_statement();
  Node* try_statement();
  Node* with_statement();
  Node* decorated();
  Node* function_def(std::vector<Node*> decorators);
  Node* class_def(std::vector<Node*> decorators);

  // Parameters up to `close`, with annotations for a def.
  Node* parameters(Op close, bool annotated);

  // ---- expressions
  bool starts_expression() const;

  // Expressions separated by commas: one, or a tuple without parentheses.
  X star_expressions();

  // "a, b, ..." without parentheses, after its first element; a trailing
  // comma belongs to the tuple's span.
  X bare_tuple(X first, X (Parser::*element)());
  X star_expression();

  // "*x" (x at bitwise-or level), or else what `otherwise` parses.
  X starred_or(X (Parser::*otherwise)());
  X yield_expression();
  X expression();
  X lambda();
  X bool_op(int op, Kw word, X (Parser::*operand)());
  X disjunction();
  X conjunction();
  X inversion();
  // A prefix operator's node, its token at the cursor and its operand read
  // by `operand`.
  X unary(int op, X (Parser::*operand)());

  // The comparison operator at the cursor (taking its tokens), or -1.
  int comparison_operator();
  X comparison();

  // Left-associative binary operators of one precedence level.
  X binary(int (*op_of)(const Token&), X (Parser::*operand)());
  static int op_or(const Token& t);
  static int op_xor(const Token& t);
  static int op_and(const Token& t);
  static int op_shift(const Token& t);
  static int op_sum(const Token& t);
  static int op_term(const Token& t);
  X bit_or();
  X bit_xor();
  X bit_and();
  X shift();
  X sum();
  X term();
  X factor();
  X power();
  X primary();

  // A call's arguments after its '(' (at `open`); a lone generator
  // expression takes the parentheses as its own.
  void call_arguments(Node* call, Pos open);

  // Positional arguments (with *x) and keywords (with **x) up to ')'.
  void arguments(std::vector<Node*>& args, std::vector<Node*>& keywords);

  // What a subscript's brackets hold.
  X slices();
  X slice();
  void comprehensions(std::vector<Node*>& out);
  X atom();
  static bool is_fstring(std::string_view token);

  // Adjacent string literals make one constant, or with an f-string among
  // them a JoinedStr.
  X strings();
  std::string_view token_text(const Token& t) const;

  // Strings k_[first, i_) with at least one f-string. Taken: one-line
  // f-strings without backslashes or format specs whose fields are single
  // expressions; their literal parts and fields are dated from the whole.
  X joined_string(size_t first);

  // The expression of an f-string field: bytes [from, to) of token t.
  Node* field_expression(const Token& t, size_t from, size_t to);

  X parenthesized();

  // 3.7 dates a tuple that starts with a parenthesis, other than one of its
  // own elements', from its first element.
  X tuple_done(X x, Pos first_own);

  X list();

  // A list or set display, or its comprehension, after its first element.
  X display(Pos start, X first, Kind display_kind, Kind comprehension_kind, Op close);

  X braces();

  static constexpr int kMaxDepth = 150;
  Tree& t_;
  const std::vector<Token>& k_;
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace kivo::listing::own
