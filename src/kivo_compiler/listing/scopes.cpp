#include "kivo_compiler/listing/scopes.hpp"

#include <algorithm>
#include <set>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::listing {

namespace {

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
    for (Node* s : m->l1) stmt(s);
    cur_ = nullptr;
  }

 private:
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
    for (Node* a : args->l1) add_def(a->s, DEF_PARAM, a->lineno);
    for (Node* a : args->l2) add_def(a->s, DEF_PARAM, a->lineno);
    if (args->a) add_def(args->a->s, DEF_PARAM, args->a->lineno);
    if (args->b) add_def(args->b->s, DEF_PARAM, args->b->lineno);
  }

  void stmts(const std::vector<Node*>& body) {
    for (Node* s : body) stmt(s);
  }
  void exprs(const std::vector<Node*>& list) {
    for (Node* e : list)
      if (e) expr(e);
  }

  void stmt(Node* s) {
    switch (s->kind) {
      case Kind::FunctionDef: case Kind::AsyncFunctionDef: {
        add_def(s->s, DEF_LOCAL, s->lineno);
        if (s->a) {
          exprs(s->a->l3);
          exprs(s->a->l4);
        }
        if (s->a) {
          for (Node* a : s->a->l1) expr(a->a);
          if (s->a->a) expr(s->a->a->a);
          for (Node* a : s->a->l2) expr(a->a);
          if (s->a->b) expr(s->a->b->a);
        }
        expr(s->b);
        exprs(s->l2);
        enter(Block::Function, Unit::Function, s->s, s, s->lineno);
        params(s->a);
        stmts(s->l1);
        leave();
        break;
      }
      case Kind::ClassDef: {
        add_def(s->s, DEF_LOCAL, s->lineno);
        exprs(s->l3);
        for (Node* k : s->l4) expr(k->a);
        exprs(s->l2);
        enter(Block::Class, Unit::Class, s->s, s, s->lineno);
        std::string saved = private_;
        private_ = s->s;
        stmts(s->l1);
        private_ = saved;
        leave();
        break;
      }
      case Kind::Return: case Kind::ExprStmt:
        expr(s->a);
        break;
      case Kind::Delete: exprs(s->l1); break;
      case Kind::Assign:
        exprs(s->l1);
        expr(s->a);
        break;
      case Kind::AugAssign:
        expr(s->a);
        expr(s->b);
        break;
      case Kind::AnnAssign:
        if (s->a->kind == Kind::Name) {
          add_def(s->a->s, s->flag ? DEF_ANNOT | DEF_LOCAL : DEF_LOCAL, s->lineno);
        } else {
          expr(s->a);
        }
        expr(s->b);
        expr(s->c);
        break;
      case Kind::For: case Kind::AsyncFor:
        expr(s->a);
        expr(s->b);
        stmts(s->l1);
        stmts(s->l2);
        break;
      case Kind::While: case Kind::If:
        expr(s->a);
        stmts(s->l1);
        stmts(s->l2);
        break;
      case Kind::With: case Kind::AsyncWith:
        for (Node* item : s->l3) {
          expr(item->a);
          expr(item->b);
        }
        stmts(s->l1);
        break;
      case Kind::Raise: case Kind::Assert:
        expr(s->a);
        expr(s->b);
        break;
      case Kind::Try:
        stmts(s->l1);
        stmts(s->l2);
        for (Node* h : s->l3) {
          expr(h->a);
          if (!h->s.empty()) add_def(h->s, DEF_LOCAL, h->lineno);
          stmts(h->l1);
        }
        stmts(s->l4);
        break;
      case Kind::Import: case Kind::ImportFrom:
        for (Node* alias : s->l1) {
          if (alias->s == "*") {
            if (cur_->block != Block::Module)
              syntax_error("import * only allowed at module level", s->lineno);
            continue;
          }
          std::string store = alias->s2.empty() ? alias->s.substr(0, alias->s.find('.'))
                                                : alias->s2;
          add_def(store, DEF_IMPORT, s->lineno);
        }
        break;
      case Kind::Global: case Kind::Nonlocal:
        for (const std::string& raw : s->names) {
          std::string name = mangle(private_, raw);
          auto it = cur_->flags.find(name);
          int cur = it == cur_->flags.end() ? 0 : it->second;
          const char* what = s->kind == Kind::Global ? "global" : "nonlocal";
          std::string quoted = "'" + name + "'";
          if (cur & DEF_PARAM) syntax_error("name " + quoted + " is parameter and " + what, s->lineno);
          if (cur & DEF_ANNOT)
            syntax_error("annotated name " + quoted + " can't be " + what, s->lineno);
          if (cur & USE)
            syntax_error("name " + quoted + " is used prior to " + what + " declaration", s->lineno);
          if (cur & DEF_LOCAL)
            syntax_error("name " + quoted + " is assigned to before " + what + " declaration",
                         s->lineno);
          if (s->kind == Kind::Nonlocal && cur_->block == Block::Module)
            syntax_error("nonlocal declaration not allowed at module level", s->lineno);
          add_def(raw, s->kind == Kind::Global ? DEF_GLOBAL : DEF_NONLOCAL, s->lineno);
        }
        break;
      default: break;
    }
  }

  void comprehension(Node* e, const char* name) {
    Node* outer = e->l3.front();
    expr(outer->b);
    enter(Block::Function, Unit::Comprehension, name, e, e->lineno);
    if (e->kind == Kind::GeneratorExp) cur_->generator = true;
    add_def(".0", DEF_PARAM, e->lineno);
    expr(outer->a);
    exprs(outer->l1);
    for (size_t i = 1; i < e->l3.size(); ++i) {
      expr(e->l3[i]->a);
      expr(e->l3[i]->b);
      exprs(e->l3[i]->l1);
    }
    expr(e->b);
    expr(e->a);
    leave();
  }

  void expr(Node* e) {
    if (!e) return;
    switch (e->kind) {
      case Kind::BoolOp: case Kind::Set: case Kind::JoinedStr: case Kind::List: case Kind::Tuple:
        exprs(e->l1);
        break;
      case Kind::BinOp:
        expr(e->a);
        expr(e->b);
        break;
      case Kind::UnaryOp: case Kind::Attribute: case Kind::Starred: case Kind::Await:
        expr(e->a);
        break;
      case Kind::Yield: case Kind::YieldFrom:
        expr(e->a);
        cur_->generator = true;
        break;
      case Kind::Lambda:
        if (e->a) {
          exprs(e->a->l3);
          exprs(e->a->l4);
        }
        enter(Block::Function, Unit::Lambda, "<lambda>", e, e->lineno);
        params(e->a);
        expr(e->b);
        leave();
        break;
      case Kind::IfExp:
        expr(e->a);
        expr(e->b);
        expr(e->c);
        break;
      case Kind::Dict:
        exprs(e->l1);
        exprs(e->l2);
        break;
      case Kind::ListComp: comprehension(e, "<listcomp>"); break;
      case Kind::SetComp: comprehension(e, "<setcomp>"); break;
      case Kind::DictComp: comprehension(e, "<dictcomp>"); break;
      case Kind::GeneratorExp: comprehension(e, "<genexpr>"); break;
      case Kind::Compare:
        expr(e->a);
        exprs(e->l1);
        break;
      case Kind::Call:
        expr(e->a);
        exprs(e->l1);
        for (Node* k : e->l4) expr(k->a);
        break;
      case Kind::FormattedValue:
        expr(e->a);
        expr(e->b);
        break;
      case Kind::Subscript:
        expr(e->a);
        expr(e->b);
        break;
      case Kind::Slice:
        expr(e->a);
        expr(e->b);
        expr(e->c);
        break;
      case Kind::Name:
        add_def(e->s, e->ctx == Ctx::Load ? USE : DEF_LOCAL, e->lineno);
        // super() needs the implicit __class__ cell
        if (e->ctx == Ctx::Load && cur_->block == Block::Function && e->s == "super")
          add_def("__class__", USE, e->lineno);
        break;
      default: break;
    }
  }

  ScopeTable& t_;
  Scope* cur_ = nullptr;
  std::string private_;
};

