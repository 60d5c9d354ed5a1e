/*
 * Builds the scope table for a module tree in three passes run by build_scopes. Builder walks the
 * tree, opens a Scope for the module and for each function, class, lambda and comprehension, and
 * records flag bits per name in order of first sight. Analyzer then resolves every name to local,
 * cell, free or global: bound and global name sets are passed down to child scopes, and free names
 * are passed back up. qualnames finally gives each scope its qualified name and its sorted cell
 * and free variable lists. Declaration errors throw KivoscriptException with a line number.
 */
#include "kivo_compiler/listing/scopes.hpp"

#include <algorithm>
#include <set>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::listing {

namespace {

// Bits are OR-ed together per name. DEF_BOUND groups the bindings that make a name local to its
// scope.
enum : int {
  DEF_GLOBAL = 1,
  DEF_LOCAL = 2,
  DEF_PARAM = 4,
  DEF_NONLOCAL = 8,
  USE = 16,
  DEF_FREE_CLASS = 64,
  DEF_IMPORT = 128,
  DEF_ANNOT = 256,
  DEF_BOUND = DEF_LOCAL | DEF_PARAM | DEF_IMPORT,
};

using NameSet = std::set<std::string>;

[[noreturn]] void syntax_error(const std::string& what, int line) {
  throw KivoscriptException(what + " (line " + std::to_string(line) + ")");
}

class Builder {
 public:
  explicit Builder(ScopeTable& t) : t_(t) {}

  void module(Node* m) {
    t_.top = enter(Block::Module, Unit::Module, "top", m, 0);
    visit(m->body());
    cur_ = nullptr;
  }

 private:
  // Links the new scope under the current one and makes it current; leave() must undo this. nested
  // is true when any enclosing scope is a function: a class inside a function is nested, a
  // module-level class is not.
  Scope* enter(Block block, Unit unit, const std::string& name, Node* node, int line) {
    t_.scopes.emplace_back();
    Scope* s = &t_.scopes.back();
    s->block = block;
    s->unit = unit;
    s->name = name;
    s->node = node;
    s->parent = cur_;
    s->firstlineno = line;
    if (cur_) {
      cur_->children.push_back(s);
      s->nested = cur_->nested || cur_->block == Block::Function;
    }
    if (node) node->scope = s;
    cur_ = s;
    return s;
  }
  void leave() { cur_ = cur_->parent; }

  // Names are mangled with the enclosing class name first, so "__x" in class C is recorded as
  // "_C__x". symbol_order keeps first sight, which Analyzer follows. A second DEF_PARAM for one
  // name throws.
  void add_def(const std::string& raw, int flag, int line) {
    std::string name = mangle(private_, raw);
    auto it = cur_->flags.find(name);
    if (it == cur_->flags.end()) {
      cur_->symbol_order.push_back(name);
      it = cur_->flags.emplace(name, 0).first;
    }
    int& f = it->second;
    if ((flag & DEF_PARAM) && (f & DEF_PARAM))
      syntax_error("duplicate argument '" + name + "' in function definition", line);
    f |= flag;
    if (flag & DEF_PARAM) cur_->params.push_back(name);
  }

  void params(Node* args) {
    if (!args) return;  // unsupported parameter kinds fail when the function is compiled
    // Parameter order is positional, keyword-only, *args, then **kwargs, which is also the order
    // of params.
    for (Node* a : args->args()) add_def(a->name(), DEF_PARAM, a->lineno);
    for (Node* a : args->kwonlyargs()) add_def(a->name(), DEF_PARAM, a->lineno);
    if (args->vararg()) add_def(args->vararg()->name(), DEF_PARAM, args->vararg()->lineno);
    if (args->kwarg()) add_def(args->kwarg()->name(), DEF_PARAM, args->kwarg()->lineno);
  }

  void visit(Node* n) {
    // Absent optional children are skipped.
    if (n) node(n);
  }
  void visit(const std::vector<Node*>& list) {
    for (Node* n : list) visit(n);
  }
  void children(Node* n) {
    // Any kind without a case below is walked in for_each_child's order.
    for_each_child(n, [this](Node* c) { node(c); });
  }
  // Defaults and annotations belong to the enclosing scope, evaluated in the
  // order the definition runs them.
  void defaults(Node* args) {
    if (!args) return;
    visit(args->defaults());
    visit(args->kw_defaults());
  }
  void annotations(Node* args) {
    if (!args) return;
    for (Node* a : args->args()) visit(a->annotation());
    if (args->vararg()) visit(args->vararg()->annotation());
    for (Node* a : args->kwonlyargs()) visit(a->annotation());
    if (args->kwarg()) visit(args->kwarg()->annotation());
  }

