/*
 * Compiles one Scope's syntax tree into a CodeUnit: a list of Instr whose jumps name labels, plus
 * a label table, constants, names, local names and notes. compile_scope refuses some unmodelled
 * forms up front and runs a Compiler, which picks a body routine by unit kind and walks statements
 * and expressions recursively, emitting through addop. Line numbers are attached lazily: set_line
 * records a line, and only the next instruction emitted carries it. HostLine separately stamps
 * every instruction with the innermost node's host line. fblocks_ tracks enclosing loops, try and
 * finally blocks so that break and continue are checked and targeted. Nested functions, lambdas,
 * classes and comprehensions become code constants that point at their own Scope.
 */
#include "kivo_compiler/listing/codegen.hpp"

#include <algorithm>
#include <unordered_map>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/listing/fold.hpp"
#include "kivo_compiler/listing/opcodes.hpp"

namespace kivo::listing {

namespace {

// Every compile error goes through here with its line appended; unmodelled marks constructs this
// compiler does not handle.
[[noreturn]] void fail(const std::string& what, int line) {
  throw KivoscriptException(what + " (line " + std::to_string(line) + ")");
}
[[noreturn]] void unmodelled(const std::string& what, int line) {
  fail(what + " is not modelled", line);
}

// Kinds of block on fblocks_: a loop, a try body with handlers, the protected part of a finally or
// with, and a finally body, where continue is refused.
enum class FBlock { Loop, Except, FinallyTry, FinallyEnd };

// op indexes both tables, so the two must list the operators in the same order.
int binop_opcode(int op, bool inplace) {
  static const uint8_t plain[] = {BINARY_ADD,    BINARY_SUBTRACT,    BINARY_MULTIPLY,
                                  BINARY_MATRIX_MULTIPLY, BINARY_TRUE_DIVIDE, BINARY_MODULO,
                                  BINARY_POWER,  BINARY_LSHIFT,      BINARY_RSHIFT,
                                  BINARY_OR,     BINARY_XOR,         BINARY_AND,
                                  BINARY_FLOOR_DIVIDE};
  static const uint8_t in_place[] = {INPLACE_ADD,    INPLACE_SUBTRACT,    INPLACE_MULTIPLY,
                                     INPLACE_MATRIX_MULTIPLY, INPLACE_TRUE_DIVIDE,
                                     INPLACE_MODULO, INPLACE_POWER,       INPLACE_LSHIFT,
                                     INPLACE_RSHIFT, INPLACE_OR,          INPLACE_XOR,
                                     INPLACE_AND,    INPLACE_FLOOR_DIVIDE};
  return inplace ? in_place[op] : plain[op];
}

int unaryop_opcode(int op) {
  static const uint8_t ops[] = {UNARY_INVERT, UNARY_NOT, UNARY_POSITIVE, UNARY_NEGATIVE};
  return ops[op];
}

class Compiler {
 public:
  explicit Compiler(Scope* s) : s_(s) {
    u_.scope = s;
    u_.firstlineno = s->firstlineno;
    u_.cellvars = s->cellvars;
    u_.freevars = s->freevars;
    // Parameters are added to varnames first and in order, so parameter i is local slot i.
    for (const std::string& p : s->params) add_var(p);
  }

  CodeUnit run() {
    switch (s_->unit) {
      case Unit::Function: function_body(); break;
      case Unit::Lambda: lambda_body(); break;
      case Unit::Comprehension: comprehension_body(); break;
      case Unit::Class: class_body(); break;
      case Unit::Module: module_body(); break;
    }
    return std::move(u_);
  }

 private:
  // ---- emission ----
  Instr& addop(int op, int arg = 0) {
    Instr i;
    i.op = static_cast<uint8_t>(op);
    i.arg = arg;
    // Only the first instruction after set_line carries lineno. Later ones keep 0, which assemble
    // reads as starting no new line.
    if (!lineno_set_) {
      i.lineno = lineno_;
      lineno_set_ = true;
    }
    i.host_line = host_line_;
    // block_return_ says the current block already ends in a return, so implicit_return adds none;
    // use_label clears it at each new block.
    if (op == RETURN_VALUE) block_return_ = true;
    u_.code.push_back(i);
    // The reference points into u_.code and holds only until the next push.
    return u_.code.back();
  }
  void addop_j(int op, int label) { addop(op).target = label; }
  // A jump a compound statement places after a body, which the host dates by
  // no line of its own: it stays on the body's last line (coverage counts
  // the statement's line once per entry, not once per round).
  void addop_j_after_body(int op, int label) {
    Instr& i = addop(op);
    i.target = label;
    i.host_line = 0;
  }
  int new_label() {
    // Labels are indexes into u_.labels and stay -1 until placed; assemble rejects jumps to a
    // label never placed.
    u_.labels.push_back(-1);
    return static_cast<int>(u_.labels.size()) - 1;
  }
  void use_label(int label) {
    // A label names the index of the next instruction to be emitted.
    u_.labels[static_cast<size_t>(label)] = static_cast<int>(u_.code.size());
    block_return_ = false;
  }
  void next_block() { use_label(new_label()); }

  int add_const(const py::Ref& v) {
    // Constants are deduplicated by constant_key, so equal values share one index; for example,
    // loading 1 twice adds one entry.
    std::string key = constant_key(v.get());
    auto [it, fresh] = const_index_.emplace(key, static_cast<int>(u_.consts.size()));
    if (fresh) u_.consts.push_back({v, nullptr, std::move(key)});
    return it->second;
  }
  int add_code_const(Scope* child) {
    // Code constants are never deduplicated: each nested scope gets its own entry, with no value
    // and no key.
    u_.consts.push_back({py::Ref(), child, {}});
    return static_cast<int>(u_.consts.size()) - 1;
  }
  void load_const(const py::Ref& v) { addop(LOAD_CONST, add_const(v)); }
  void load_none() { load_const(py::none()); }
  // Pushes the optional value, or None when it is absent.
  void expr_or_none(Node* e) {
    if (e) {
      expr(e);
    } else {
      load_none();
    }
  }
  void load_str(const std::string& s) { load_const(py::str_obj(s)); }

  int add_name(const std::string& raw) {
    // The name is mangled before lookup, so the table holds the mangled form, and each distinct
    // name gets one index.
    std::string name = mangle(s_->private_name, raw);
    auto [it, fresh] = name_index_.emplace(name, static_cast<int>(u_.names.size()));
    if (fresh) u_.names.push_back(name);
    return it->second;
  }
  int add_var(const std::string& name) {
    auto [it, fresh] = var_index_.emplace(name, static_cast<int>(u_.varnames.size()));
    if (fresh) u_.varnames.push_back(name);
    return it->second;
  }
  int cell_index(const std::string& name) const {
    for (size_t i = 0; i < u_.cellvars.size(); ++i)
      if (u_.cellvars[i] == name) return static_cast<int>(i);
    return -1;
  }
  int free_index(const std::string& name) const {
    for (size_t i = 0; i < u_.freevars.size(); ++i)
      if (u_.freevars[i] == name) return static_cast<int>(u_.cellvars.size() + i);
    return -1;
  }