// Resolution of every name, as the 3.7 symbol table does it.
class Analyzer {
 public:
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
      NameSet temp_bound = newbound, temp_free = newfree, temp_global = newglobal;
      block(c, &temp_bound, temp_free, temp_global);
      allfree.insert(temp_free.begin(), temp_free.end());
      if (c->has_free || c->child_free) s->child_free = true;
    }
    newfree.insert(allfree.begin(), allfree.end());
    if (s->block == Block::Function) {
      for (auto& [name, sc] : s->scopes) {
        if (sc == kLocal && newfree.count(name)) {
          sc = kCell;
          newfree.erase(name);
        }
      }
    } else if (s->block == Block::Class) {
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
    free.insert(newfree.begin(), newfree.end());
  }

 private:
  void analyze_name(Scope* s, const std::string& name, NameSet* bound, NameSet& local,
                    NameSet& free, NameSet& global) {
    int flags = s->flags[name];
    int line = s->firstlineno;
    if (flags & DEF_GLOBAL) {
      if (flags & DEF_NONLOCAL) syntax_error("name '" + name + "' is nonlocal and global", line);
      s->scopes[name] = kGlobalExplicit;
      global.insert(name);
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
    if (s->nested) s->has_free = true;
  }
};

void qualnames(Scope* s) {
  for (Scope* c : s->children) {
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
      if (sc == kFree || (c->flags[name] & DEF_FREE_CLASS)) frees.push_back(name);
    }
    std::sort(cells.begin(), cells.end());
    std::sort(frees.begin(), frees.end());
    if (c->needs_class_closure) cells.insert(cells.begin(), "__class__");
    c->cellvars = std::move(cells);
    c->freevars = std::move(frees);
    qualnames(c);
  }
}

}  // namespace

std::string mangle(const std::string& private_name, const std::string& name) {
  if (private_name.empty() || name.size() < 2 || name[0] != '_' || name[1] != '_') return name;
  if (name.size() >= 2 && name[name.size() - 1] == '_' && name[name.size() - 2] == '_')
    return name;
  if (name.find('.') != std::string::npos) return name;
  size_t i = private_name.find_first_not_of('_');
  if (i == std::string::npos) return name;
  return "_" + private_name.substr(i) + name;
}

void build_scopes(ScopeTable& table, Node* module) {
  Builder(table).module(module);
  NameSet free, global;
  Analyzer().block(table.top, nullptr, free, global);
  table.top->qualname = "";
  qualnames(table.top);
}

}  // namespace kivo::listing
