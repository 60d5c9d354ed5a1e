// A recursive-descent parser over the host's grammar, building the tree
// syntax.cpp imports from the host: the same kinds, fields and positions.
// Every node is dated from the first token of what its grammar rule
// matched, parentheses included, as the host does. Whatever it does not
// take makes it give up (Decline), and the host parses the text instead.
#include "kivo_compiler/listing/native_parser.hpp"

#include <algorithm>

#include "kivo_compiler/listing/line_dating.hpp"
#include "kivo_compiler/listing/literals.hpp"
#include "kivo_compiler/listing/tokens.hpp"

namespace kivo::listing {

namespace {

using tokens::Kw;
using tokens::Op;
using tokens::Pos;
using tokens::Token;
using tokens::Type;

// Thrown from anywhere in the parse to abandon it. parse_natively catches it, clears the tree's
// module and returns false.
struct Decline {};

// A parsed expression: its node, the span of text it came from (with any
// parentheses around it) and where the node itself starts.
struct X {
  // own differs from start exactly when parentheses enclose the node. tuple_done and AnnAssign's
  // simple flag both test this.
  Node* n = nullptr;
  Pos start, end, own;
};

class Parser {
 public:
  // Holds references to the tree and the token vector, so both must outlive the parser.
  Parser(Tree& tree, const std::vector<Token>& toks) : t_(tree), k_(toks) {}

  // With first_statement_only, parsing stops once the body has a node. A line of several
  // statements joined by ';' is still read whole, because simple_statements takes all of them.
  Node* module(bool first_statement_only) {
    Node* m = t_.make(Kind::Module);
    while (cur().type != Type::End && !(first_statement_only && !m->l1.empty())) statement(m->l1);
    return m;
  }

 private:
  // ---- tokens
  const Token& cur() const { return k_[i_]; }
  // Past the end of the vector it returns the last token, so lookahead never reads out of range.
  const Token& ahead(size_t n = 1) const {
    size_t j = i_ + n;
    return j < k_.size() ? k_[j] : k_.back();
  }
  // The cursor never moves past an End token, so repeated takes at the end keep returning it.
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
  // A mismatch declines the whole parse instead of reporting a syntax error; the host then parses
  // the text and reports any error itself.
  const Token& expect(Op o) {
    if (!at(o)) throw Decline{};
    return take();
  }
  const Token& expect(Kw k) {
    if (!at(k)) throw Decline{};
    return take();
  }
  const Token& expect(Type type) {
    if (cur().type != type) throw Decline{};
    return take();
  }
  // Valid only after at least one token has been taken.
  Pos last_end() const { return k_[i_ - 1].stop; }
  std::string text_of(const Token& t) const { return t_.text.substr(t.begin, t.end - t.begin); }

  // ---- nodes
  struct Depth {
    // Counts recursion depth and declines beyond kMaxDepth (150), so deeply nested input cannot
    // exhaust the C++ stack. The destructor also runs while a Decline unwinds, which keeps depth_
    // balanced.
    int& d;
    explicit Depth(int& depth) : d(++depth) {
      if (d > kMaxDepth) throw Decline{};
    }
    ~Depth() { --d; }
  };