  void set_line(int line) {
    lineno_ = line;
    lineno_set_ = false;
  }

  // ---- scopes ----
  void function_body() {
    Node* f = s_->node;
    const auto& body = f->body();
    bool doc = !body.empty() && is_docstring(body.front());
    // This is the unit's first constant, so slot 0 holds the docstring or None.
    add_const(doc ? body.front()->value_node()->value : py::none());
    u_.argcount = static_cast<int>(f->parameters()->args().size());
    stmts(body);  // a docstring is a constant statement: it only moves the line
    implicit_return(true);
  }
  void lambda_body() {
    Node* f = s_->node;
    add_const(py::none());
    u_.argcount = static_cast<int>(f->parameters()->args().size());
    expr(f->expr_body());
    if (s_->generator) {
      implicit_return(false);
    } else {
      addop(RETURN_VALUE);
    }
  }
  void comprehension_body() {
    // kind is the container opcode. A generator expression leaves it 0, builds nothing and ends
    // through implicit_return, which returns None.
    Node* e = s_->node;
    int kind = 0;
    switch (e->kind) {
      case Kind::ListComp: kind = BUILD_LIST; break;
      case Kind::SetComp: kind = BUILD_SET; break;
      case Kind::DictComp: kind = BUILD_MAP; break;
      default: break;
    }
    for (Node* g : e->generators())
      if (g->flag) unmodelled("async comprehension", e->lineno);
    if (kind) addop(kind, 0);
    comprehension_generator(e, 0);
    if (kind) addop(RETURN_VALUE);
    implicit_return(true);
  }
  void class_body() {
    Node* c = s_->node;
    name_op("__name__", Ctx::Load);
    // __module__ is copied from the enclosing __name__, and __qualname__ comes from the scope.
    name_op("__module__", Ctx::Store);
    load_str(s_->qualname);
    name_op("__qualname__", Ctx::Store);
    body_with_docstring(c->body());
    // With a __class__ cell, the body stores the cell as __classcell__ and also returns it;
    // otherwise it returns None.
    if (s_->needs_class_closure) {
      addop(LOAD_CLOSURE, cell_index("__class__"));
      addop(DUP_TOP);
      name_op("__classcell__", Ctx::Store);
    } else {
      load_none();
    }
    addop(RETURN_VALUE);
  }
  void module_body() {
    Node* m = s_->node;
    // Sets the first statement's line before anything is emitted, so a SETUP_ANNOTATIONS or
    // docstring store, which precede any stmt call, carry that line.
    if (!m->body().empty() && !lineno_) lineno_ = m->body().front()->lineno;
    body_with_docstring(m->body());
    implicit_return(true);
  }
  void body_with_docstring(const std::vector<Node*>& body) {
    if (has_annotations(body)) addop(SETUP_ANNOTATIONS);
    size_t i = 0;
    if (!body.empty() && is_docstring(body.front())) {
      i = 1;
      expr(body.front()->value_node());
      name_op("__doc__", Ctx::Store);
    }
    for (; i < body.size(); ++i) stmt(body[i]);
  }
  static bool is_docstring(const Node* s) {
    // Only an exact str constant counts; bytes or a str subclass is not a docstring.
    return s->kind == Kind::ExprStmt && s->value_node()->kind == Kind::Constant &&
           PyUnicode_CheckExact(s->value_node()->value.get());
  }
  void implicit_return(bool add_none) {
    if (block_return_) return;
    next_block();
    if (add_none) load_none();
    addop(RETURN_VALUE);
  }

  // ---- names ----
  void name_op(const std::string& raw, Ctx ctx) {
    std::string name = mangle(s_->private_name, raw);
    // scope_of classifies the mangled name. Fast and global forms are chosen for locals and
    // implicit globals only in function blocks; otherwise the *_NAME forms are used, while
    // explicit globals and cells always get their own forms. For example, a local x is loaded with
    // LOAD_FAST in a function and with LOAD_NAME in a class.
    int scope = s_->scope_of(name);
    enum { Fast, Global, Deref, NameOp } optype = NameOp;
    bool fn = s_->block == Block::Function;
    switch (scope) {
      case kFree: case kCell: optype = Deref; break;
      case kLocal: if (fn) optype = Fast; break;
      case kGlobalImplicit: if (fn) optype = Global; break;
      case kGlobalExplicit: optype = Global; break;
      default: break;
    }
    switch (optype) {
      case Deref: {
        int idx = scope == kCell ? cell_index(name) : free_index(name);
        // A class body loads a free variable with LOAD_CLASSDEREF, which looks in the class
        // namespace before the cell.
        int op = ctx == Ctx::Load ? (s_->block == Block::Class ? LOAD_CLASSDEREF : LOAD_DEREF)
                 : ctx == Ctx::Store ? STORE_DEREF
                                     : DELETE_DEREF;
        addop(op, idx);
        return;
      }
      case Fast:
        addop(ctx == Ctx::Load ? LOAD_FAST : ctx == Ctx::Store ? STORE_FAST : DELETE_FAST,
              add_var(name));
        return;
      case Global:
        addop(ctx == Ctx::Load ? LOAD_GLOBAL : ctx == Ctx::Store ? STORE_GLOBAL : DELETE_GLOBAL,
              add_name(name));
        return;
      case NameOp:
        addop(ctx == Ctx::Load ? LOAD_NAME : ctx == Ctx::Store ? STORE_NAME : DELETE_NAME,
              add_name(name));
        return;
    }
  }

  // ---- statements ----
  void stmts(const std::vector<Node*>& body) {
    for (Node* s : body) stmt(s);
  }

