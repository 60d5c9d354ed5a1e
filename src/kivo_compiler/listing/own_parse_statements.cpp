// Statements, definitions and parameters.
#include "kivo_compiler/listing/own_parser_impl.hpp"

#include "kivo_compiler/listing/line_dating.hpp"

namespace kivo::listing::own {

// Parses statements until the End token; with first_statement_only it stops once the body holds
// one statement, which may be a whole compound statement.
Node* Parser::module(bool first_statement_only) {
  Node* m = t_.make(Kind::Module);
  while (cur().type != Type::End && !(first_statement_only && !m->body().empty())) statement(m->body());
  return m;
}

// Dispatches on the first token: compound statements by keyword, '@' to decorated, and everything
// else to a line of simple statements. async is declined.
void Parser::statement(std::vector<Node*>& out) {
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
      case Kw::Async: throw Decline{"async"};
      default: break;
    }
  }
  if (t.is(Op::At)) {
    out.push_back(decorated());
    return;
  }
  simple_statements(out);
}

// Statements separated by ';' on one line; a ';' right before the newline is allowed, and the line
// must end in a Newline.
void Parser::simple_statements(std::vector<Node*>& out) {
  while (true) {
    out.push_back(simple_statement());
    if (!accept(Op::Semi)) break;
    if (cur().type == Type::Newline) break;
  }
  expect(Type::Newline);
}

// Reads ':' then either simple statements on the same line, or a Newline, an Indent, statements up
// to the Dedent, and the Dedent itself.
std::vector<Node*> Parser::block() {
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

// Keyword statements are handled here; any other start, including yield, falls to
// expression_statement. The nodes made here keep only their start position.
Node* Parser::simple_statement() {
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
        // A return value is optional and may be an unparenthesized tuple.
        if (starts_expression()) n->value_node() = star_expressions().n;
        return n;
      }
      case Kw::Raise: {
        take();
        Node* n = make(Kind::Raise, start);
        if (starts_expression()) {
          n->exc() = expression().n;
          // raise takes a from cause only after an exception expression.
          if (accept(Kw::From)) n->cause() = expression().n;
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
        n->test() = expression().n;
        if (accept(Op::Comma)) n->msg() = expression().n;
        return n;
      }
      case Kw::Import: return import_statement();
      case Kw::From: return import_from();
      default: break;
    }
  }
  return expression_statement();
}

// Reads one expression list, then chooses the kind by what follows: '=' for assignment, an
// augmented operator, ':' for an annotation, or nothing for an expression statement.
Node* Parser::expression_statement() {
  const Pos start = cur().start;
  if (at(Kw::Yield)) {
    Node* n = make(Kind::ExprStmt, start);
    n->value_node() = yield_expression().n;
    return n;
  }
  X first = star_expressions();
  if (at(Op::Equal)) {
    Node* n = make(Kind::Assign, start);
    // "a = b = 1" collects parts [a, b, 1]; every part but the last becomes a Store target and the
    // last is the value.
    std::vector<X> parts{first};
    while (accept(Op::Equal)) parts.push_back(at(Kw::Yield) ? yield_expression() : star_expressions());
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      store(parts[k], Ctx::Store, false);
      n->targets().push_back(parts[k].n);
    }
    n->value_node() = parts.back().n;
    return n;
  }
  if (cur().type == Type::Op) {
    int op = augmented_operator(cur().op());
    if (op >= 0) {
      take();
      // Augmented and annotated assignments accept only a Name, Attribute or Subscript, so "a, b
      // += 1" is declined.
      if (!single_target(first.n)) throw Decline{"an augmented assignment to more than one target"};
      store(first, Ctx::Store, false);
      Node* n = make(Kind::AugAssign, start);
      n->target() = first.n;
      n->op = op;
      n->value_node() = (at(Kw::Yield) ? yield_expression() : star_expressions()).n;
      return n;
    }
  }
  if (accept(Op::Colon)) {
    if (!single_target(first.n)) throw Decline{"an annotation of more than one target"};
    store(first, Ctx::Store, false);
    Node* n = make(Kind::AnnAssign, start);
    n->target() = first.n;
    n->annotation() = expression().n;
    if (accept(Op::Equal)) n->value_node() = (at(Kw::Yield) ? yield_expression() : star_expressions()).n;
    // flag is set only for a Name whose start equals its own position; parenthesized() keeps the
    // inner own but moves start to the '(', so "(x): int" leaves it unset.
    n->flag = first.n->kind == Kind::Name && first.start == first.own;
    return n;
  }
  Node* n = make(Kind::ExprStmt, start);
  n->value_node() = first.n;
  return n;
}