  // Kinds that define names, open scopes or walk their children in another
  // order than the tree's; every other kind only visits its children.
  void node(Node* n) {
    switch (n->kind) {
      case Kind::FunctionDef: case Kind::AsyncFunctionDef:
        // The name, defaults, annotations, return annotation and decorators all belong to the
        // enclosing scope. Only the parameters and the body go inside the new scope.
        add_def(n->name(), DEF_LOCAL, n->lineno);
        defaults(n->parameters());
        annotations(n->parameters());
        visit(n->returns());
        visit(n->decorators());
        enter(Block::Function, Unit::Function, n->name(), n, n->lineno);
        params(n->parameters());
        visit(n->body());
        leave();
        break;
      case Kind::ClassDef: {
        add_def(n->name(), DEF_LOCAL, n->lineno);
        visit(n->bases());
        visit(n->keywords());
        visit(n->decorators());
        enter(Block::Class, Unit::Class, n->name(), n, n->lineno);
        // Inside the class body, including functions nested in it, names mangle with this class's
        // name. The outer class name comes back afterwards.
        std::string saved = private_;
        private_ = n->name();
        visit(n->body());
        private_ = saved;
        leave();
        break;
      }
      case Kind::Lambda:
        // A lambda has no annotations or decorators, only defaults outside and parameters inside.
        defaults(n->parameters());
        enter(Block::Function, Unit::Lambda, "<lambda>", n, n->lineno);
        params(n->parameters());
        visit(n->expr_body());
        leave();
        break;
      case Kind::ListComp: comprehension(n, "<listcomp>"); break;
      case Kind::SetComp: comprehension(n, "<setcomp>"); break;
      case Kind::DictComp: comprehension(n, "<dictcomp>"); break;
      case Kind::GeneratorExp: comprehension(n, "<genexpr>"); break;
      case Kind::AnnAssign:
        // a simple name target is also marked annotated, before its store
        if (n->flag && n->target()->kind == Kind::Name) add_def(n->target()->name(), DEF_ANNOT, n->lineno);
        children(n);
        break;
      case Kind::Try:
        // the else block before the handlers, each handler's name before its body
        visit(n->body());
        visit(n->orelse());
        for (Node* h : n->handlers()) {
          visit(h->exc_type());
          // The handler's name is bound in the current scope before its body is visited.
          if (!h->name().empty()) add_def(h->name(), DEF_LOCAL, h->lineno);
          visit(h->body());
        }
        visit(n->finalbody());
        break;
      case Kind::Import: case Kind::ImportFrom:
        for (Node* alias : n->aliases()) {
          // A star import binds nothing; outside the module it throws.
          if (alias->name() == "*") {
            if (cur_->block != Block::Module)
              syntax_error("import * only allowed at module level", n->lineno);
            continue;
          }
          // "import a.b.c" binds "a", while "import a.b as x" binds "x".
          std::string store = alias->asname().empty()
                                  ? alias->name().substr(0, alias->name().find('.'))
                                  : alias->asname();
          add_def(store, DEF_IMPORT, n->lineno);
        }
        break;
      case Kind::Global: case Kind::Nonlocal:
        for (const std::string& raw : n->names) {
          // Checks use the mangled name; add_def below mangles raw the same way. The error order
          // is parameter, annotation, earlier use, earlier assignment, then nonlocal at module
          // level.
          std::string name = mangle(private_, raw);
          auto it = cur_->flags.find(name);
          int cur = it == cur_->flags.end() ? 0 : it->second;
          const char* what = n->kind == Kind::Global ? "global" : "nonlocal";
          std::string quoted = "'" + name + "'";
          if (cur & DEF_PARAM) syntax_error("name " + quoted + " is parameter and " + what, n->lineno);
          if (cur & DEF_ANNOT)
            syntax_error("annotated name " + quoted + " can't be " + what, n->lineno);
          if (cur & USE)
            syntax_error("name " + quoted + " is used prior to " + what + " declaration", n->lineno);
          if (cur & DEF_LOCAL)
            syntax_error("name " + quoted + " is assigned to before " + what + " declaration",
                         n->lineno);
          if (n->kind == Kind::Nonlocal && cur_->block == Block::Module)
            syntax_error("nonlocal declaration not allowed at module level", n->lineno);
          add_def(raw, n->kind == Kind::Global ? DEF_GLOBAL : DEF_NONLOCAL, n->lineno);
        }
        break;
      case Kind::Yield: case Kind::YieldFrom:
        visit(n->value_node());
        // Any yield marks the scope being built at that point as a generator.
        cur_->generator = true;
        break;
      case Kind::Name:
        // Only Load counts as a use. Any other context, stores and deletes included, binds the
        // name locally.
        add_def(n->name(), n->ctx == Ctx::Load ? USE : DEF_LOCAL, n->lineno);
        // super() needs the implicit __class__ cell
        if (n->ctx == Ctx::Load && cur_->block == Block::Function && n->name() == "super")
          add_def("__class__", USE, n->lineno);
        break;
      default: children(n); break;
    }
  }