  void stmt(Node* s) {
    // The guard gives back the previous host line when stmt returns or throws.
    HostLine at(*this, s);
    set_line(s->lineno);
    switch (s->kind) {
      case Kind::FunctionDef: function_def(s); break;
      case Kind::ClassDef: class_def(s); break;
      case Kind::Return:
        if (s_->block != Block::Function) fail("'return' outside function", s->lineno);
        expr_or_none(s->value_node());
        addop(RETURN_VALUE);
        break;
      case Kind::Delete:
        for (Node* t : s->targets()) expr(t);
        break;
      case Kind::Assign:
        expr(s->value_node());
        // Every target except the last gets its own copy of the value; for example, a = b = 1
        // gives LOAD_CONST, DUP_TOP, store a, store b.
        for (size_t i = 0; i < s->targets().size(); ++i) {
          if (i + 1 < s->targets().size()) addop(DUP_TOP);
          expr(s->targets()[i]);
        }
        break;
      case Kind::AugAssign: aug_assign(s); break;
      case Kind::AnnAssign: ann_assign(s); break;
      case Kind::For: for_stmt(s); break;
      case Kind::While: while_stmt(s); break;
      case Kind::If: if_stmt(s); break;
      case Kind::Raise: {
        // n counts the operands pushed; a cause is compiled only together with an exception.
        int n = 0;
        if (s->exc()) {
          expr(s->exc());
          ++n;
          if (s->cause()) {
            expr(s->cause());
            ++n;
          }
        }
        addop(RAISE_VARARGS, n);
        break;
      }
      case Kind::Try:
        if (!s->finalbody().empty()) {
          try_finally(s);
        } else {
          try_except(s);
        }
        break;
      case Kind::Assert: assert_stmt(s); break;
      case Kind::Import: import_stmt(s); break;
      case Kind::ImportFrom: import_from(s); break;
      case Kind::Global: case Kind::Nonlocal: case Kind::Pass: break;
      case Kind::ExprStmt:
        if (s->value_node()->kind == Kind::Constant) break;  // a constant statement does nothing
        expr(s->value_node());
        addop(POP_TOP);
        break;
      case Kind::Break:
        if (!in_loop()) fail("'break' outside loop", s->lineno);
        addop(BREAK_LOOP);
        break;
      case Kind::Continue: continue_stmt(s); break;
      case Kind::With: with_stmt(s, 0); break;
      case Kind::Unsupported: unmodelled(s->what, s->lineno);
      default: unmodelled(kind_name(s->kind), s->lineno);
    }
  }

  bool in_loop() const {
    for (const auto& f : fblocks_)
      if (f.first == FBlock::Loop) return true;
    return false;
  }

  // Directly inside a loop, continue jumps back to the loop's start label. Inside a try or with
  // body it uses CONTINUE_LOOP, searching outward for the loop and failing if a finally body lies
  // in between or if no loop is found.
  void continue_stmt(Node* s) {
    if (fblocks_.empty()) fail("'continue' not properly in loop", s->lineno);
    int i = static_cast<int>(fblocks_.size()) - 1;
    switch (fblocks_[static_cast<size_t>(i)].first) {
      case FBlock::Loop: addop_j(JUMP_ABSOLUTE, fblocks_[static_cast<size_t>(i)].second); break;
      case FBlock::Except: case FBlock::FinallyTry:
        while (--i >= 0 && fblocks_[static_cast<size_t>(i)].first != FBlock::Loop)
          if (fblocks_[static_cast<size_t>(i)].first == FBlock::FinallyEnd)
            fail("'continue' not supported inside 'finally' clause", s->lineno);
        if (i == -1) fail("'continue' not properly in loop", s->lineno);
        addop_j(CONTINUE_LOOP, fblocks_[static_cast<size_t>(i)].second);
        break;
      case FBlock::FinallyEnd: fail("'continue' not supported inside 'finally' clause", s->lineno);
    }
  }

  // Decorators, defaults, keyword defaults and annotations, in the order the
  // function object needs them; returns MAKE_FUNCTION's flags.
  int function_prologue(Node* args, Node* returns, const std::vector<Node*>& decorators) {
    // Decorators are pushed first and applied after MAKE_FUNCTION by one CALL_FUNCTION 1 each, so
    // the last one listed is applied first.
    for (Node* d : decorators) expr(d);
    int flags = 0;
    if (!args->defaults().empty()) {
      for (Node* d : args->defaults()) expr(d);
      addop(BUILD_TUPLE, static_cast<int>(args->defaults().size()));
      // Flag bits: 1 for a positional defaults tuple, 2 for a keyword-only defaults map, 4 for an
      // annotations map; make_closure adds 8 for a closure tuple.
      flags |= 1;
    }
    std::vector<Ref> keys;
    for (size_t i = 0; i < args->kwonlyargs().size(); ++i) {
      // kw_defaults may be shorter than kwonlyargs or hold nulls; a keyword-only argument with no
      // default is skipped.
      Node* d = i < args->kw_defaults().size() ? args->kw_defaults()[i] : nullptr;
      if (!d) continue;
      keys.push_back(py::str_obj(mangle(s_->private_name, args->kwonlyargs()[i]->name())));
      expr(d);
    }
    if (!keys.empty()) {
      load_const(py::tuple(keys));
      addop(BUILD_CONST_KEY_MAP, static_cast<int>(keys.size()));
      flags |= 2;
    }
    std::vector<Ref> names;
    auto annotate = [&](Node* arg) {
      if (arg && arg->annotation()) {
        expr(arg->annotation());
        names.push_back(py::str_obj(mangle(s_->private_name, arg->name())));
      }
    };
    for (Node* a : args->args()) annotate(a);
    annotate(args->vararg());
    for (Node* a : args->kwonlyargs()) annotate(a);
    annotate(args->kwarg());
    if (returns) {
      expr(returns);
      names.push_back(py::str_obj("return"));
    }
    if (!names.empty()) {
      load_const(py::tuple(names));
      addop(BUILD_CONST_KEY_MAP, static_cast<int>(names.size()));
      flags |= 4;
    }
    return flags;
  }
  using Ref = py::Ref;

  void make_closure(Scope* child, int flags) {
    if (!child->freevars.empty()) {
      for (const std::string& name : child->freevars) {
        int idx;
        // In a class body, __class__ is always looked up among the class's own cell variables.
        if (s_->block == Block::Class && name == "__class__") {
          idx = cell_index(name);
        } else {
          idx = s_->scope_of(name) == kCell ? cell_index(name) : free_index(name);
        }
        if (idx < 0) fail("name '" + name + "' has no cell", child->firstlineno);
        addop(LOAD_CLOSURE, idx);
      }
      flags |= 8;
      addop(BUILD_TUPLE, static_cast<int>(child->freevars.size()));
    }
    addop(LOAD_CONST, add_code_const(child));
    // A class gets its plain name and a function its qualified name.
    load_str(child->unit == Unit::Class ? child->name : child->qualname);
    addop(MAKE_FUNCTION, flags);
  }

  void function_def(Node* s) {
    if (s->parameters()->kind == Kind::Unsupported) unmodelled(s->parameters()->what, s->parameters()->lineno);
    int flags = function_prologue(s->parameters(), s->returns(), s->decorators());
    make_closure(s->scope, flags);
    for (size_t i = 0; i < s->decorators().size(); ++i) addop(CALL_FUNCTION, 1);
    name_op(s->name(), Ctx::Store);
  }

  void class_def(Node* s) {
    for (Node* d : s->decorators()) expr(d);
    addop(LOAD_BUILD_CLASS);
    make_closure(s->scope, 0);
    load_str(s->name());
    // n = 2 counts the body function and the name already pushed as leading positional arguments
    // to __build_class__, ahead of the bases and keywords.
    call_helper(2, s->bases(), s->keywords());
    for (size_t i = 0; i < s->decorators().size(); ++i) addop(CALL_FUNCTION, 1);
    name_op(s->name(), Ctx::Store);
  }