  // lineno and host_line both start at the first token's line. tuple_done and generator
  // expressions may later move lineno, but host_line stays.
  Node* make(Kind k, Pos start) {
    Node* n = t_.make(k);
    n->host_line = n->lineno = start.line;
    return n;
  }
  // Kinds whose columns and ends are kept (see syntax.cpp).
  X finish(Node* n, Pos start, Pos end) {
    // Only BinOp, Tuple and Constant receive columns and end positions. The returned X has own ==
    // start, meaning not parenthesised.
    if (n->kind == Kind::BinOp || n->kind == Kind::Tuple || n->kind == Kind::Constant) {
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
  void statement(std::vector<Node*>& out) {
    Depth depth(depth_);
    const Token& t = cur();
    if (t.type == Type::Keyword) {
      switch (t.kw()) {
        case Kw::If: out.push_back(if_statement()); return;
        case Kw::While: out.push_back(while_statement()); return;
        case Kw::For: out.push_back(for_statement()); return;
        case Kw::Try: out.push_back(try_statement()); return;
        case Kw::With: out.push_back(with_statement()); return;
        case Kw::Def: out.push_back(function_def({})); return;
        case Kw::Class: out.push_back(class_def({})); return;
        // async statements are not taken.
        case Kw::Async: throw Decline{};
        default: break;
      }
    }
    if (t.is(Op::At)) {
      out.push_back(decorated());
      return;
    }
    simple_statements(out);
  }

  // Reads semicolon-separated statements on one logical line. A ';' just before the newline is
  // allowed, and the line must end in a Newline token.
  void simple_statements(std::vector<Node*>& out) {
    while (true) {
      out.push_back(simple_statement());
      if (!accept(Op::Semi)) break;
      if (cur().type == Type::Newline) break;
    }
    expect(Type::Newline);
  }

  // The statements of a compound statement, after its colon.
  std::vector<Node*> block() {
    // The body is either simple statements on the colon's own line, or NEWLINE INDENT statements
    // DEDENT.
    expect(Op::Colon);
    std::vector<Node*> body;
    if (cur().type != Type::Newline) {
      simple_statements(body);
      return body;
    }
    take();
    expect(Type::Indent);
    while (cur().type != Type::Dedent) statement(body);
    take();
    return body;
  }

  Node* simple_statement() {
    const Token& t = cur();
    const Pos start = t.start;
    if (t.type == Type::Keyword) {
      switch (t.kw()) {
        case Kw::Pass: take(); return make(Kind::Pass, start);
        case Kw::Break: take(); return make(Kind::Break, start);
        case Kw::Continue: take(); return make(Kind::Continue, start);
        case Kw::Return: {
          take();
          Node* n = make(Kind::Return, start);
          // return a, b gives a Tuple value; a bare return leaves a null.
          if (starts_expression()) n->a = star_expressions().n;
          return n;
        }
        case Kw::Raise: {
          take();
          Node* n = make(Kind::Raise, start);
          if (starts_expression()) {
            n->a = expression().n;
            if (accept(Kw::From)) n->b = expression().n;
          }
          return n;
        }
        case Kw::Global: case Kw::Nonlocal: {
          take();
          Node* n = make(t.kw() == Kw::Global ? Kind::Global : Kind::Nonlocal, start);
          do n->names.push_back(text_of(expect(Type::Name)));
          while (accept(Op::Comma));
          return n;
        }
        case Kw::Del: return del_statement();
        case Kw::Assert: {
          take();
          Node* n = make(Kind::Assert, start);
          n->a = expression().n;
          if (accept(Op::Comma)) n->b = expression().n;
          return n;
        }
        case Kw::Import: return import_statement();
        case Kw::From: return import_from();
        default: break;
      }
    }
    return expression_statement();
  }

  Node* expression_statement() {
    const Pos start = cur().start;
    if (at(Kw::Yield)) {
      Node* n = make(Kind::ExprStmt, start);
      n->a = yield_expression().n;
      return n;
    }
    X first = star_expressions();
    // In x = y = 1, every part except the last becomes a store target, and the last part, which
    // may be a yield, is the value: targets [x, y], value 1.
    if (at(Op::Equal)) {
      Node* n = make(Kind::Assign, start);
      std::vector<X> parts{first};
      while (accept(Op::Equal)) parts.push_back(at(Kw::Yield) ? yield_expression() : star_expressions());
      for (size_t k = 0; k + 1 < parts.size(); ++k) {
        store(parts[k], Ctx::Store, false);
        n->l1.push_back(parts[k].n);
      }
      n->a = parts.back().n;
      return n;
    }
    if (cur().type == Type::Op) {
      int op = augmented_operator(cur().op());
      if (op >= 0) {
        take();
        // Only a Name, Attribute or Subscript may be augmented, so a, b += 1 declines.
        if (!single_target(first.n)) throw Decline{};
        store(first, Ctx::Store, false);
        Node* n = make(Kind::AugAssign, start);
        n->a = first.n;
        n->op = op;
        n->b = (at(Kw::Yield) ? yield_expression() : star_expressions()).n;
        return n;
      }
    }
    if (accept(Op::Colon)) {
      if (!single_target(first.n)) throw Decline{};
      store(first, Ctx::Store, false);
      Node* n = make(Kind::AnnAssign, start);
      n->a = first.n;
      n->b = expression().n;
      if (accept(Op::Equal)) n->c = (at(Kw::Yield) ? yield_expression() : star_expressions()).n;
      // flag is set only for a bare Name without parentheses; (x): int has start != own and gets
      // false.
      n->flag = first.n->kind == Kind::Name && first.start == first.own;
      return n;
    }
    Node* n = make(Kind::ExprStmt, start);
    n->a = first.n;
    return n;
  }

  static bool single_target(const Node* n) {
    return n->kind == Kind::Name || n->kind == Kind::Attribute || n->kind == Kind::Subscript;
  }

  // Returns -1 when the token is not an augmented operator. Otherwise it returns the same operator
  // code a BinOp uses.
  static int augmented_operator(Op o) {
    switch (o) {
      case Op::PlusEqual: return Add;
      case Op::MinEqual: return Sub;
      case Op::StarEqual: return Mult;
      case Op::AtEqual: return MatMult;
      case Op::SlashEqual: return Div;
      case Op::PercentEqual: return Mod;
      case Op::AmperEqual: return BitAnd;
      case Op::VBarEqual: return BitOr;
      case Op::CircumflexEqual: return BitXor;
      case Op::LeftShiftEqual: return LShift;
      case Op::RightShiftEqual: return RShift;
      case Op::DoubleStarEqual: return Pow;
      case Op::DoubleSlashEqual: return FloorDiv;
      default: return -1;
    }
  }

  // Gives an expression the context of an assignment or deletion target,
  // or declines what cannot be one.
  void store(const X& x, Ctx ctx, bool starred_ok) { set_ctx(x.n, ctx, starred_ok); }
  // Elements of a Tuple or List take the same ctx, and starred elements are allowed in them only
  // under Store, so del (*a,) declines. A Starred directly inside a Starred declines, and so does
  // any other kind, such as a call or a constant.
  void set_ctx(Node* n, Ctx ctx, bool starred_ok) {
    switch (n->kind) {
      case Kind::Name: case Kind::Attribute: case Kind::Subscript:
        n->ctx = ctx;
        return;
      case Kind::Tuple: case Kind::List:
        n->ctx = ctx;
        for (Node* e : n->l1) set_ctx(e, ctx, ctx == Ctx::Store);
        return;
      case Kind::Starred:
        if (!starred_ok) throw Decline{};
        n->ctx = ctx;
        if (n->a->kind == Kind::Starred) throw Decline{};
        set_ctx(n->a, ctx, false);
        return;
      default:
        throw Decline{};
    }
  }

  Node* del_statement() {
    // Targets are parsed at bitwise-or level so that commas separate them. At least one target is
    // needed, and the statement must end at ';' or a newline.
    const Pos start = take().start;
    Node* n = make(Kind::Delete, start);
    do {
      if (!starts_expression()) break;
      X target = bit_or();
      store(target, Ctx::Del, false);
      n->l1.push_back(target.n);
    } while (accept(Op::Comma));
    if (n->l1.empty()) throw Decline{};
    if (!at(Op::Semi) && cur().type != Type::Newline) throw Decline{};
    return n;
  }

  Node* alias(const Token& first, std::string name) {
    Node* a = make(Kind::Alias, first.start);
    a->s = std::move(name);
    if (accept(Kw::As)) a->s2 = text_of(expect(Type::Name));
    return a;
  }

  std::string dotted_name() {
    std::string name = text_of(expect(Type::Name));
    while (accept(Op::Dot)) name += "." + text_of(expect(Type::Name));
    return name;
  }

  Node* import_statement() {
    Node* n = make(Kind::Import, take().start);
    do {
      const Token& first = cur();
      std::string name = dotted_name();
      n->l1.push_back(alias(first, std::move(name)));
    } while (accept(Op::Comma));
    return n;
  }

  Node* import_from() {
    Node* n = make(Kind::ImportFrom, take().start);
    while (at(Op::Dot) || at(Op::Ellipsis)) n->level += take().op() == Op::Dot ? 1 : 3;
    if (cur().type == Type::Name) n->s = dotted_name();
    else if (n->level == 0) throw Decline{};
    expect(Kw::Import);
    if (at(Op::Star)) {
      const Token& star = take();
      n->l1.push_back(alias(star, "*"));
      return n;
    }
    const bool parens = accept(Op::LPar);
    do {
      // A ')' reached after at least one name ends a list that had a trailing comma. An empty ()
      // instead reaches expect(Name) and declines.
      if (parens && at(Op::RPar) && !n->l1.empty()) break;
      const Token& name = expect(Type::Name);
      n->l1.push_back(alias(name, text_of(name)));
    } while (accept(Op::Comma));
    if (parens) expect(Op::RPar);
    else if (k_[i_ - 1].is(Op::Comma)) throw Decline{};
    return n;
  }

  Node* if_statement() {
    // Each elif is parsed as a nested If in orelse, starting at the elif token, so a chain nests
    // one level per elif and Depth bounds its length.
    Depth depth(depth_);
    const Pos start = take().start;  // 'if' or 'elif'
    Node* n = make(Kind::If, start);
    n->a = expression().n;
    n->l1 = block();
    if (at(Kw::Elif)) n->l2.push_back(if_statement());
    else if (accept(Kw::Else)) n->l2 = block();
    return n;
  }

  Node* while_statement() {
    Node* n = make(Kind::While, take().start);
    n->a = expression().n;
    n->l1 = block();
    if (accept(Kw::Else)) n->l2 = block();
    return n;
  }

  // Targets of a for loop or comprehension, up to 'in'.
  X star_targets() {
    X x = target_list();
    // Starred elements are allowed, as in for a, *b in ...
    store(x, Ctx::Store, true);
    return x;
  }
  X target_list() {
    X first = star_target();
    if (!at(Op::Comma)) return first;
    return bare_tuple(first, &Parser::star_target);
  }
  X star_target() { return starred_or(&Parser::bit_or); }

  Node* for_statement() {
    Node* n = make(Kind::For, take().start);
    n->a = star_targets().n;
    expect(Kw::In);
    n->b = star_expressions().n;
    n->l1 = block();
    if (accept(Kw::Else)) n->l2 = block();
    return n;
  }

  Node* try_statement() {
    Node* n = make(Kind::Try, take().start);
    n->l1 = block();
    while (at(Kw::Except)) {
      Node* h = make(Kind::ExceptHandler, take().start);
      // except* declines.
      if (at(Op::Star)) throw Decline{};
      if (!at(Op::Colon)) {
        h->a = expression().n;
        if (accept(Kw::As)) h->s = text_of(expect(Type::Name));
      }
      h->l1 = block();
      n->l3.push_back(h);
    }
    if (accept(Kw::Else)) {
      // else without any except clause declines, and so does a try with neither handlers nor
      // finally.
      if (n->l3.empty()) throw Decline{};
      n->l2 = block();
    }
    if (accept(Kw::Finally)) n->l4 = block();
    if (n->l3.empty() && n->l4.empty()) throw Decline{};
    return n;
  }

  Node* with_statement() {
    Node* n = make(Kind::With, take().start);
    if (at(Op::LPar)) throw Decline{};  // parenthesized items are the host's
    do {
      Node* item = t_.make(Kind::WithItem);
      item->a = expression().n;
      if (accept(Kw::As)) {
        X target = star_target();
        store(target, Ctx::Store, false);
        item->b = target.n;
      }
      n->l3.push_back(item);
    } while (accept(Op::Comma));
    n->l1 = block();
    return n;
  }

  Node* decorated() {
    std::vector<Node*> decorators;
    // Each decorator must sit on its own line; the list is stored in l2 of the def or class.
    while (accept(Op::At)) {
      decorators.push_back(expression().n);
      expect(Type::Newline);
    }
    if (at(Kw::Def)) return function_def(std::move(decorators));
    if (at(Kw::Class)) return class_def(std::move(decorators));
    throw Decline{};
  }

  Node* function_def(std::vector<Node*> decorators) {
    Node* n = make(Kind::FunctionDef, take().start);
    n->s = text_of(expect(Type::Name));
    n->l2 = std::move(decorators);
    expect(Op::LPar);
    // A def takes annotations on its parameters; lambda calls this with annotated false.
    n->a = parameters(Op::RPar, true);
    expect(Op::RPar);
    if (accept(Op::RArrow)) n->b = expression().n;
    n->l1 = block();
    date_decorated(n);
    return n;
  }

  Node* class_def(std::vector<Node*> decorators) {
    Node* n = make(Kind::ClassDef, take().start);
    n->s = text_of(expect(Type::Name));
    n->l2 = std::move(decorators);
    if (accept(Op::LPar)) {
      arguments(n->l3, n->l4);
      expect(Op::RPar);
    }
    n->l1 = block();
    date_decorated(n);
    return n;
  }

  // Parameters up to `close`, with annotations for a def.
  Node* parameters(Op close, bool annotated) {
    // Parameters before '*' go to l1, and defaults for the trailing ones go to l3; a parameter
    // without a default after one with a default declines. Parameters after '*' go to l2, with l4
    // holding a value or null for each. a is *args and b is **kwargs. Example: a, b=1, *c, d, e=2,
    // **f gives l1=[a,b], l3=[1], a=c, l2=[d,e], l4=[null,2], b=f.
    Node* args = t_.make(Kind::Arguments);
    bool star = false, defaults = false;
    auto param = [&]() {
      const Token& name = expect(Type::Name);
      Node* a = make(Kind::Arg, name.start);
      a->s = text_of(name);
      if (annotated && accept(Op::Colon)) a->a = expression().n;
      return a;
    };
    while (!at(close)) {
      if (accept(Op::Star)) {
        if (star) throw Decline{};
        star = true;
        // A name after '*' is the *args parameter; a bare '*,' leaves args->a null.
        if (!at(Op::Comma)) args->a = param();
        else if (ahead().is(close) || ahead().is(Op::DoubleStar)) throw Decline{};  // bare '*' alone
      } else if (accept(Op::DoubleStar)) {
        args->b = param();
        // One trailing comma after **kwargs is allowed, but nothing else may follow it.
        accept(Op::Comma);
        if (!at(close)) throw Decline{};
        break;
      } else if (at(Op::Slash)) {
        throw Decline{};  // positional-only parameters
      } else {
        Node* a = param();
        Node* value = accept(Op::Equal) ? expression().n : nullptr;
        if (star) {
          args->l2.push_back(a);
          args->l4.push_back(value);
        } else {
          if (value) defaults = true;
          else if (defaults) throw Decline{};
          args->l1.push_back(a);
          if (value) args->l3.push_back(value);
        }
      }
      if (!accept(Op::Comma)) break;
    }
    if (!at(close)) throw Decline{};
    return args;
  }

  // ---- expressions
  bool starts_expression() const {
    // Used to decide whether an optional expression follows, as after return, yield or del. It
    // lists only tokens that can begin an expression, so return followed by ';' or a newline has
    // no value.
    const Token& t = cur();
    switch (t.type) {
      case Type::Name: case Type::Number: case Type::String: return true;
      case Type::Keyword:
        switch (t.kw()) {
          case Kw::None_: case Kw::True_: case Kw::False_: case Kw::Not: case Kw::Lambda:
          case Kw::Await:
            return true;
          default: return false;
        }
      case Type::Op:
        switch (t.op()) {
          case Op::LPar: case Op::LSqb: case Op::LBrace: case Op::Minus: case Op::Plus:
          case Op::Tilde: case Op::Star: case Op::Ellipsis:
            return true;
          default: return false;
        }
      default: return false;
    }
  }

  // Expressions separated by commas: one, or a tuple without parentheses.
  X star_expressions() {
    // a, b becomes a Tuple without parentheses; a single expression is returned unchanged.
    X first = star_expression();
    if (!at(Op::Comma)) {
      if (first.n->kind == Kind::Starred) throw Decline{};  // a lone *x is the host's to judge
      return first;
    }
    return bare_tuple(first, &Parser::star_expression);
  }

  // "a, b, ..." without parentheses, after its first element; a trailing
  // comma belongs to the tuple's span.
  X bare_tuple(X first, X (Parser::*element)()) {
    // The tuple starts where its first element's span starts, parentheses included. A trailing
    // comma with no expression after it ends the tuple and belongs to its span.
    Node* n = make(Kind::Tuple, first.start);
    n->l1.push_back(first.n);
    while (accept(Op::Comma)) {
      if (!starts_expression()) break;
      n->l1.push_back((this->*element)().n);
    }
    return tuple_done(finish(n, first.start, last_end()), first.own);
  }

  X star_expression() { return starred_or(&Parser::expression); }

  // "*x" (x at bitwise-or level), or else what `otherwise` parses.
  X starred_or(X (Parser::*otherwise)()) {
    // The starred value is parsed at bitwise-or level, so *a or b does not take the whole or.
    if (!at(Op::Star)) return (this->*otherwise)();
    const Pos start = take().start;
    X value = bit_or();
    Node* n = make(Kind::Starred, start);
    n->a = value.n;
    return finish(n, start, value.end);
  }

  X yield_expression() {
    // yield from takes one expression. A plain yield takes an optional tuple, and with none its
    // span ends at the keyword itself.
    const Pos start = take().start;
    if (accept(Kw::From)) {
      Node* n = make(Kind::YieldFrom, start);
      X value = expression();
      n->a = value.n;
      return finish(n, start, value.end);
    }
    Node* n = make(Kind::Yield, start);
    if (!starts_expression()) return finish(n, start, last_end());
    X value = star_expressions();
    n->a = value.n;
    return finish(n, start, value.end);
  }

  X expression() {
    Depth depth(depth_);
    // For a if c else b, the body is parsed at disjunction level and stored in b, the condition in
    // a, and the else part in c, which may itself be a conditional or a lambda.
    if (at(Kw::Lambda)) return lambda();
    X body = disjunction();
    if (!at(Kw::If)) return body;
    take();
    Node* n = make(Kind::IfExp, body.start);
    n->b = body.n;
    n->a = disjunction().n;
    expect(Kw::Else);
    X orelse = expression();
    n->c = orelse.n;
    return finish(n, body.start, orelse.end);
  }

  X lambda() {
    const Pos start = take().start;
    Node* n = make(Kind::Lambda, start);
    // Lambda parameters run up to the colon and carry no annotations.
    n->a = parameters(Op::Colon, false);
    expect(Op::Colon);
    X body = expression();
    n->b = body.n;
    return finish(n, start, body.end);
  }

  X bool_op(int op, Kw word, X (Parser::*operand)()) {
    // a or b or c becomes one BoolOp with three values, not nested ones; a single operand is
    // returned unchanged.
    X first = (this->*operand)();
    if (!at(word)) return first;
    Node* n = make(Kind::BoolOp, first.start);
    n->op = op;
    n->l1.push_back(first.n);
    Pos end = first.end;
    while (accept(word)) {
      X next = (this->*operand)();
      n->l1.push_back(next.n);
      end = next.end;
    }
    return finish(n, first.start, end);
  }
  X disjunction() { return bool_op(Or, Kw::Or, &Parser::conjunction); }
  X conjunction() { return bool_op(And, Kw::And, &Parser::inversion); }

  X inversion() {
    if (!at(Kw::Not)) return comparison();
    // Each not recurses, and Depth bounds chains such as not not not x.
    Depth depth(depth_);
    const Pos start = take().start;
    X operand = inversion();
    Node* n = make(Kind::UnaryOp, start);
    n->op = Not;
    n->a = operand.n;
    return finish(n, start, operand.end);
  }

  // The comparison operator at the cursor (taking its tokens), or -1.
  int comparison_operator() {
    // not in spans two tokens and advances the cursor by two, as is not does. A not that is not
    // followed by in returns -1 without taking anything.
    const Token& t = cur();
    if (t.type == Type::Op) {
      int op = -1;
      switch (t.op()) {
        case Op::EqEqual: op = Eq; break;
        case Op::NotEqual: op = NotEq; break;
        case Op::Less: op = Lt; break;
        case Op::LessEqual: op = LtE; break;
        case Op::Greater: op = Gt; break;
        case Op::GreaterEqual: op = GtE; break;
        default: return -1;
      }
      take();
      return op;
    }
    if (t.is(Kw::In)) {
      take();
      return In;
    }
    if (t.is(Kw::Not) && ahead().is(Kw::In)) {
      i_ += 2;
      return NotIn;
    }
    if (t.is(Kw::Is)) {
      take();
      return accept(Kw::Not) ? IsNot : Is;
    }
    return -1;
  }

  X comparison() {
    X first = bit_or();
    int op = comparison_operator();
    if (op < 0) return first;
    // a < b <= c becomes one Compare with ops [Lt, LtE] and comparators [b, c].
    Node* n = make(Kind::Compare, first.start);
    n->a = first.n;
    Pos end;
    do {
      n->ops.push_back(op);
      X next = bit_or();
      n->l1.push_back(next.n);
      end = next.end;
    } while ((op = comparison_operator()) >= 0);
    return finish(n, first.start, end);
  }

  // Left-associative binary operators of one precedence level.
  X binary(int (*op_of)(const Token&), X (Parser::*operand)()) {
    // Folds to the left: a - b - c gives BinOp(BinOp(a, -, b), -, c), and each new node starts at
    // the leftmost operand's start.
    X left = (this->*operand)();
    int op;
    while ((op = op_of(cur())) >= 0) {
      take();
      X right = (this->*operand)();
      Node* n = make(Kind::BinOp, left.start);
      n->a = left.n;
      n->op = op;
      n->b = right.n;
      left = finish(n, left.start, right.end);
      date_chained_operator(t_, n);
    }
    return left;
  }
  static int op_or(const Token& t) { return t.is(Op::VBar) ? BitOr : -1; }
  static int op_xor(const Token& t) { return t.is(Op::Circumflex) ? BitXor : -1; }
  static int op_and(const Token& t) { return t.is(Op::Amper) ? BitAnd : -1; }
  static int op_shift(const Token& t) {
    return t.is(Op::LeftShift) ? LShift : t.is(Op::RightShift) ? RShift : -1;
  }
  static int op_sum(const Token& t) { return t.is(Op::Plus) ? Add : t.is(Op::Minus) ? Sub : -1; }
  static int op_term(const Token& t) {
    if (t.type != Type::Op) return -1;
    switch (t.op()) {
      case Op::Star: return Mult;
      case Op::Slash: return Div;
      case Op::DoubleSlash: return FloorDiv;
      case Op::Percent: return Mod;
      case Op::At: return MatMult;
      default: return -1;
    }
  }
  X bit_or() { return binary(op_or, &Parser::bit_xor); }
  X bit_xor() { return binary(op_xor, &Parser::bit_and); }
  X bit_and() { return binary(op_and, &Parser::shift); }
  X shift() { return binary(op_shift, &Parser::sum); }
  X sum() { return binary(op_sum, &Parser::term); }
  X term() { return binary(op_term, &Parser::factor); }

  X factor() {
    // Unary operators recurse, so - - x gives nested UnaryOps.
    int op = cur().is(Op::Plus) ? UAdd : cur().is(Op::Minus) ? USub : cur().is(Op::Tilde) ? Invert : -1;
    if (op < 0) return power();
    Depth depth(depth_);
    const Pos start = take().start;
    X operand = factor();
    Node* n = make(Kind::UnaryOp, start);
    n->op = op;
    n->a = operand.n;
    return finish(n, start, operand.end);
  }

  X power() {
    // await expressions are not taken.
    if (at(Kw::Await)) throw Decline{};
    X base = primary();
    // The exponent is parsed as a factor, which makes ** right-associative and lets a unary sign
    // follow it. -2 ** -1 parses as USub(BinOp(2, Pow, USub(1))).
    if (!at(Op::DoubleStar)) return base;
    Depth depth(depth_);
    take();
    X exponent = factor();
    Node* n = make(Kind::BinOp, base.start);
    n->a = base.n;
    n->op = Pow;
    n->b = exponent.n;
    return finish(n, base.start, exponent.end);
  }

  X primary() {
    // Trailers are applied left to right, each spanning from the atom's start, parentheses
    // included. a.b(c)[d] nests Subscript(Call(Attribute(a))).
    X x = atom();
    while (true) {
      if (accept(Op::Dot)) {
        const Token& name = expect(Type::Name);
        Node* n = make(Kind::Attribute, x.start);
        n->a = x.n;
        n->s = text_of(name);
        x = finish(n, x.start, name.stop);
      } else if (at(Op::LPar)) {
        const Pos open = take().start;
        Node* n = make(Kind::Call, x.start);
        n->a = x.n;
        call_arguments(n, open);
        x = finish(n, x.start, expect(Op::RPar).stop);
      } else if (accept(Op::LSqb)) {
        Node* n = make(Kind::Subscript, x.start);
        n->a = x.n;
        n->b = slices().n;
        x = finish(n, x.start, expect(Op::RSqb).stop);
      } else {
        return x;
      }
    }
  }

  // A call's arguments after its '(' (at `open`); a lone generator
  // expression takes the parentheses as its own.
  void call_arguments(Node* call, Pos open) {
    // The first argument, unless it is *, ** or name=, is parsed directly so that a following for
    // can turn it into a generator expression. That generator is made at the '(' but takes its
    // element's line; any argument after it declines.
    if (at(Op::RPar)) return;
    if (!at(Op::Star) && !at(Op::DoubleStar) &&
        !(cur().type == Type::Name && ahead().is(Op::Equal))) {
      X first = expression();
      if (at(Kw::For)) {
        Node* g = make(Kind::GeneratorExp, open);
        g->a = first.n;
        comprehensions(g->l3);
        g->lineno = g->a->lineno;
        if (!at(Op::RPar)) throw Decline{};
        call->l1.push_back(g);
        return;
      }
      call->l1.push_back(first.n);
      if (!accept(Op::Comma)) {
        if (!at(Op::RPar)) throw Decline{};
        return;
      }
    }
    arguments(call->l1, call->l4);
  }

  // Positional arguments (with *x) and keywords (with **x) up to ')'.
  void arguments(std::vector<Node*>& args, std::vector<Node*>& keywords) {
    // Positional arguments may not follow a keyword or **, and *x may not follow **. name=value
    // keywords have flag set, while **x keywords have no name.
    bool keyword_seen = false, double_star_seen = false;
    while (!at(Op::RPar)) {
      const Pos start = cur().start;
      if (accept(Op::DoubleStar)) {
        Node* k = make(Kind::Keyword, start);
        k->a = expression().n;
        keywords.push_back(k);
        double_star_seen = true;
      } else if (accept(Op::Star)) {
        if (double_star_seen) throw Decline{};
        X value = expression();
        Node* n = make(Kind::Starred, start);
        n->a = value.n;
        args.push_back(n);
      } else if (cur().type == Type::Name && ahead().is(Op::Equal)) {
        const Token& name = take();
        take();
        Node* k = make(Kind::Keyword, start);
        k->flag = true;
        k->s = text_of(name);
        k->a = expression().n;
        keywords.push_back(k);
        keyword_seen = true;
      } else {
        if (keyword_seen || double_star_seen) throw Decline{};
        args.push_back(expression().n);
      }
      if (at(Kw::For)) throw Decline{};  // an unparenthesized generator among others
      if (!accept(Op::Comma)) break;
    }
    if (!at(Op::RPar)) throw Decline{};
  }

  // What a subscript's brackets hold.
  X slices() {
    // a[1, 2:3] gives a Tuple of a Constant and a Slice; a trailing comma is allowed.
    X first = slice();
    if (!at(Op::Comma)) return first;
    Node* n = make(Kind::Tuple, first.start);
    n->l1.push_back(first.n);
    while (accept(Op::Comma)) {
      if (at(Op::RSqb)) break;
      n->l1.push_back(slice().n);
    }
    return tuple_done(finish(n, first.start, last_end()), first.own);
  }

  X slice() {
    // Starred subscripts are not taken.
    if (at(Op::Star)) throw Decline{};
    // An expression not followed by ':' is returned unchanged. Otherwise every bound is optional:
    // x[::2] gives a null lower and upper and a step of 2.
    const Pos start = cur().start;
    Node* lower = nullptr;
    if (!at(Op::Colon)) {
      X x = expression();
      if (!at(Op::Colon)) return x;
      lower = x.n;
    }
    take();
    Node* n = make(Kind::Slice, start);
    n->a = lower;
    if (!at(Op::Colon) && !at(Op::Comma) && !at(Op::RSqb)) n->b = expression().n;
    if (accept(Op::Colon) && !at(Op::Comma) && !at(Op::RSqb)) n->c = expression().n;
    return finish(n, start, last_end());
  }

  void comprehensions(std::vector<Node*>& out) {
    // Iterables and conditions are parsed at disjunction level, so an if after the iterable starts
    // a filter. An async after the last clause declines.
    while (at(Kw::For)) {
      take();
      Node* c = t_.make(Kind::Comprehension);
      c->a = star_targets().n;
      expect(Kw::In);
      c->b = disjunction().n;
      while (accept(Kw::If)) c->l1.push_back(disjunction().n);
      out.push_back(c);
    }
    if (at(Kw::Async)) throw Decline{};
  }

  X atom() {
    const Token& t = cur();
    switch (t.type) {
      case Type::Name: {
        take();
        Node* n = make(Kind::Name, t.start);
        n->s = text_of(t);
        return finish(n, t.start, t.stop);
      }
      case Type::Number: {
        take();
        // A number that literals::number leaves to the host declines the parse.
        py::Ref v = literals::number(std::string_view(t_.text).substr(t.begin, t.end - t.begin));
        if (!v) throw Decline{};
        return constant(std::move(v), t.start, t.stop);
      }
      case Type::String: return strings();
      case Type::Keyword:
        switch (t.kw()) {
          case Kw::None_: take(); return constant(py::Ref::borrow(Py_None), t.start, t.stop);
          case Kw::True_: take(); return constant(py::Ref::borrow(Py_True), t.start, t.stop);
          case Kw::False_: take(); return constant(py::Ref::borrow(Py_False), t.start, t.stop);
          default: throw Decline{};
        }
      case Type::Op:
        switch (t.op()) {
          case Op::Ellipsis: take(); return constant(py::Ref::borrow(Py_Ellipsis), t.start, t.stop);
          case Op::LPar: return parenthesized();
          case Op::LSqb: return list();
          case Op::LBrace: return braces();
          default: throw Decline{};
        }
      default: throw Decline{};
    }
  }

  // Only the prefix letters before the first quote are examined.
  static bool is_fstring(std::string_view token) {
    for (char c : token) {
      if (c == '"' || c == '\'') return false;
      if (c == 'f' || c == 'F') return true;
    }
    return false;
  }

  // Adjacent string literals make one constant, or with an f-string among
  // them a JoinedStr.
  X strings() {
    // Every adjacent String token is consumed first; an f prefix on any of them sends all of them
    // to joined_string. Otherwise the parts are converted and concatenated, and mixing bytes with
    // str declines. 'ab' 'cd' becomes one Constant 'abcd' spanning both tokens.
    const size_t first = i_;
    bool formatted = false;
    while (cur().type == Type::String) formatted |= is_fstring(token_text(take()));
    if (formatted) return joined_string(first);
    const Pos start = k_[first].start;
    const Pos end = last_end();
    py::Ref value;
    bool bytes_kind = false;
    for (size_t k = first; k < i_; ++k) {
      bool bytes = false;
      py::Ref part = literals::string(token_text(k_[k]), bytes);
      if (!part) throw Decline{};
      if (!value) {
        value = std::move(part);
        bytes_kind = bytes;
      } else {
        if (bytes != bytes_kind) throw Decline{};
        PyObject* joined = nullptr;
        if (bytes) {
          // PyBytes_Concat consumes the reference in joined and replaces it with the result, or
          // null on failure, so value gives up its ownership first.
          joined = value.release();
          PyBytes_Concat(&joined, part.get());
        } else {
          joined = PyUnicode_Concat(value.get(), part.get());
        }
        if (!joined) {
          PyErr_Clear();
          throw Decline{};
        }
        value = py::Ref::steal(joined);
      }
    }
    X x = constant(std::move(value), start, end);
    date_string(t_, x.n);
    return x;
  }

  std::string_view token_text(const Token& t) const {
    return std::string_view(t_.text).substr(t.begin, t.end - t.begin);
  }

  // Strings k_[first, i_) with at least one f-string. Taken: one-line
  // f-strings without backslashes or format specs whose fields are single
  // expressions; their literal parts and fields are dated from the whole.
  X joined_string(size_t first) {
    // Literal text from plain strings and from between fields collects in pending, and is flushed
    // as one Constant before each field and at the end. 'a' f'b{x}c' therefore gives the parts
    // 'ab', x and 'c'.
    const Pos start = k_[first].start;
    const Pos end = last_end();
    Node* joined = make(Kind::JoinedStr, start);
    std::string pending;  // literal text not yet in a part (UTF-8)
    auto flush = [&]() {
      if (pending.empty()) return;
      py::Ref v = py::Ref::steal(
          PyUnicode_DecodeUTF8(pending.data(), static_cast<Py_ssize_t>(pending.size()), nullptr));
      if (!v) {
        PyErr_Clear();
        throw Decline{};
      }
      joined->l1.push_back(constant(std::move(v), start, end).n);
      pending.clear();
    };
    for (size_t k = first; k < i_; ++k) {
      const Token& t = k_[k];
      std::string_view tok = token_text(t);
      if (!is_fstring(tok)) {
        bool bytes = false;
        py::Ref part = literals::string(tok, bytes);
        if (!part || bytes) throw Decline{};
        pending += py::utf8(part);
        continue;
      }
      // Multi-line f-strings and f-strings containing a backslash decline.
      if (t.start.line != t.stop.line || tok.find('\\') != std::string_view::npos) throw Decline{};
      const size_t q = tok.find_first_of("'\"");
      const size_t quote = tok.size() - q >= 6 && tok[q + 1] == tok[q] && tok[q + 2] == tok[q] ? 3 : 1;
      const size_t body_begin = q + quote, body_end = tok.size() - quote;
      for (size_t c = body_begin; c < body_end; ++c) {
        char ch = tok[c];
        // A doubled brace is a literal brace; a lone '}' declines.
        if (ch == '}') {
          if (c + 1 < body_end && tok[c + 1] == '}') {
            pending += '}';
            ++c;
            continue;
          }
          throw Decline{};
        }
        if (ch != '{') {
          pending += ch;
          continue;
        }
        if (c + 1 < body_end && tok[c + 1] == '{') {
          pending += '{';
          ++c;
          continue;
        }
        // A field: the expression, then "!r", "!s" or "!a", then '}'.
        size_t e = c + 1;
        // Scans to the end of the field, tracking bracket depth so that a '}', ':' or '!' inside
        // brackets belongs to the expression. A brace, quote or '#' declines at any depth. At
        // depth 0, ':' starts a format spec and declines, == and != are stepped over, and an '='
        // not preceded by <, >, = or ! declines.
        for (int depth = 0; e < body_end; ++e) {
          const char x = tok[e];
          const char next = e + 1 < body_end ? tok[e + 1] : '\0';
          if (x == '{' || x == '\'' || x == '"' || x == '#') throw Decline{};
          if (x == '(' || x == '[') ++depth;
          else if (x == ')' || x == ']') --depth;
          else if (depth > 0) continue;
          else if (x == '}') break;
          else if (x == ':') throw Decline{};  // a format spec
          else if (x == '!' && next != '=') break;
          else if (x == '=' && next != '=' && std::string_view("<>=!").find(tok[e - 1]) == std::string_view::npos)
            throw Decline{};  // "{x=}"
          else if ((x == '!' || x == '=') && next == '=') ++e;
        }
        if (e >= body_end) throw Decline{};
        int conversion = -1;
        size_t close = e;
        // A conversion must be r, s or a followed directly by '}'; {x!r} stores the character code
        // of r.
        if (tok[e] == '!') {
          if (e + 2 >= body_end || tok[e + 2] != '}' || std::string_view("rsa").find(tok[e + 1]) == std::string_view::npos)
            throw Decline{};
          conversion = tok[e + 1];
          close = e + 2;
        }
        if (tok[close] != '}') throw Decline{};
        flush();
        // The field is dated from the whole string's start, as the literal parts are.
        Node* value = field_expression(t, c + 1, e);
        Node* fv = make(Kind::FormattedValue, start);
        fv->a = value;
        fv->conversion = conversion;
        joined->l1.push_back(fv);
        c = close;
      }
    }
    flush();
    X x = finish(joined, start, end);
    // JoinedStr is not one of finish's kinds, so its columns and end are set here.
    joined->col = start.col;
    joined->end_lineno = end.line;
    joined->end_col = end.col;
    date_string(t_, joined);
    return x;
  }

  // The expression of an f-string field: bytes [from, to) of token t.
  Node* field_expression(const Token& t, size_t from, size_t to) {
    // Tokenizes the field on its own, then shifts each sub-token's byte offsets and columns by the
    // field's place in the token. A sub-token at column 0, in a field 3 bytes into a token at
    // column 10, moves to column 13.
    std::string_view text = token_text(t).substr(from, to - from);
    std::vector<Token> sub;
    if (!tokens::tokenize(text, sub)) throw Decline{};
    for (Token& s : sub) {
      if (s.start.line != 1 || s.stop.line != 1) throw Decline{};
      s.begin += t.begin + static_cast<uint32_t>(from);
      s.end += t.begin + static_cast<uint32_t>(from);
      s.start = {t.start.line, s.start.col + t.start.col + static_cast<int>(from)};
      s.stop = {t.start.line, s.stop.col + t.start.col + static_cast<int>(from)};
    }
    // The inner parser shares the tree but starts its own depth_ at 0. It must consume the whole
    // field, ending at a Newline followed by End.
    Parser inner(t_, sub);
    X x = inner.expression();
    if (inner.cur().type != Type::Newline || inner.ahead().type != Type::End) throw Decline{};
    return x.n;
  }

  X parenthesized() {
    // () is an empty Tuple. (yield ...) and (x) return the inner node with its span widened to the
    // parentheses while own keeps the node's own start. (x for ...) becomes a GeneratorExp on its
    // element's line, and a lone (*x) declines.
    const Pos start = take().start;
    if (at(Op::RPar)) {
      Node* n = make(Kind::Tuple, start);
      return finish(n, start, take().stop);
    }
    if (at(Kw::Yield)) {
      X y = yield_expression();
      const Pos end = expect(Op::RPar).stop;
      return {y.n, start, end, y.own};
    }
    X first = star_expression();
    if (at(Kw::For)) {
      if (first.n->kind == Kind::Starred) throw Decline{};
      Node* g = make(Kind::GeneratorExp, start);
      g->a = first.n;
      comprehensions(g->l3);
      g->lineno = g->a->lineno;
      return finish(g, start, expect(Op::RPar).stop);
    }
    if (at(Op::RPar)) {
      if (first.n->kind == Kind::Starred) throw Decline{};
      const Pos end = take().stop;
      return {first.n, start, end, first.own};
    }
    Node* n = make(Kind::Tuple, start);
    n->l1.push_back(first.n);
    while (accept(Op::Comma)) {
      if (at(Op::RPar)) break;
      n->l1.push_back(star_expression().n);
    }
    return tuple_done(finish(n, start, expect(Op::RPar).stop), first.own);
  }

  // 3.7 dates a tuple that starts with a parenthesis, other than one of its
  // own elements', from its first element.
  X tuple_done(X x, Pos first_own) {
    // The tuple takes its first element's line when its span opens with a '(' that is not the
    // first element's own opening. For '(' followed by a newline and then a, b, the Tuple gets a's
    // line; in (x, y), z the '(' opens the inner tuple, so the outer one keeps its line.
    Node* n = x.n;
    if (!n->l1.empty() && char_at(t_, x.start.line, x.start.col) == '(' && first_own != x.start)
      n->lineno = n->l1.front()->lineno;
    return x;
  }

  X list() {
    const Pos start = take().start;
    // [] is an empty List; anything else goes through display.
    if (at(Op::RSqb)) return finish(make(Kind::List, start), start, take().stop);
    return display(start, star_expression(), Kind::List, Kind::ListComp, Op::RSqb);
  }

  // A list or set display, or its comprehension, after its first element.
  X display(Pos start, X first, Kind display_kind, Kind comprehension_kind, Op close) {
    // A starred element before for declines; in a display, a trailing comma before the close is
    // allowed.
    if (at(Kw::For)) {
      if (first.n->kind == Kind::Starred) throw Decline{};
      Node* n = make(comprehension_kind, start);
      n->a = first.n;
      comprehensions(n->l3);
      return finish(n, start, expect(close).stop);
    }
    Node* n = make(display_kind, start);
    n->l1.push_back(first.n);
    while (accept(Op::Comma)) {
      if (at(close)) break;
      n->l1.push_back(star_expression().n);
    }
    return finish(n, start, expect(close).stop);
  }

  X braces() {
    const Pos start = take().start;
    if (at(Op::RBrace)) return finish(make(Kind::Dict, start), start, take().stop);
    // A first item of **x, or of an expression followed by ':', makes a dict. A starred first
    // element, or an expression without ':', makes a set. Each **x item is stored as a null key in
    // l1 with x in l2, so {1: 2, **d} gives keys [1, null] and values [2, d].
    if (at(Op::DoubleStar) || !at(Op::Star)) {
      // A dict when its first item is "**x" or "key: value".
      Node* key = nullptr;
      Node* value = nullptr;
      X first;
      if (accept(Op::DoubleStar)) {
        value = bit_or().n;
      } else {
        first = expression();
        if (!at(Op::Colon)) return display(start, first, Kind::Set, Kind::SetComp, Op::RBrace);
        take();
        key = first.n;
        value = expression().n;
        if (at(Kw::For)) {
          Node* n = make(Kind::DictComp, start);
          n->a = key;
          n->b = value;
          comprehensions(n->l3);
          return finish(n, start, expect(Op::RBrace).stop);
        }
      }
      Node* n = make(Kind::Dict, start);
      n->l1.push_back(key);
      n->l2.push_back(value);
      while (accept(Op::Comma)) {
        if (at(Op::RBrace)) break;
        if (accept(Op::DoubleStar)) {
          n->l1.push_back(nullptr);
          n->l2.push_back(bit_or().n);
        } else {
          n->l1.push_back(expression().n);
          expect(Op::Colon);
          n->l2.push_back(expression().n);
        }
      }
      return finish(n, start, expect(Op::RBrace).stop);
    }
    return display(start, star_expression(), Kind::Set, Kind::SetComp, Op::RBrace);
  }

  // Bounds recursion through the Depth guards.
  static constexpr int kMaxDepth = 150;
  Tree& t_;
  const std::vector<Token>& k_;
  size_t i_ = 0;
  int depth_ = 0;
};

// Depth of the deepest node, counted as the host import counts it.
int tree_depth(Node* root) {
  // Walks with an explicit stack, so measuring a deep tree does not recurse. The root counts as 1,
  // so Module, ExprStmt, Name gives 3.
  std::vector<std::pair<Node*, int>> work{{root, 1}};
  int deepest = 0;
  while (!work.empty()) {
    auto [n, d] = work.back();
    work.pop_back();
    deepest = std::max(deepest, d);
    for (Node* c : {n->a, n->b, n->c})
      if (c) work.push_back({c, d + 1});
    for (const auto* list : {&n->l1, &n->l2, &n->l3, &n->l4})
      for (Node* c : *list)
        if (c) work.push_back({c, d + 1});
  }
  return deepest;
}

// Pure ASCII text needs no host call. At the first byte of 0x80 or above, the whole text is
// decoded once by the host and that result decides.
bool valid_utf8(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) {
      PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
      if (!s) {
        PyErr_Clear();
        return false;
      }
      Py_DECREF(s);
      return true;
    }
  return true;
}

// Well under the host import's limit (syntax.cpp).
constexpr int kMaxTreeDepth = 500;

}  // namespace

// Returns true with tree.module set, or false with it null when the host should parse instead.
// That happens for invalid UTF-8, a failed tokenize, a Decline, or a tree deeper than
// kMaxTreeDepth. The embedded host is started first because literal nodes hold host objects.
bool parse_natively(Tree& tree, bool first_statement_only) {
  py::ensure_started();
  if (!valid_utf8(tree.text)) return false;
  std::vector<Token> toks;
  if (!tokens::tokenize(tree.text, toks)) return false;
  try {
    tree.module = Parser(tree, toks).module(first_statement_only);
    // Deep trees go the host's way, which refuses the deepest.
    if (tree_depth(tree.module) > kMaxTreeDepth) throw Decline{};
    return true;
  } catch (const Decline&) {
    tree.module = nullptr;
    return false;
  }
}

}  // namespace kivo::listing