  // The first iterable is evaluated outside; the rest, the element last, inside.
  void comprehension(Node* e, const char* name) {
    // Needs at least one generator. Only its iterable is visited in the enclosing scope.
    Node* outer = e->generators().front();
    visit(outer->iter());
    enter(Block::Function, Unit::Comprehension, name, e, e->lineno);
    if (e->kind == Kind::GeneratorExp) cur_->generator = true;
    // ".0" is the hidden parameter carrying the outer iterable into the new scope.
    add_def(".0", DEF_PARAM, e->lineno);
    visit(outer->target());
    visit(outer->ifs());
    for (size_t i = 1; i < e->generators().size(); ++i) visit(e->generators()[i]);
    visit(e->value_node());  // a dict comprehension's value, then its key
    visit(e->kind == Kind::DictComp ? e->key() : e->elt());
    leave();
  }

  ScopeTable& t_;
  Scope* cur_ = nullptr;
  std::string private_;
};

// Resolution of every name, as the 3.7 symbol table does it.
class Analyzer {
 public:
  // bound is null only for the module. A class's own names are not visible to its children: they
  // receive the class's incoming bound set plus __class__ and a snapshot of global taken before
  // the class's names are analyzed. A function adds its locals to what its children see.
  void block(Scope* s, NameSet* bound, NameSet& free, NameSet& global) {
    NameSet local, newglobal, newfree, newbound;
    if (s->block == Block::Class) {
      newglobal = global;
      if (bound) newbound = *bound;
    }
    for (const std::string& name : s->symbol_order) analyze_name(s, name, bound, local, free, global);
    if (s->block != Block::Class) {
      if (s->block == Block::Function) newbound.insert(local.begin(), local.end());
      if (bound) newbound.insert(bound->begin(), bound->end());
      newglobal.insert(global.begin(), global.end());
    } else {
      newbound.insert("__class__");
    }
    NameSet allfree;
    for (Scope* c : s->children) {
      // Each child gets fresh copies, so siblings never see each other's changes.
      NameSet temp_bound = newbound, temp_free = newfree, temp_global = newglobal;
      block(c, &temp_bound, temp_free, temp_global);
      allfree.insert(temp_free.begin(), temp_free.end());
      if (c->has_free || c->child_free) s->child_free = true;
    }
    newfree.insert(allfree.begin(), allfree.end());
    if (s->block == Block::Function) {
      for (auto& [name, sc] : s->scopes) {
        // A function local that a child needs free becomes a cell and is no longer passed upward.
        if (sc == kLocal && newfree.count(name)) {
          sc = kCell;
          newfree.erase(name);
        }
      }
    } else if (s->block == Block::Class) {
      // A child using __class__ makes this class create the cell.
      if (newfree.erase("__class__")) s->needs_class_closure = true;
    }
    // Free names of children that pass through this scope.
    for (const std::string& name : newfree) {
      auto it = s->flags.find(name);
      if (it != s->flags.end()) {
        if (s->block == Block::Class && (it->second & (DEF_BOUND | DEF_GLOBAL)))
          it->second |= DEF_FREE_CLASS;
        continue;
      }
      if (bound && !bound->count(name)) continue;
      s->symbol_order.push_back(name);
      s->flags[name] = 0;
      s->scopes[name] = kFree;
    }
    // Whatever is still free goes up to the caller.
    free.insert(newfree.begin(), newfree.end());
  }