  void aug_assign(Node* s) {
    Node* t = s->target();
    switch (t->kind) {
      case Kind::Attribute:
        // expr_line on the target keeps its line for both the load and the store. DUP_TOP keeps
        // the object for STORE_ATTR, and ROT_TWO puts the new value under it.
        expr_line(t);
        expr(t->value_node());
        addop(DUP_TOP);
        addop(LOAD_ATTR, add_name(t->name()));
        expr(s->value_node());
        addop(binop_opcode(s->op, true));
        expr_line(t);
        addop(ROT_TWO);
        addop(STORE_ATTR, add_name(t->name()));
        break;
      case Kind::Subscript:
        expr_line(t);
        expr(t->value_node());
        subscript_index(t->slice());
        // DUP_TOP_TWO keeps the object and index for the store, and ROT_THREE moves the result
        // below them.
        addop(DUP_TOP_TWO);
        addop(BINARY_SUBSCR);
        expr(s->value_node());
        addop(binop_opcode(s->op, true));
        expr_line(t);
        addop(ROT_THREE);
        addop(STORE_SUBSCR);
        break;
      case Kind::Name:
        name_op(t->name(), Ctx::Load);
        expr(s->value_node());
        addop(binop_opcode(s->op, true));
        name_op(t->name(), Ctx::Store);
        break;
      default: fail("illegal expression for augmented assignment", s->lineno);
    }
  }

  // Annotations are evaluated (and stored) only in modules and classes.
  void ann_assign(Node* s) {
    Node* t = s->target();
    bool stores = s_->unit == Unit::Module || s_->unit == Unit::Class;
    if (s->value_node()) {
      expr(s->value_node());
      expr(t);
    }
    switch (t->kind) {
      case Kind::Name:
        // s->flag marks a simple name target. Only then, and only in module or class code, is the
        // annotation stored in __annotations__ under the mangled name; other targets there just
        // have the annotation evaluated and popped at the end.
        if (s->flag && stores) {
          expr(s->annotation());
          addop(LOAD_NAME, add_name("__annotations__"));
          load_str(mangle(s_->private_name, t->name()));
          addop(STORE_SUBSCR);
        }
        break;
      case Kind::Attribute:
        // Without a value, the target's object and index are still evaluated for their effects and
        // then popped.
        if (!s->value_node()) ann_expr(t->value_node());
        break;
      case Kind::Subscript:
        if (!s->value_node()) {
          ann_expr(t->value_node());
          ann_index(t->slice());
        }
        break;
      default: fail("illegal target for annotation", s->lineno);
    }
    if (!s->flag && stores) ann_expr(s->annotation());
  }
  void ann_expr(Node* e) {
    expr(e);
    addop(POP_TOP);
  }
  void ann_index(Node* index) {
    if (index->kind == Kind::Slice) {
      for (Node* part : {index->lower(), index->upper(), index->step()})
        if (part) ann_expr(part);
    } else if (is_extended_slice(index)) {
      for (Node* d : index->elts()) ann_index(d);
    } else {
      ann_expr(index);
    }
  }
  // Whether a body holds an annotated assignment outside nested scopes.
  static bool has_annotations(const std::vector<Node*>& body) {
    for (const Node* s : body) {
      switch (s->kind) {
        case Kind::AnnAssign: return true;
        case Kind::For: case Kind::While: case Kind::If:
          if (has_annotations(s->body()) || has_annotations(s->orelse())) return true;
          break;
        case Kind::With:
          if (has_annotations(s->body())) return true;
          break;
        case Kind::Try:
          if (has_annotations(s->body()) || has_annotations(s->orelse()) || has_annotations(s->finalbody())) return true;
          for (const Node* h : s->handlers())
            if (has_annotations(h->body())) return true;
          break;
        default: break;
      }
    }
    return false;
  }

  void for_stmt(Node* s) {
    // start is the loop top and the continue target, and cleanup is where FOR_ITER goes when the
    // iterator is exhausted. end closes SETUP_LOOP's block after the else body, so break skips the
    // else.
    int start = new_label(), cleanup = new_label(), end = new_label();
    addop_j(SETUP_LOOP, end);
    fblocks_.push_back({FBlock::Loop, start});
    expr(s->iter());
    addop(GET_ITER);
    use_label(start);
    addop_j(FOR_ITER, cleanup);
    expr(s->target());
    stmts(s->body());
    addop_j_after_body(JUMP_ABSOLUTE, start);
    use_label(cleanup);
    addop(POP_BLOCK);
    fblocks_.pop_back();
    stmts(s->orelse());
    use_label(end);
  }

  // Truth of a constant test: 0 false, 1 true, -1 not a constant. The
  // folded value chooses the branch, so its notes count as loaded.
  int constant_truth(const Node* e) {
    if (e->kind != Kind::Constant) return -1;
    int r = PyObject_IsTrue(e->value.get());
    if (r < 0) {
      PyErr_Clear();
      return -1;
    }
    if (e->note >= 0) u_.notes.push_back(e->note);
    return r;
  }

  void while_stmt(Node* s) {
    int constant = constant_truth(s->test());
    // A false constant compiles only the else body. A true constant drops the test and its anchor,
    // so the loop is left only by break or return.
    if (constant == 0) {
      stmts(s->orelse());
      return;
    }
    int loop = new_label(), end = new_label();
    int anchor = constant == -1 ? new_label() : -1;
    addop_j(SETUP_LOOP, end);
    use_label(loop);
    fblocks_.push_back({FBlock::Loop, loop});
    if (constant == -1) jump_if(s->test(), anchor, false);
    stmts(s->body());
    addop_j_after_body(JUMP_ABSOLUTE, loop);
    if (constant == -1) use_label(anchor);
    addop(POP_BLOCK);
    fblocks_.pop_back();
    stmts(s->orelse());
    use_label(end);
  }

  void if_stmt(Node* s) {
    int end = new_label();
    int constant = constant_truth(s->test());
    if (constant == 0) {
      stmts(s->orelse());
    } else if (constant == 1) {
      stmts(s->body());
    } else {
      // Without an else body, a false test jumps straight to end.
      int next = s->orelse().empty() ? end : new_label();
      jump_if(s->test(), next, false);
      stmts(s->body());
      if (!s->orelse().empty()) {
        addop_j_after_body(JUMP_FORWARD, end);
        use_label(next);
        stmts(s->orelse());
      }
    }
    use_label(end);
  }

  void try_finally(Node* s) {
    int body = new_label(), end = new_label();
    addop_j(SETUP_FINALLY, end);
    use_label(body);
    fblocks_.push_back({FBlock::FinallyTry, body});
    // Handlers are compiled by try_except on the same node, inside the protected part of the
    // finally.
    if (!s->handlers().empty()) {
      try_except(s);
    } else {
      stmts(s->body());
    }
    addop(POP_BLOCK);
    fblocks_.pop_back();
    // On the normal path, None is pushed before the finally body; END_FINALLY sees it as no
    // pending exception.
    load_none();
    use_label(end);
    fblocks_.push_back({FBlock::FinallyEnd, end});
    stmts(s->finalbody());
    addop(END_FINALLY);
    fblocks_.pop_back();
  }