bool Parser::single_target(const Node* n) {
  return n->kind == Kind::Name || n->kind == Kind::Attribute || n->kind == Kind::Subscript;
}

// Maps an augmented-assignment operator to its binary operator code, or -1 for any other token.
int Parser::augmented_operator(Op o) {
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

void Parser::store(const X& x, Ctx ctx, bool starred_ok) { set_ctx(x.n, ctx, starred_ok); }

// Marks a target tree with ctx. Tuple and List elements may be starred only when ctx is Store; the
// top level allows it only when the caller says so, so "*a = b" is declined while "a, *b = c" is
// not. A starred value that is itself starred, and any other kind of node, are declined.
void Parser::set_ctx(Node* n, Ctx ctx, bool starred_ok) {
  switch (n->kind) {
    case Kind::Name: case Kind::Attribute: case Kind::Subscript:
      n->ctx = ctx;
      return;
    case Kind::Tuple: case Kind::List:
      n->ctx = ctx;
      for (Node* e : n->elts()) set_ctx(e, ctx, ctx == Ctx::Store);
      return;
    case Kind::Starred:
      if (!starred_ok) throw Decline{"a starred target where none may be"};
      n->ctx = ctx;
      if (n->value_node()->kind == Kind::Starred) throw Decline{"a doubly starred target"};
      set_ctx(n->value_node(), ctx, false);
      return;
    default:
      throw Decline{"an expression that cannot be a target"};
  }
}

// Targets are parsed by bit_or and marked Del with no starred form; a trailing comma ends the
// list, at least one target is needed, and only ';' or a newline may follow.
Node* Parser::del_statement() {
  const Pos start = take().start;
  Node* n = make(Kind::Delete, start);
  do {
    if (!starts_expression()) break;
    X target = bit_or();
    store(target, Ctx::Del, false);
    n->targets().push_back(target.n);
  } while (accept(Op::Comma));
  if (n->targets().empty()) throw Decline{"del without targets"};
  if (!at(Op::Semi) && cur().type != Type::Newline) throw Decline{"unexpected token after del targets"};
  return n;
}

// The alias starts at the given token, and an as clause supplies the asname.
Node* Parser::alias(const Token& first, std::string name) {
  Node* a = make(Kind::Alias, first.start);
  a->name() = std::move(name);
  if (accept(Kw::As)) a->asname() = text_of(expect(Type::Name));
  return a;
}

// Joins names with dots: "a.b.c" comes back as one string.
std::string Parser::dotted_name() {
  std::string name = text_of(expect(Type::Name));
  while (accept(Op::Dot)) name += "." + text_of(expect(Type::Name));
  return name;
}

Node* Parser::import_statement() {
  Node* n = make(Kind::Import, take().start);
  do {
    const Token& first = cur();
    std::string name = dotted_name();
    n->aliases().push_back(alias(first, std::move(name)));
  } while (accept(Op::Comma));
  return n;
}

// The relative level adds one per Dot token and three per Ellipsis token, so an Ellipsis then a
// Dot gives level 4. A module name is required only when the level is 0.
Node* Parser::import_from() {
  Node* n = make(Kind::ImportFrom, take().start);
  while (at(Op::Dot) || at(Op::Ellipsis)) n->level += take().op() == Op::Dot ? 1 : 3;
  if (cur().type == Type::Name) n->module_name() = dotted_name();
  else if (n->level == 0) throw Decline{"from-import without a module"};
  expect(Kw::Import);
  if (at(Op::Star)) {
    const Token& star = take();
    n->aliases().push_back(alias(star, "*"));
    return n;
  }
  const bool parens = accept(Op::LPar);
  do {
    // Inside parentheses a ')' after at least one name ends the list, allowing a trailing comma;
    // with no names the expect below fails.
    if (parens && at(Op::RPar) && !n->aliases().empty()) break;
    const Token& name = expect(Type::Name);
    n->aliases().push_back(alias(name, text_of(name)));
  } while (accept(Op::Comma));
  if (parens) expect(Op::RPar);
  else if (k_[i_ - 1].is(Op::Comma)) throw Decline{"from-import with a trailing comma and no parentheses"};
  return n;
}

// Called on if or elif; an elif becomes a nested If that is the only element of orelse, so a chain
// of elifs nests one If per branch.
Node* Parser::if_statement() {
  Depth depth(depth_);
  const Pos start = take().start;  // 'if' or 'elif'
  Node* n = make(Kind::If, start);
  n->test() = expression().n;
  n->body() = block();
  if (at(Kw::Elif)) n->orelse().push_back(if_statement());
  else if (accept(Kw::Else)) n->orelse() = block();
  return n;
}

Node* Parser::while_statement() {
  Node* n = make(Kind::While, take().start);
  n->test() = expression().n;
  n->body() = block();
  if (accept(Kw::Else)) n->orelse() = block();
  return n;
}

// Targets of for and comprehensions, marked Store with starred elements allowed.
X Parser::star_targets() {
  X x = target_list();
  store(x, Ctx::Store, true);
  return x;
}

X Parser::target_list() {
  X first = star_target();
  if (!at(Op::Comma)) return first;
  return bare_tuple(first, &Parser::star_target);
}

// Targets use bit_or, not expression, so in "for x in y" the in is left for the caller instead of
// being read as a comparison.
X Parser::star_target() { return starred_or(&Parser::bit_or); }

Node* Parser::for_statement() {
  Node* n = make(Kind::For, take().start);
  n->target() = star_targets().n;
  expect(Kw::In);
  n->iter() = star_expressions().n;
  n->body() = block();
  if (accept(Kw::Else)) n->orelse() = block();
  return n;
}

// Handlers are read in order; except* is declined, a bare except has no type, and as needs a name.
// else needs a handler, and a try needs at least one handler or a nonempty finally.
Node* Parser::try_statement() {
  Node* n = make(Kind::Try, take().start);
  n->body() = block();
  while (at(Kw::Except)) {
    Node* h = make(Kind::ExceptHandler, take().start);
    if (at(Op::Star)) throw Decline{"except*"};
    if (!at(Op::Colon)) {
      h->exc_type() = expression().n;
      if (accept(Kw::As)) h->name() = text_of(expect(Type::Name));
    }
    h->body() = block();
    n->handlers().push_back(h);
  }
  if (accept(Kw::Else)) {
    if (n->handlers().empty()) throw Decline{"try-else without except"};
    n->orelse() = block();
  }
  if (accept(Kw::Finally)) n->finalbody() = block();
  if (n->handlers().empty() && n->finalbody().empty()) throw Decline{"try without except or finally"};
  return n;
}

// Each item is an expression with an optional as target, which is marked Store and may not be
// starred; parenthesized items are declined.
Node* Parser::with_statement() {
  Node* n = make(Kind::With, take().start);
  if (at(Op::LPar)) throw Decline{"parenthesized with-items"};
  do {
    Node* item = t_.make(Kind::WithItem);
    item->context_expr() = expression().n;
    if (accept(Kw::As)) {
      X target = star_target();
      store(target, Ctx::Store, false);
      item->optional_vars() = target.n;
    }
    n->items().push_back(item);
  } while (accept(Op::Comma));
  n->body() = block();
  return n;
}

// Each decorator is an expression ending its own line; the list goes to the following def or
// class, and anything else is declined.
Node* Parser::decorated() {
  std::vector<Node*> decorators;
  while (accept(Op::At)) {
    decorators.push_back(expression().n);
    expect(Type::Newline);
  }
  if (at(Kw::Def)) return function_def(std::move(decorators));
  if (at(Kw::Class)) return class_def(std::move(decorators));
  throw Decline{"a decorator not before a def or class"};
}

// Called on def, with decorators already parsed by decorated or empty; parameters may carry
// annotations. date_decorated runs only after the body is read.
Node* Parser::function_def(std::vector<Node*> decorators) {
  Node* n = make(Kind::FunctionDef, take().start);
  n->name() = text_of(expect(Type::Name));
  n->decorators() = std::move(decorators);
  expect(Op::LPar);
  n->parameters() = parameters(Op::RPar, true);
  expect(Op::RPar);
  if (accept(Op::RArrow)) n->returns() = expression().n;
  n->body() = block();
  date_decorated(n);
  return n;
}

// Bases and keywords follow the same rules as call arguments; the parentheses are optional.
Node* Parser::class_def(std::vector<Node*> decorators) {
  Node* n = make(Kind::ClassDef, take().start);
  n->name() = text_of(expect(Type::Name));
  n->decorators() = std::move(decorators);
  if (accept(Op::LPar)) {
    arguments(n->bases(), n->keywords());
    expect(Op::RPar);
  }
  n->body() = block();
  date_decorated(n);
  return n;
}

// close is ')' for def and ':' for lambda, and it is left for the caller. A bare '*' must be
// followed by keyword-only parameters: "*, a" passes, while "*" or "*, **k" is declined. '**' must
// come last, with an optional trailing comma, and '/' is declined.
Node* Parser::parameters(Op close, bool annotated) {
  Node* args = t_.make(Kind::Arguments);
  bool star = false, defaults = false;
  auto param = [&]() {
    const Token& name = expect(Type::Name);
    Node* a = make(Kind::Arg, name.start);
    a->name() = text_of(name);
    if (annotated && accept(Op::Colon)) a->annotation() = expression().n;
    return a;
  };
  while (!at(close)) {
    if (accept(Op::Star)) {
      if (star) throw Decline{"a second * parameter"};
      star = true;
      if (at(close)) throw Decline{"a bare * without keyword-only parameters"};
      if (!at(Op::Comma)) args->vararg() = param();
      else if (ahead().is(close) || ahead().is(Op::DoubleStar))
        throw Decline{"a bare * without keyword-only parameters"};
    } else if (accept(Op::DoubleStar)) {
      args->kwarg() = param();
      accept(Op::Comma);
      if (!at(close)) throw Decline{"a parameter after **kwargs"};
      break;
    } else if (at(Op::Slash)) {
      throw Decline{"positional-only parameters"};  // positional-only parameters
    } else {
      Node* a = param();
      // Keyword-only parameters push a null default when none is given, keeping kw_defaults
      // parallel to kwonlyargs; positional ones record only given defaults, and once one has a
      // default any later one without is declined, so "a=1, b" fails.
      Node* value = accept(Op::Equal) ? expression().n : nullptr;
      if (star) {
        args->kwonlyargs().push_back(a);
        args->kw_defaults().push_back(value);
      } else {
        if (value) defaults = true;
        else if (defaults) throw Decline{"a parameter without default after one with"};
        args->args().push_back(a);
        if (value) args->defaults().push_back(value);
      }
    }
    if (!accept(Op::Comma)) break;
  }
  if (!at(close)) throw Decline{"unexpected token in parameters"};
  return args;
}

}  // namespace kivo::listing::own