 private:
  // Precedence is explicit global, nonlocal, local binding, binding in an enclosing function, and
  // otherwise implicit global.
  void analyze_name(Scope* s, const std::string& name, NameSet* bound, NameSet& local,
                    NameSet& free, NameSet& global) {
    int flags = s->flags[name];
    // Errors here report the scope's first line, not the declaration's.
    int line = s->firstlineno;
    if (flags & DEF_GLOBAL) {
      if (flags & DEF_NONLOCAL) syntax_error("name '" + name + "' is nonlocal and global", line);
      s->scopes[name] = kGlobalExplicit;
      global.insert(name);
      // An explicit global hides any enclosing binding from the children.
      if (bound) bound->erase(name);
      return;
    }
    if (flags & DEF_NONLOCAL) {
      if (!bound) syntax_error("nonlocal declaration not allowed at module level", line);
      if (!bound->count(name)) syntax_error("no binding for nonlocal '" + name + "' found", line);
      s->scopes[name] = kFree;
      s->has_free = true;
      free.insert(name);
      return;
    }
    if (flags & DEF_BOUND) {
      s->scopes[name] = kLocal;
      local.insert(name);
      // A local binding removes the name from the global set passed on.
      global.erase(name);
      return;
    }
    if (bound && bound->count(name)) {
      s->scopes[name] = kFree;
      s->has_free = true;
      free.insert(name);
      return;
    }
    s->scopes[name] = kGlobalImplicit;
    // In a nested scope, even an implicit global sets has_free.
    if (s->nested) s->has_free = true;
  }
};

void qualnames(Scope* s) {
  for (Scope* c : s->children) {
    // private_name is the nearest class name: the class's own for a class, otherwise inherited
    // from the parent.
    c->private_name = c->block == Block::Class ? c->name : s->private_name;
    bool force_global = false;
    if (c->unit == Unit::Function || c->unit == Unit::Class)
      force_global = s->scope_of(mangle(s->private_name, c->name)) == kGlobalExplicit;
    if (s->unit == Unit::Module || force_global) {
      c->qualname = c->name;
    } else if (s->unit == Unit::Function || s->unit == Unit::Lambda) {
      c->qualname = s->qualname + ".<locals>." + c->name;
    } else {
      c->qualname = s->qualname + "." + c->name;
    }
    std::vector<std::string> cells, frees;
    for (const auto& [name, sc] : c->scopes) {
      if (sc == kCell) cells.push_back(name);
      // A DEF_FREE_CLASS name is listed as free even though the class resolved it otherwise.
      if (sc == kFree || (c->flags[name] & DEF_FREE_CLASS)) frees.push_back(name);
    }
    std::sort(cells.begin(), cells.end());
    std::sort(frees.begin(), frees.end());
    // __class__ goes first, ahead of the sorted cells.
    if (c->needs_class_closure) cells.insert(cells.begin(), "__class__");
    c->cellvars = std::move(cells);
    c->freevars = std::move(frees);
    qualnames(c);
  }
}

}  // namespace

std::string mangle(const std::string& private_name, const std::string& name) {
  // With private name "_Foo", "__x" becomes "_Foo__x". Names ending in "__", dotted names and
  // private names made only of underscores are left unchanged.
  if (private_name.empty() || name.size() < 2 || name[0] != '_' || name[1] != '_') return name;
  if (name.size() >= 2 && name[name.size() - 1] == '_' && name[name.size() - 2] == '_')
    return name;
  if (name.find('.') != std::string::npos) return name;
  size_t i = private_name.find_first_not_of('_');
  if (i == std::string::npos) return name;
  return "_" + private_name.substr(i) + name;
}

void build_scopes(ScopeTable& table, Node* module) {
  // The order is required: Analyzer reads Builder's flags, and qualnames reads Analyzer's scopes,
  // starting from the top scope's empty qualname.
  Builder(table).module(module);
  NameSet free, global;
  Analyzer().block(table.top, nullptr, free, global);
  table.top->qualname = "";
  qualnames(table.top);
}

}  // namespace kivo::listing