  void try_except(Node* s) {
    int body = new_label(), except = new_label(), orelse = new_label(), end = new_label();
    addop_j(SETUP_EXCEPT, except);
    use_label(body);
    fblocks_.push_back({FBlock::Except, body});
    stmts(s->body());
    addop(POP_BLOCK);
    fblocks_.pop_back();
    addop_j(JUMP_FORWARD, orelse);
    use_label(except);
    for (size_t i = 0; i < s->handlers().size(); ++i) {
      Node* h = s->handlers()[i];
      // A bare except is allowed only as the last handler.
      if (!h->exc_type() && i + 1 < s->handlers().size()) fail("default 'except:' must be last", h->lineno);
      set_line(h->lineno);
      except = new_label();
      if (h->exc_type()) {
        // DUP_TOP keeps the exception type for later handlers if this one does not match; the
        // comparison result decides the jump.
        addop(DUP_TOP);
        expr(h->exc_type());
        addop(COMPARE_OP, 10);
        addop_j(POP_JUMP_IF_FALSE, except);
      }
      // Pops the exception type. A named handler then stores the value and pops the traceback,
      // while an unnamed one pops both.
      addop(POP_TOP);
      if (!h->name().empty()) {
        // The handler body runs under a finally that sets the name to None and deletes it, so the
        // name is unbound after the handler however the body is left.
        int cleanup_end = new_label(), cleanup_body = new_label();
        name_op(h->name(), Ctx::Store);
        addop(POP_TOP);
        addop_j(SETUP_FINALLY, cleanup_end);
        use_label(cleanup_body);
        fblocks_.push_back({FBlock::FinallyTry, cleanup_body});
        stmts(h->body());
        addop(POP_BLOCK);
        addop(POP_EXCEPT);
        fblocks_.pop_back();
        load_none();
        use_label(cleanup_end);
        fblocks_.push_back({FBlock::FinallyEnd, cleanup_end});
        load_none();
        name_op(h->name(), Ctx::Store);
        name_op(h->name(), Ctx::Del);
        addop(END_FINALLY);
        fblocks_.pop_back();
      } else {
        int cleanup_body = new_label();
        addop(POP_TOP);
        addop(POP_TOP);
        use_label(cleanup_body);
        fblocks_.push_back({FBlock::FinallyTry, cleanup_body});
        stmts(h->body());
        addop(POP_EXCEPT);
        fblocks_.pop_back();
      }
      addop_j(JUMP_FORWARD, end);
      use_label(except);
    }
    // Reached when no handler matched; END_FINALLY re-raises the pending exception.
    addop(END_FINALLY);
    use_label(orelse);
    stmts(s->orelse());
    use_label(end);
  }

  // Several items nest by recursion: item pos+1 is compiled inside item pos's block, so the exits
  // run in reverse order.
  void with_stmt(Node* s, size_t pos) {
    Node* item = s->items()[pos];
    int block = new_label(), finally = new_label();
    expr(item->context_expr());
    addop_j(SETUP_WITH, finally);
    use_label(block);
    fblocks_.push_back({FBlock::FinallyTry, block});
    if (item->optional_vars()) {
      expr(item->optional_vars());
    } else {
      addop(POP_TOP);
    }
    if (pos + 1 == s->items().size()) {
      stmts(s->body());
    } else {
      with_stmt(s, pos + 1);
    }
    addop(POP_BLOCK);
    fblocks_.pop_back();
    load_none();
    use_label(finally);
    fblocks_.push_back({FBlock::FinallyEnd, finally});
    addop(WITH_CLEANUP_START);
    addop(WITH_CLEANUP_FINISH);
    addop(END_FINALLY);
    fblocks_.pop_back();
  }

  void assert_stmt(Node* s) {
    int end = new_label();
    // With cond true, the jump skips the raise when the test holds.
    jump_if(s->test(), end, true);
    addop(LOAD_GLOBAL, add_name("AssertionError"));
    if (s->msg()) {
      expr(s->msg());
      addop(CALL_FUNCTION, 1);
    }
    addop(RAISE_VARARGS, 1);
    use_label(end);
  }

  void import_stmt(Node* s) {
    for (Node* alias : s->aliases()) {
      // Level 0 and a None fromlist: absolute import of the whole dotted name.
      load_const(py::int_obj(0));
      load_none();
      addop(IMPORT_NAME, add_name(alias->name()));
      // For import a.b.c as d, IMPORT_NAME leaves the top package a, so each later part is fetched
      // with IMPORT_FROM, and ROT_TWO, POP_TOP drop the parent. c is stored as d, and the final
      // POP_TOP drops the module left from IMPORT_NAME.
      if (!alias->asname().empty()) {
        size_t dot = alias->name().find('.');
        if (dot != std::string::npos) {
          size_t pos = dot + 1;
          while (true) {
            size_t next = alias->name().find('.', pos);
            std::string attr = alias->name().substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            addop(IMPORT_FROM, add_name(attr));
            if (next == std::string::npos) break;
            addop(ROT_TWO);
            addop(POP_TOP);
            pos = next + 1;
          }
          name_op(alias->asname(), Ctx::Store);
          addop(POP_TOP);
        } else {
          name_op(alias->asname(), Ctx::Store);
        }
      } else {
        // Without as, only the first component is bound; for example, import a.b stores a.
        name_op(alias->name().substr(0, alias->name().find('.')), Ctx::Store);
      }
    }
  }

  void import_from(Node* s) {
    std::vector<Ref> names;
    for (Node* alias : s->aliases()) names.push_back(py::str_obj(alias->name()));
    if (s->module_name() == "__future__") unmodelled("future import", s->lineno);
    load_const(py::int_obj(s->level));
    load_const(py::tuple(names));
    addop(IMPORT_NAME, add_name(s->module_name()));
    for (size_t i = 0; i < s->aliases().size(); ++i) {
      Node* alias = s->aliases()[i];
      // A star import comes alone; IMPORT_STAR consumes the module itself, so no POP_TOP follows.
      if (i == 0 && alias->name() == "*") {
        addop(IMPORT_STAR);
        return;
      }
      addop(IMPORT_FROM, add_name(alias->name()));
      name_op(alias->asname().empty() ? alias->name() : alias->asname(), Ctx::Store);
    }
    addop(POP_TOP);
  }

