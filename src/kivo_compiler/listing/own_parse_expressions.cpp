// Expressions, from conditional expressions down to displays.
#include "kivo_compiler/listing/own_parser_impl.hpp"

#include "kivo_compiler/listing/line_dating.hpp"
#include "kivo_compiler/listing/literals.hpp"

namespace kivo::listing::own {

// True when the current token can open an expression; callers use it to decide whether an optional
// value follows, for example after yield or return, or whether a trailing comma ends a tuple.
bool Parser::starts_expression() const {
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

// One star expression, or a tuple when a comma follows: "a, *b" gives a Tuple of a Name and a
// Starred.
X Parser::star_expressions() {
  X first = star_expression();
  if (!at(Op::Comma)) {
    // a lone *x is the host's to judge
    if (first.n->kind == Kind::Starred) throw Decline{"a starred expression alone"};
    return first;
  }
  return bare_tuple(first, &Parser::star_expression);
}

// Builds an unparenthesized tuple from an already parsed first element, parsing each later one
// with element. A comma not followed by something that can start an expression ends it, so "a, b,"
// gives two elements. The span ends at the last taken token.
X Parser::bare_tuple(X first, X (Parser::*element)()) {
  Node* n = make(Kind::Tuple, first.start);
  n->elts().push_back(first.n);
  while (accept(Op::Comma)) {
    if (!starts_expression()) break;
    n->elts().push_back((this->*element)().n);
  }
  return tuple_done(finish(n, first.start, last_end()), first.own);
}

X Parser::star_expression() { return starred_or(&Parser::expression); }

// A '*' prefix makes a Starred whose value is parsed by bit_or, so "*a or b" does not take in the
// or; without '*' the otherwise parser runs.
X Parser::starred_or(X (Parser::*otherwise)()) {
  if (!at(Op::Star)) return (this->*otherwise)();
  const Pos start = take().start;
  X value = bit_or();
  Node* n = make(Kind::Starred, start);
  n->value_node() = value.n;
  return finish(n, start, value.end);
}

// Called with the cursor on yield. "yield from" takes exactly one expression; a plain yield takes
// an optional value list, and with none its span ends at the yield keyword itself.
X Parser::yield_expression() {
  const Pos start = take().start;
  if (accept(Kw::From)) {
    Node* n = make(Kind::YieldFrom, start);
    X value = expression();
    n->value_node() = value.n;
    return finish(n, start, value.end);
  }
  Node* n = make(Kind::Yield, start);
  if (!starts_expression()) return finish(n, start, last_end());
  X value = star_expressions();
  n->value_node() = value.n;
  return finish(n, start, value.end);
}

// A conditional: the body and test are disjunctions and the else part recurses into expression, so
// "a if b else c if d else e" nests the second IfExp in the first one's orelse.
X Parser::expression() {
  Depth depth(depth_);
  if (at(Kw::Lambda)) return lambda();
  X body = disjunction();
  if (!at(Kw::If)) return body;
  take();
  Node* n = make(Kind::IfExp, body.start);
  n->expr_body() = body.n;
  n->test() = disjunction().n;
  expect(Kw::Else);
  X orelse = expression();
  n->expr_orelse() = orelse.n;
  return finish(n, body.start, orelse.end);
}

// Lambda parameters end at ':' and take no annotations, which is why annotated is false.
X Parser::lambda() {
  const Pos start = take().start;
  Node* n = make(Kind::Lambda, start);
  n->parameters() = parameters(Op::Colon, false);
  expect(Op::Colon);
  X body = expression();
  n->expr_body() = body.n;
  return finish(n, start, body.end);
}

// Flattens a run of the same word into one BoolOp: "a or b or c" gives one node with three values,
// not nested pairs. A single operand with no word after it is returned unchanged.
X Parser::bool_op(int op, Kw word, X (Parser::*operand)()) {
  X first = (this->*operand)();
  if (!at(word)) return first;
  Node* n = make(Kind::BoolOp, first.start);
  n->op = op;
  n->values().push_back(first.n);
  Pos end = first.end;
  while (accept(word)) {
    X next = (this->*operand)();
    n->values().push_back(next.n);
    end = next.end;
  }
  return finish(n, first.start, end);
}

X Parser::disjunction() { return bool_op(Or, Kw::Or, &Parser::conjunction); }

X Parser::conjunction() { return bool_op(And, Kw::And, &Parser::inversion); }

// not binds looser than comparisons, and the recursion lets "not not x" nest two UnaryOps.
X Parser::inversion() {
  if (!at(Kw::Not)) return comparison();
  return unary(Not, &Parser::inversion);
}

// Consumes the operator token first, then parses the operand with the given method; the node spans
// from the operator to the operand's end.
X Parser::unary(int op, X (Parser::*operand)()) {
  Depth depth(depth_);
  const Pos start = take().start;
  X value = (this->*operand)();
  Node* n = make(Kind::UnaryOp, start);
  n->op = op;
  n->operand() = value.n;
  return finish(n, start, value.end);
}

// Consumes the comparison operator at the cursor and returns its code, or returns -1 without
// moving. "not in" and "is not" span two tokens; a lone not leaves the cursor where it was.
int Parser::comparison_operator() {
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

// Chains become one Compare: "a < b <= c" gives left a, ops [Lt, LtE] and comparators [b, c], so
// ops and comparators always grow together.
X Parser::comparison() {
  X first = bit_or();
  int op = comparison_operator();
  if (op < 0) return first;
  Node* n = make(Kind::Compare, first.start);
  n->left() = first.n;
  Pos end;
  do {
    n->ops.push_back(op);
    X next = bit_or();
    n->comparators().push_back(next.n);
    end = next.end;
  } while ((op = comparison_operator()) >= 0);
  return finish(n, first.start, end);
}

// Left-associative loop shared by the binary levels: "a - b - c" gives BinOp(BinOp(a, b), c), each
// new node wrapping the one before. op_of returns -1 to stop.
X Parser::binary(int (*op_of)(const Token&), X (Parser::*operand)()) {
  X left = (this->*operand)();
  int op;
  while ((op = op_of(cur())) >= 0) {
    take();
    X right = (this->*operand)();
    Node* n = make(Kind::BinOp, left.start);
    n->left() = left.n;
    n->op = op;
    n->right() = right.n;
    left = finish(n, left.start, right.end);
    // Each new node is handed to date_chained_operator as soon as its span is set, before the next
    // operator is read.
    date_chained_operator(t_, n);
  }
  return left;
}

// These classifiers map a token to an operator code, or to -1, which ends the loop in binary.
int Parser::op_or(const Token& t) { return t.is(Op::VBar) ? BitOr : -1; }

int Parser::op_xor(const Token& t) { return t.is(Op::Circumflex) ? BitXor : -1; }

int Parser::op_and(const Token& t) { return t.is(Op::Amper) ? BitAnd : -1; }

int Parser::op_shift(const Token& t) {
  return t.is(Op::LeftShift) ? LShift : t.is(Op::RightShift) ? RShift : -1;
}

int Parser::op_sum(const Token& t) { return t.is(Op::Plus) ? Add : t.is(Op::Minus) ? Sub : -1; }

int Parser::op_term(const Token& t) {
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

// Precedence runs from bit_or, the loosest, down to term, each level parsing its operands with the
// next tighter one.
X Parser::bit_or() { return binary(op_or, &Parser::bit_xor); }

X Parser::bit_xor() { return binary(op_xor, &Parser::bit_and); }

X Parser::bit_and() { return binary(op_and, &Parser::shift); }

X Parser::shift() { return binary(op_shift, &Parser::sum); }

X Parser::sum() { return binary(op_sum, &Parser::term); }

X Parser::term() { return binary(op_term, &Parser::factor); }

// Unary +, - and ~ recurse into factor, so "- -x" nests two UnaryOps; anything else goes to power.
X Parser::factor() {
  int op = cur().is(Op::Plus) ? UAdd : cur().is(Op::Minus) ? USub : cur().is(Op::Tilde) ? Invert : -1;
  if (op < 0) return power();
  return unary(op, &Parser::factor);
}

// await is declined here. The exponent is parsed by factor, which makes ** right-associative and
// lets it take a sign: "a ** -b ** c" gives Pow(a, USub(Pow(b, c))). Since factor reads a sign
// before calling power, "-a ** b" gives USub(Pow(a, b)).
X Parser::power() {
  if (at(Kw::Await)) throw Decline{"await"};
  X base = primary();
  if (!at(Op::DoubleStar)) return base;
  Depth depth(depth_);
  take();
  X exponent = factor();
  Node* n = make(Kind::BinOp, base.start);
  n->left() = base.n;
  n->op = Pow;
  n->right() = exponent.n;
  return finish(n, base.start, exponent.end);
}

// Applies trailers left to right until none follows: "a.b(c)[d]" gives Subscript(Call(Attribute(a,
// b), [c]), d). Each node starts where its base starts.
X Parser::primary() {
  X x = atom();
  while (true) {
    if (accept(Op::Dot)) {
      const Token& name = expect(Type::Name);
      Node* n = make(Kind::Attribute, x.start);
      n->value_node() = x.n;
      n->name() = text_of(name);
      x = finish(n, x.start, name.stop);
    } else if (at(Op::LPar)) {
      const Pos open = take().start;
      Node* n = make(Kind::Call, x.start);
      n->func() = x.n;
      call_arguments(n, open);
      x = finish(n, x.start, expect(Op::RPar).stop);
    } else if (accept(Op::LSqb)) {
      Node* n = make(Kind::Subscript, x.start);
      n->value_node() = x.n;
      n->slice() = slices().n;
      x = finish(n, x.start, expect(Op::RSqb).stop);
    } else {
      return x;
    }
  }
}

// Called just after '('. The first argument is parsed here only when it is plain, not *, ** or
// name=, so that "f(x for x in y)" can become a GeneratorExp starting at the '('; such a generator
// must be the only argument. After a plain first argument a comma hands the rest to arguments, and
// anything but ')' is declined.
void Parser::call_arguments(Node* call, Pos open) {
  if (at(Op::RPar)) return;
  if (!at(Op::Star) && !at(Op::DoubleStar) &&
      !(cur().type == Type::Name && ahead().is(Op::Equal))) {
    X first = expression();
    if (at(Kw::For)) {
      Node* g = make(Kind::GeneratorExp, open);
      g->elt() = first.n;
      comprehensions(g->generators());
      // The generator takes its line from its element rather than from the '('.
      g->lineno = g->elt()->lineno;
      if (!at(Op::RPar)) throw Decline{"a generator argument among others"};
      call->args().push_back(g);
      return;
    }
    call->args().push_back(first.n);
    if (!accept(Op::Comma)) {
      if (!at(Op::RPar)) throw Decline{"unexpected token in a call"};
      return;
    }
  }
  arguments(call->args(), call->keywords());
}

// Parses arguments up to ')' but leaves it for the caller; class_def uses it for bases too. "**x"
// makes a Keyword without a name, "name=v" a named one with flag set. A positional after any
// keyword or **, or *args after **, is declined. A trailing comma is allowed because the loop
// retests for ')'.
void Parser::arguments(std::vector<Node*>& args, std::vector<Node*>& keywords) {
  bool keyword_seen = false, double_star_seen = false;
  while (!at(Op::RPar)) {
    const Pos start = cur().start;
    if (accept(Op::DoubleStar)) {
      Node* k = make(Kind::Keyword, start);
      k->value_node() = expression().n;
      keywords.push_back(k);
      double_star_seen = true;
    } else if (accept(Op::Star)) {
      if (double_star_seen) throw Decline{"*args after **kwargs"};
      X value = expression();
      Node* n = make(Kind::Starred, start);
      n->value_node() = value.n;
      args.push_back(n);
    } else if (cur().type == Type::Name && ahead().is(Op::Equal)) {
      const Token& name = take();
      take();
      Node* k = make(Kind::Keyword, start);
      k->flag = true;
      k->name() = text_of(name);
      k->value_node() = expression().n;
      keywords.push_back(k);
      keyword_seen = true;
    } else {
      if (keyword_seen || double_star_seen) throw Decline{"a positional argument after a keyword"};
      args.push_back(expression().n);
    }
    if (at(Kw::For)) throw Decline{"a generator argument among others"};  // unparenthesized
    if (!accept(Op::Comma)) break;
  }
  if (!at(Op::RPar)) throw Decline{"unexpected token in a call"};
}

// Subscript contents: one slice, or a Tuple when a comma follows, so "a[1:2, 3]" gives a Tuple of
// a Slice and a constant; a trailing comma before ']' is allowed.
X Parser::slices() {
  X first = slice();
  if (!at(Op::Comma)) return first;
  Node* n = make(Kind::Tuple, first.start);
  n->elts().push_back(first.n);
  while (accept(Op::Comma)) {
    if (at(Op::RSqb)) break;
    n->elts().push_back(slice().n);
  }
  return tuple_done(finish(n, first.start, last_end()), first.own);
}

// A plain expression comes back as is when no ':' follows it. Otherwise each bound is optional:
// "a[::2]" leaves lower and upper null with step 2, and "a[1:]" sets lower only.
X Parser::slice() {
  if (at(Op::Star)) throw Decline{"a starred subscript"};
  const Pos start = cur().start;
  Node* lower = nullptr;
  if (!at(Op::Colon)) {
    X x = expression();
    if (!at(Op::Colon)) return x;
    lower = x.n;
  }
  take();
  Node* n = make(Kind::Slice, start);
  n->lower() = lower;
  if (!at(Op::Colon) && !at(Op::Comma) && !at(Op::RSqb)) n->upper() = expression().n;
  if (accept(Op::Colon) && !at(Op::Comma) && !at(Op::RSqb)) n->step() = expression().n;
  return finish(n, start, last_end());
}

// Reads one or more for clauses. Targets go through star_targets, which marks them Store; iter and
// each if are disjunctions, so a conditional there needs parentheses. An async after the clauses
// is declined.
void Parser::comprehensions(std::vector<Node*>& out) {
  while (at(Kw::For)) {
    take();
    Node* c = t_.make(Kind::Comprehension);
    c->target() = star_targets().n;
    expect(Kw::In);
    c->iter() = disjunction().n;
    while (accept(Kw::If)) c->ifs().push_back(disjunction().n);
    out.push_back(c);
  }
  if (at(Kw::Async)) throw Decline{"an async comprehension"};
}

X Parser::atom() {
  const Token& t = cur();
  switch (t.type) {
    case Type::Name: {
      take();
      Node* n = make(Kind::Name, t.start);
      n->name() = text_of(t);
      return finish(n, t.start, t.stop);
    }
    case Type::Number: {
      take();
      // The literal text is cut from the source by the token's begin and end offsets; a null
      // result means literals::number could not read it, and the atom is declined.
      py::Ref v = literals::number(std::string_view(t_.text).substr(t.begin, t.end - t.begin));
      if (!v) throw Decline{"a number literal it cannot read"};
      return constant(std::move(v), t.start, t.stop);
    }
    case Type::String: return strings();
    case Type::Keyword:
      switch (t.kw()) {
        // None, True, False and the Ellipsis become constants holding borrowed references to the
        // interpreter's singletons.
        case Kw::None_: take(); return constant(py::Ref::borrow(Py_None), t.start, t.stop);
        case Kw::True_: take(); return constant(py::Ref::borrow(Py_True), t.start, t.stop);
        case Kw::False_: take(); return constant(py::Ref::borrow(Py_False), t.start, t.stop);
        default: throw Decline{"a keyword where an expression should be"};
      }
    case Type::Op:
      switch (t.op()) {
        case Op::Ellipsis: take(); return constant(py::Ref::borrow(Py_Ellipsis), t.start, t.stop);
        case Op::LPar: return parenthesized();
        case Op::LSqb: return list();
        case Op::LBrace: return braces();
        default: throw Decline{"an operator where an expression should be"};
      }
    case Type::Indent: throw Decline{"an unexpected indent"};
    default: throw Decline{"no expression where one should be"};
  }
}

// Called on '('. "()" is an empty Tuple; "(yield x)" and "(x)" return the inner node itself, only
// widening the span to the parentheses and keeping the inner own position; a for after the first
// element makes a GeneratorExp; a comma makes a Tuple, with a trailing comma allowed. A starred
// element alone or as a generator element is declined.
X Parser::parenthesized() {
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
    if (first.n->kind == Kind::Starred) throw Decline{"a starred generator element"};
    Node* g = make(Kind::GeneratorExp, start);
    g->elt() = first.n;
    comprehensions(g->generators());
    g->lineno = g->elt()->lineno;
    return finish(g, start, expect(Op::RPar).stop);
  }
  if (at(Op::RPar)) {
    if (first.n->kind == Kind::Starred) throw Decline{"a starred expression alone in parentheses"};
    const Pos end = take().stop;
    return {first.n, start, end, first.own};
  }
  Node* n = make(Kind::Tuple, start);
  n->elts().push_back(first.n);
  while (accept(Op::Comma)) {
    if (at(Op::RPar)) break;
    n->elts().push_back(star_expression().n);
  }
  return tuple_done(finish(n, start, expect(Op::RPar).stop), first.own);
}

// Changes only the line: when the tuple is non-empty, the source character at its start is '(' and
// the first element's own position differs from the tuple's start, the tuple takes the line of its
// first element.
X Parser::tuple_done(X x, Pos first_own) {
  Node* n = x.n;
  if (!n->elts().empty() && char_at(t_, x.start.line, x.start.col) == '(' && first_own != x.start)
    n->lineno = n->elts().front()->lineno;
  return x;
}

// "[]" is an empty List; otherwise display decides between a List and a ListComp.
X Parser::list() {
  const Pos start = take().start;
  if (at(Op::RSqb)) return finish(make(Kind::List, start), start, take().stop);
  return display(start, star_expression(), Kind::List, Kind::ListComp, Op::RSqb);
}

// Shared by lists and sets once the opener and first element are read: a for after the first
// element makes the comprehension kind, refusing a starred element; otherwise more elements follow
// commas, and a comma just before close is allowed.
X Parser::display(Pos start, X first, Kind display_kind, Kind comprehension_kind, Op close) {
  if (at(Kw::For)) {
    if (first.n->kind == Kind::Starred) throw Decline{"a starred comprehension element"};
    Node* n = make(comprehension_kind, start);
    n->elt() = first.n;
    comprehensions(n->generators());
    return finish(n, start, expect(close).stop);
  }
  Node* n = make(display_kind, start);
  n->elts().push_back(first.n);
  while (accept(Op::Comma)) {
    if (at(close)) break;
    n->elts().push_back(star_expression().n);
  }
  return finish(n, start, expect(close).stop);
}

// Called on '{'. "{}" is an empty Dict, and a first item starting with '*' but not '**' makes a
// set. A first expression without ':' after it also makes a set, and "k: v for ..." makes a
// DictComp. In a Dict, keys and values stay parallel, with a null key for each "**x" item, whose
// value is parsed by bit_or.
X Parser::braces() {
  const Pos start = take().start;
  if (at(Op::RBrace)) return finish(make(Kind::Dict, start), start, take().stop);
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
        n->key() = key;
        n->value_node() = value;
        comprehensions(n->generators());
        return finish(n, start, expect(Op::RBrace).stop);
      }
    }
    Node* n = make(Kind::Dict, start);
    n->keys().push_back(key);
    n->values().push_back(value);
    while (accept(Op::Comma)) {
      if (at(Op::RBrace)) break;
      if (accept(Op::DoubleStar)) {
        n->keys().push_back(nullptr);
        n->values().push_back(bit_or().n);
      } else {
        n->keys().push_back(expression().n);
        expect(Op::Colon);
        n->values().push_back(expression().n);
      }
    }
    return finish(n, start, expect(Op::RBrace).stop);
  }
  return display(start, star_expression(), Kind::Set, Kind::SetComp, Op::RBrace);
}

}  // namespace kivo::listing::own