  // ---- conditions ----
  void jump_if(Node* e, int next, bool cond) {
    // Emits code that jumps to next when e's truth equals cond and falls through otherwise,
    // building no boolean value where the form allows.
    HostLine at(*this, e);
    switch (e->kind) {
      case Kind::UnaryOp:
        if (e->op == Not) {
          jump_if(e->operand(), next, !cond);
          return;
        }
        break;
      case Kind::BoolOp: {
        // For example, 'a and b' with cond false jumps to next from both operands on false. For 'a
        // or b' with cond false, a jumps on true to a local label past b, and b jumps to next on
        // false.
        size_t n = e->values().size() - 1;
        bool cond2 = e->op == Or;
        int next2 = next;
        if (cond2 != cond) next2 = new_label();
        for (size_t i = 0; i < n; ++i) jump_if(e->values()[i], next2, cond2);
        jump_if(e->values()[n], next, cond);
        if (next2 != next) use_label(next2);
        return;
      }
      case Kind::IfExp: {
        int end = new_label(), next2 = new_label();
        jump_if(e->test(), next2, false);
        jump_if(e->expr_body(), next, cond);
        addop_j(JUMP_FORWARD, end);
        use_label(next2);
        jump_if(e->expr_orelse(), next, cond);
        use_label(end);
        return;
      }
      case Kind::Compare:
        // A chain keeps each middle operand with DUP_TOP and ROT_THREE. A failed link goes to
        // cleanup, which pops the kept operand and, when cond is false, jumps to next, since a
        // broken chain is false.
        if (e->ops.size() > 1) {
          size_t n = e->ops.size() - 1;
          int cleanup = new_label();
          expr(e->left());
          for (size_t i = 0; i < n; ++i) {
            expr(e->comparators()[i]);
            addop(DUP_TOP);
            addop(ROT_THREE);
            addop(COMPARE_OP, e->ops[i]);
            addop_j(POP_JUMP_IF_FALSE, cleanup);
            next_block();
          }
          expr(e->comparators().back());
          addop(COMPARE_OP, e->ops.back());
          addop_j(cond ? POP_JUMP_IF_TRUE : POP_JUMP_IF_FALSE, next);
          int end = new_label();
          addop_j(JUMP_FORWARD, end);
          use_label(cleanup);
          addop(POP_TOP);
          if (!cond) addop_j(JUMP_FORWARD, next);
          use_label(end);
          return;
        }
        break;
      default: break;
    }
    expr(e);
    addop_j(cond ? POP_JUMP_IF_TRUE : POP_JUMP_IF_FALSE, next);
  }

  // ---- expressions ----
  // A node moves the line forward only (3.7 never goes back within a statement).
  void expr_line(const Node* e) {
    if (e->lineno > lineno_) set_line(e->lineno);
  }

  void exprs(const std::vector<Node*>& list) {
    for (Node* e : list) expr(e);
  }

  void expr(Node* e) {
    HostLine at(*this, e);
    expr_line(e);
    switch (e->kind) {
      case Kind::BoolOp: {
        // Each operand but the last jumps to end with its value kept when it decides the result,
        // and otherwise is popped.
        int jump = e->op == And ? JUMP_IF_FALSE_OR_POP : JUMP_IF_TRUE_OR_POP;
        int end = new_label();
        for (size_t i = 0; i + 1 < e->values().size(); ++i) {
          expr(e->values()[i]);
          addop_j(jump, end);
        }
        expr(e->values().back());
        use_label(end);
        break;
      }
      case Kind::BinOp:
        expr(e->left());
        expr(e->right());
        addop(binop_opcode(e->op, false));
        break;
      case Kind::UnaryOp:
        expr(e->operand());
        addop(unaryop_opcode(e->op));
        break;
      case Kind::Lambda: {
        if (e->parameters()->kind == Kind::Unsupported) unmodelled(e->parameters()->what, e->parameters()->lineno);
        int flags = function_prologue(e->parameters(), nullptr, {});
        make_closure(e->scope, flags);
        break;
      }
      case Kind::IfExp: {
        int end = new_label(), next = new_label();
        jump_if(e->test(), next, false);
        expr(e->expr_body());
        addop_j(JUMP_FORWARD, end);
        use_label(next);
        expr(e->expr_orelse());
        use_label(end);
        break;
      }
      case Kind::Dict: dict(e); break;
      case Kind::Set: starunpack(e->elts(), BUILD_SET, BUILD_SET, BUILD_SET_UNPACK); break;
      case Kind::ListComp: case Kind::SetComp: case Kind::DictComp: case Kind::GeneratorExp:
        // The first iterable is evaluated in the enclosing scope and passed, already an iterator,
        // as the single argument; comprehension_generator reads it back as local 0.
        make_closure(e->scope, 0);
        expr(e->generators().front()->iter());
        addop(GET_ITER);
        addop(CALL_FUNCTION, 1);
        break;
      case Kind::Yield:
        if (s_->block != Block::Function) fail("'yield' outside function", e->lineno);
        expr_or_none(e->value_node());
        addop(YIELD_VALUE);
        break;
      case Kind::YieldFrom:
        if (s_->block != Block::Function) fail("'yield' outside function", e->lineno);
        expr(e->value_node());
        addop(GET_YIELD_FROM_ITER);
        load_none();
        addop(YIELD_FROM);
        break;
      case Kind::Compare: compare(e); break;
      case Kind::Call: call(e); break;
      case Kind::Constant:
        load_const(e->value);
        if (e->note >= 0) u_.notes.push_back(e->note);
        break;
      case Kind::JoinedStr:
        exprs(e->values());
        // A single part is left as it is, with no BUILD_STRING.
        if (e->values().size() != 1) addop(BUILD_STRING, static_cast<int>(e->values().size()));
        break;
      case Kind::FormattedValue: {
        expr(e->value_node());
        // Conversions s, r and a give 1, 2 and 3; bit 4 marks a format spec pushed above the
        // value.
        int arg = e->conversion == 's' ? 1 : e->conversion == 'r' ? 2 : e->conversion == 'a' ? 3 : 0;
        if (e->format_spec()) {
          expr(e->format_spec());
          arg |= 4;
        }
        addop(FORMAT_VALUE, arg);
        break;
      }
      case Kind::Attribute:
        expr(e->value_node());
        addop(e->ctx == Ctx::Load ? LOAD_ATTR : e->ctx == Ctx::Store ? STORE_ATTR : DELETE_ATTR,
              add_name(e->name()));
        break;
      case Kind::Subscript:
        expr(e->value_node());
        subscript_index(e->slice());
        addop(e->ctx == Ctx::Load ? BINARY_SUBSCR : e->ctx == Ctx::Store ? STORE_SUBSCR : DELETE_SUBSCR);
        break;
      case Kind::Starred:
        fail(e->ctx == Ctx::Store ? "starred assignment target must be in a list or tuple"
                                  : "can't use starred expression here",
             e->lineno);
      case Kind::Name: name_op(e->name(), e->ctx); break;
      case Kind::List: case Kind::Tuple:
        if (e->ctx == Ctx::Store) {
          assignment(e);
        } else if (e->ctx == Ctx::Load) {
          starunpack(e->elts(), e->kind == Kind::List ? BUILD_LIST : BUILD_TUPLE, BUILD_TUPLE,
                     e->kind == Kind::List ? BUILD_LIST_UNPACK : BUILD_TUPLE_UNPACK);
        } else {
          // In a delete context, each element is deleted in turn.
          exprs(e->elts());
        }
        break;
      case Kind::Await: unmodelled("await", e->lineno);
      case Kind::Unsupported: unmodelled(e->what, e->lineno);
      default: unmodelled(kind_name(e->kind), e->lineno);
    }
  }

  // The index of a subscript; slices are not expressions in 3.7 and carry no line.
  void subscript_index(Node* index) {
    if (index->kind == Kind::Slice) {
      slice(index);
    } else if (is_extended_slice(index)) {
      for (Node* d : index->elts()) {
        if (d->kind == Kind::Slice) {
          slice(d);
        } else {
          expr(d);
        }
      }
      addop(BUILD_TUPLE, static_cast<int>(index->elts().size()));
    } else {
      expr(index);
    }
  }
  void slice(Node* s) {
    expr_or_none(s->lower());
    expr_or_none(s->upper());
    // BUILD_SLICE takes 2 operands, or 3 when a step is present; a missing bound is pushed as
    // None.
    int n = 2;
    if (s->step()) {
      expr(s->step());
      n = 3;
    }
    addop(BUILD_SLICE, n);
  }

  // Pushes the elements; before each starred one, the plain values not yet
  // packed (nseen of them, which may start above zero) are packed with
  // `inner`. Returns how many pieces are on the stack, leaving nseen plain
  // values after them.
  int star_pieces(const std::vector<Node*>& elts, int inner, int& nseen) {
    int pieces = 0;
    for (Node* e : elts) {
      if (e->kind == Kind::Starred) {
        if (nseen) {
          addop(inner, nseen);
          nseen = 0;
          ++pieces;
        }
        expr(e->value_node());
        ++pieces;
      } else {
        expr(e);
        ++nseen;
      }
    }
    return pieces;
  }

  // For example, [1, *a, 2] packs 1 with BUILD_TUPLE 1 before a and leaves nseen 1 for 2. That 2
  // is packed here, making three pieces joined by BUILD_LIST_UNPACK 3.
  void starunpack(const std::vector<Node*>& elts, int single, int inner, int outer) {
    int nseen = 0;
    int nsubitems = star_pieces(elts, inner, nseen);
    if (nsubitems) {
      if (nseen) {
        addop(inner, nseen);
        ++nsubitems;
      }
      addop(outer, nsubitems);
    } else {
      addop(single, nseen);
    }
  }

  void assignment(Node* e) {
    size_t n = e->elts().size();
    bool seen_star = false;
    for (size_t i = 0; i < n; ++i) {
      Node* elt = e->elts()[i];
      if (elt->kind == Kind::Starred && !seen_star) {
        if (i >= 256) fail("too many expressions in star-unpacking assignment", e->lineno);
        // The low byte counts the targets before the star and the higher bits those after it; for
        // example, a, *b, c, d gives 1 + (2 << 8) = 513.
        addop(UNPACK_EX, static_cast<int>(i + ((n - i - 1) << 8)));
        seen_star = true;
      } else if (elt->kind == Kind::Starred) {
        fail("two starred expressions in assignment", e->lineno);
      }
    }
    if (!seen_star) addop(UNPACK_SEQUENCE, static_cast<int>(n));
    for (Node* elt : e->elts()) expr(elt->kind == Kind::Starred ? elt->value_node() : elt);
  }

  void dict(Node* e) {
    size_t n = e->values().size();
    int containers = 0, elements = 0;
    bool unpacking = false;
    for (size_t i = 0; i < n; ++i) {
      unpacking = e->keys()[i] == nullptr;
      // Plain pairs are grouped into sub-dicts of at most 0xFFFF items, and a ** item flushes the
      // pending group. Several pieces, or a final ** item, are merged with BUILD_MAP_UNPACK; for
      // example, {**a} gives BUILD_MAP_UNPACK 1, and {} gives BUILD_MAP 0.
      if (elements == 0xFFFF || (elements && unpacking)) {
        subdict(e, i - static_cast<size_t>(elements), i);
        ++containers;
        elements = 0;
      }
      if (unpacking) {
        expr(e->values()[i]);
        ++containers;
      } else {
        ++elements;
      }
    }
    if (elements || containers == 0) {
      subdict(e, n - static_cast<size_t>(elements), n);
      ++containers;
    }
    if (containers > 1 || unpacking) addop(BUILD_MAP_UNPACK, containers);
  }
  void subdict(Node* e, size_t begin, size_t end) {
    size_t n = end - begin;
    // BUILD_CONST_KEY_MAP is used only when all keys are constants and there are at least two
    // pairs; a single pair uses BUILD_MAP 1.
    bool all_const = n > 1;
    for (size_t i = begin; i < end && all_const; ++i)
      all_const = e->keys()[i]->kind == Kind::Constant;
    if (all_const) {
      std::vector<Ref> keys;
      for (size_t i = begin; i < end; ++i) expr(e->values()[i]);
      for (size_t i = begin; i < end; ++i) keys.push_back(e->keys()[i]->value);
      load_const(py::tuple(keys));
      addop(BUILD_CONST_KEY_MAP, static_cast<int>(n));
    } else {
      for (size_t i = begin; i < end; ++i) {
        expr(e->keys()[i]);
        expr(e->values()[i]);
      }
      addop(BUILD_MAP, static_cast<int>(n));
    }
  }

  void compare(Node* e) {
    expr(e->left());
    size_t n = e->ops.size();
    int cleanup = -1;
    if (n > 1) {
      cleanup = new_label();
      expr(e->comparators()[0]);
    }
    // Each link keeps its right operand for the next link. A false link leaves False and jumps to
    // cleanup, where ROT_TWO and POP_TOP drop the kept operand from under it.
    for (size_t i = 1; i < n; ++i) {
      addop(DUP_TOP);
      addop(ROT_THREE);
      addop(COMPARE_OP, e->ops[i - 1]);
      addop_j(JUMP_IF_FALSE_OR_POP, cleanup);
      next_block();
      if (i < n - 1) expr(e->comparators()[i]);
    }
    expr(e->comparators()[n - 1]);
    addop(COMPARE_OP, e->ops[n - 1]);
    if (n > 1) {
      int end = new_label();
      addop_j(JUMP_FORWARD, end);
      use_label(cleanup);
      addop(ROT_TWO);
      addop(POP_TOP);
      use_label(end);
    }
  }

  void call(Node* e) {
    Node* f = e->func();
    // Calls on an attribute with only plain positional arguments use LOAD_METHOD and CALL_METHOD.
    if (f->kind == Kind::Attribute && f->ctx == Ctx::Load && e->keywords().empty()) {
      bool starred = false;
      for (Node* a : e->args()) starred = starred || a->kind == Kind::Starred;
      if (!starred) {
        expr(f->value_node());
        addop(LOAD_METHOD, add_name(f->name()));
        exprs(e->args());
        addop(CALL_METHOD, static_cast<int>(e->args().size()));
        return;
      }
    }
    expr(f);
    call_helper(0, e->args(), e->keywords());
  }

  // n counts values already pushed as leading positional arguments. Starred arguments or **
  // keywords switch to CALL_FUNCTION_EX with one positional tuple and, if there are any keywords,
  // one merged map. Plain keywords alone use CALL_FUNCTION_KW with a tuple of names.
  void call_helper(int n, const std::vector<Node*>& args, const std::vector<Node*>& keywords) {
    bool must_dict_unpack = false;
    for (Node* k : keywords) must_dict_unpack = must_dict_unpack || !k->flag;
    int nseen = n, nsubkwargs = 0;
    int nsubargs = star_pieces(args, BUILD_TUPLE, nseen);
    if (nsubargs || must_dict_unpack) {
      if (nseen) {
        addop(BUILD_TUPLE, nseen);
        ++nsubargs;
      }
      if (nsubargs > 1) {
        addop(BUILD_TUPLE_UNPACK_WITH_CALL, nsubargs);
      } else if (nsubargs == 0) {
        // CALL_FUNCTION_EX needs a positional tuple even when the call has no positional
        // arguments.
        addop(BUILD_TUPLE, 0);
      }
      nseen = 0;
      for (size_t i = 0; i < keywords.size(); ++i) {
        if (!keywords[i]->flag) {
          if (nseen) {
            subkwargs(keywords, i - static_cast<size_t>(nseen), i);
            ++nsubkwargs;
            nseen = 0;
          }
          expr(keywords[i]->value_node());
          ++nsubkwargs;
        } else {
          ++nseen;
        }
      }
      if (nseen) {
        subkwargs(keywords, keywords.size() - static_cast<size_t>(nseen), keywords.size());
        ++nsubkwargs;
      }
      if (nsubkwargs > 1) addop(BUILD_MAP_UNPACK_WITH_CALL, nsubkwargs);
      addop(CALL_FUNCTION_EX, nsubkwargs > 0 ? 1 : 0);
    } else if (!keywords.empty()) {
      std::vector<Ref> names;
      for (Node* k : keywords) {
        expr(k->value_node());
        names.push_back(py::str_obj(k->name()));
      }
      load_const(py::tuple(names));
      addop(CALL_FUNCTION_KW, n + static_cast<int>(args.size() + keywords.size()));
    } else {
      addop(CALL_FUNCTION, n + static_cast<int>(args.size()));
    }
  }
  void subkwargs(const std::vector<Node*>& keywords, size_t begin, size_t end) {
    size_t n = end - begin;
    // Two or more named keywords share one BUILD_CONST_KEY_MAP with a names tuple; a single one is
    // built with BUILD_MAP 1.
    if (n > 1) {
      std::vector<Ref> keys;
      for (size_t i = begin; i < end; ++i) {
        expr(keywords[i]->value_node());
        keys.push_back(py::str_obj(keywords[i]->name()));
      }
      load_const(py::tuple(keys));
      addop(BUILD_CONST_KEY_MAP, static_cast<int>(n));
    } else {
      for (size_t i = begin; i < end; ++i) {
        load_str(keywords[i]->name());
        expr(keywords[i]->value_node());
      }
      addop(BUILD_MAP, static_cast<int>(n));
    }
  }

  // Generators nest by recursion, and the element is added only after the innermost one. depth
  // counts the generators plus one, reaching past the live iterators to the container; for
  // example, with one generator the stack is list, iterator, element, so LIST_APPEND 2.
  void comprehension_generator(Node* e, size_t index) {
    Node* gen = e->generators()[index];
    int start = new_label(), skip = new_label(), if_cleanup = new_label(), anchor = new_label();
    if (index == 0) {
      addop(LOAD_FAST, 0);
    } else {
      expr(gen->iter());
      addop(GET_ITER);
    }
    use_label(start);
    addop_j(FOR_ITER, anchor);
    next_block();
    expr(gen->target());
    for (Node* cond : gen->ifs()) {
      // A failing condition jumps to if_cleanup, which goes back to FOR_ITER for the next item.
      jump_if(cond, if_cleanup, false);
      next_block();
    }
    if (++index < e->generators().size()) comprehension_generator(e, index);
    if (index >= e->generators().size()) {
      int depth = static_cast<int>(index) + 1;
      switch (e->kind) {
        case Kind::GeneratorExp:
          expr(e->elt());
          addop(YIELD_VALUE);
          addop(POP_TOP);
          break;
        case Kind::ListComp:
          expr(e->elt());
          addop(LIST_APPEND, depth);
          break;
        case Kind::SetComp:
          expr(e->elt());
          addop(SET_ADD, depth);
          break;
        default:
          // The value is pushed before the key, so the key is on top for MAP_ADD.
          expr(e->value_node());
          expr(e->key());
          addop(MAP_ADD, depth);
          break;
      }
      use_label(skip);
    }
    use_label(if_cleanup);
    addop_j(JUMP_ABSOLUTE, start);
    use_label(anchor);
  }

  // The host interpreter dates an instruction by the innermost expression
  // or statement it is compiled for, whatever line came before: the line a
  // traceback shows. Held while a node is compiled, then given back.
  class HostLine {
   public:
    // A node whose host_line is 0 or less keeps the enclosing value.
    HostLine(Compiler& g, const Node* n) : g_(g), saved_(g.host_line_) {
      if (n->host_line > 0) g.host_line_ = n->host_line;
    }
    ~HostLine() { g_.host_line_ = saved_; }
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

   private:
    Compiler& g_;
    int saved_;
  };

  Scope* s_;
  CodeUnit u_;
  int lineno_ = 0;
  // Copied into every Instr by addop; zero outside any node and for jumps placed after a body.
  int host_line_ = 0;
  bool lineno_set_ = false;
  bool block_return_ = false;
  // Each entry pairs a block kind with a label; for a loop, the label is the start that continue
  // jumps to.
  std::vector<std::pair<FBlock, int>> fblocks_;
  std::unordered_map<std::string, int> const_index_, name_index_, var_index_;
};

}  // namespace

CodeUnit compile_scope(Scope* scope) {
  Node* n = scope->node;
  // Async functions and unsupported parameter lists are refused before any code is emitted.
  if (n && n->kind == Kind::AsyncFunctionDef) unmodelled("async function", n->lineno);
  if (n && (scope->unit == Unit::Function || scope->unit == Unit::Lambda) &&
      n->parameters()->kind == Kind::Unsupported)
    unmodelled(n->parameters()->what, n->parameters()->lineno);
  return Compiler(scope).run();
}

}  // namespace kivo::listing
