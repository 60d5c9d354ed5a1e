#include "kivo_compiler/listing/syntax.hpp"

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/listing/line_dating.hpp"
#include "kivo_compiler/listing/native_parser.hpp"

#include <unordered_map>

namespace kivo::listing {

namespace {

struct Types {
  std::unordered_map<PyTypeObject*, Kind> kinds;
  std::unordered_map<PyTypeObject*, int> ops;
  std::unordered_map<PyTypeObject*, std::string> names;  // every ast class, for errors
  PyTypeObject* store = nullptr;
  PyTypeObject* del = nullptr;
  py::Ref parse;
  Types() {
    py::Ref ast = py::import("ast");
    // Warnings about the script were shown when it was compiled to run; the
    // cycle collector would rescan the new nodes over and over while they are
    // made, and they form no cycles.
    py::Ref ns = py::check(PyDict_New());
    py::check_rc(PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins()));
    py::check(PyRun_String(
        "import ast, gc, warnings\n"
        "def parse(text, filename):\n"
        "    collecting = gc.isenabled()\n"
        "    gc.disable()\n"
        "    try:\n"
        "        with warnings.catch_warnings():\n"
        "            warnings.simplefilter('ignore')\n"
        "            return ast.parse(text, filename)\n"
        "    finally:\n"
        "        if collecting:\n"
        "            gc.enable()\n",
        Py_file_input, ns.get(), ns.get()));
    parse = py::Ref::borrow(PyDict_GetItemString(ns.get(), "parse"));
    auto type_of = [&](const char* name) {
      return reinterpret_cast<PyTypeObject*>(py::attr(ast, name).get());
    };
    const std::pair<const char*, Kind> kinds_by_name[] = {
        {"Module", Kind::Module}, {"FunctionDef", Kind::FunctionDef},
        {"AsyncFunctionDef", Kind::AsyncFunctionDef}, {"ClassDef", Kind::ClassDef},
        {"Return", Kind::Return}, {"Delete", Kind::Delete}, {"Assign", Kind::Assign},
        {"AugAssign", Kind::AugAssign}, {"AnnAssign", Kind::AnnAssign}, {"For", Kind::For},
        {"AsyncFor", Kind::AsyncFor}, {"While", Kind::While}, {"If", Kind::If},
        {"With", Kind::With}, {"AsyncWith", Kind::AsyncWith}, {"Raise", Kind::Raise},
        {"Try", Kind::Try}, {"Assert", Kind::Assert}, {"Import", Kind::Import},
        {"ImportFrom", Kind::ImportFrom}, {"Global", Kind::Global}, {"Nonlocal", Kind::Nonlocal},
        {"Expr", Kind::ExprStmt}, {"Pass", Kind::Pass}, {"Break", Kind::Break},
        {"Continue", Kind::Continue}, {"BoolOp", Kind::BoolOp}, {"NamedExpr", Kind::NamedExpr},
        {"BinOp", Kind::BinOp}, {"UnaryOp", Kind::UnaryOp}, {"Lambda", Kind::Lambda},
        {"IfExp", Kind::IfExp}, {"Dict", Kind::Dict}, {"Set", Kind::Set},
        {"ListComp", Kind::ListComp}, {"SetComp", Kind::SetComp}, {"DictComp", Kind::DictComp},
        {"GeneratorExp", Kind::GeneratorExp}, {"Await", Kind::Await}, {"Yield", Kind::Yield},
        {"YieldFrom", Kind::YieldFrom}, {"Compare", Kind::Compare}, {"Call", Kind::Call},
        {"FormattedValue", Kind::FormattedValue}, {"JoinedStr", Kind::JoinedStr},
        {"Constant", Kind::Constant}, {"Attribute", Kind::Attribute},
        {"Subscript", Kind::Subscript}, {"Starred", Kind::Starred}, {"Name", Kind::Name},
        {"List", Kind::List}, {"Tuple", Kind::Tuple}, {"Slice", Kind::Slice},
        {"arguments", Kind::Arguments}, {"arg", Kind::Arg}, {"keyword", Kind::Keyword},
        {"alias", Kind::Alias}, {"withitem", Kind::WithItem},
        {"ExceptHandler", Kind::ExceptHandler}, {"comprehension", Kind::Comprehension},
    };
    for (const auto& [name, kind] : kinds_by_name) kinds[type_of(name)] = kind;
    const std::pair<const char*, int> ops_by_name[] = {
        {"Add", Add}, {"Sub", Sub}, {"Mult", Mult}, {"MatMult", MatMult}, {"Div", Div},
        {"Mod", Mod}, {"Pow", Pow}, {"LShift", LShift}, {"RShift", RShift}, {"BitOr", BitOr},
        {"BitXor", BitXor}, {"BitAnd", BitAnd}, {"FloorDiv", FloorDiv}, {"Invert", Invert},
        {"Not", Not}, {"UAdd", UAdd}, {"USub", USub}, {"And", And}, {"Or", Or}, {"Eq", Eq},
        {"NotEq", NotEq}, {"Lt", Lt}, {"LtE", LtE}, {"Gt", Gt}, {"GtE", GtE}, {"Is", Is},
        {"IsNot", IsNot}, {"In", In}, {"NotIn", NotIn},
    };
    for (const auto& [name, op] : ops_by_name) ops[type_of(name)] = op;
    store = type_of("Store");
    del = type_of("Del");
  }
};

Types& types() {
  static Types* t = new Types();  // lives with the interpreter
  return *t;
}

// Interned attribute names.
struct Keys {
  PyObject *lineno, *col_offset, *end_lineno, *end_col_offset, *body, *orelse, *finalbody,
      *handlers, *test, *target, *targets, *value, *values, *iter, *name, *args, *returns,
      *decorator_list, *bases, *keywords, *op, *left, *right, *operand, *elts, *ctx, *keys,
      *elt, *key, *generators, *ifs, *is_async, *ops, *comparators, *func, *conversion,
      *format_spec, *attr, *slice, *id, *lower, *upper, *step, *posonlyargs, *vararg,
      *kwonlyargs, *kw_defaults, *kwarg, *defaults, *arg, *annotation, *asname, *items,
      *context_expr, *optional_vars, *exc, *cause, *msg, *names, *module, *level, *type,
      *simple, *type_params;
  Keys() {
#define K(n) n = PyUnicode_InternFromString(#n)
    K(lineno); K(col_offset); K(end_lineno); K(end_col_offset); K(body); K(orelse);
    K(finalbody); K(handlers); K(test); K(target); K(targets); K(value); K(values); K(iter);
    K(name); K(args); K(returns); K(decorator_list); K(bases); K(keywords); K(op); K(left);
    K(right); K(operand); K(elts); K(ctx); K(keys); K(elt); K(key); K(generators); K(ifs);
    K(is_async); K(ops); K(comparators); K(func); K(conversion); K(format_spec); K(attr);
    K(slice); K(id); K(lower); K(upper); K(step); K(posonlyargs); K(vararg); K(kwonlyargs);
    K(kw_defaults); K(kwarg); K(defaults); K(arg); K(annotation); K(asname); K(items);
    K(context_expr); K(optional_vars); K(exc); K(cause); K(msg); K(names); K(module);
    K(level); K(type); K(simple); K(type_params);
#undef K
  }
};

Keys& keys() {
  static Keys* k = new Keys();
  return *k;
}

std::string unsupported_name(std::string type) {
  if (auto dot = type.rfind('.'); dot != std::string::npos) type = type.substr(dot + 1);
  if (type == "Match") return "match statement";
  if (type == "TryStar") return "except* clause";
  if (type == "TypeAlias") return "type alias";
  return type;
}

class Importer {
 public:
  explicit Importer(Tree& tree) : t_(tree), ty_(types()), k_(keys()) {}

  Node* node(PyObject* o) {
    if (o == Py_None) return nullptr;
    // Every later pass recurses over the tree; 3.7 refused such depths too.
    struct Depth {
      int& d;
      explicit Depth(int& depth) : d(++depth) {}
      ~Depth() { --d; }
    } depth(depth_);
    if (depth_ > kMaxDepth) {
      PyObject* line = PyObject_GetAttrString(o, "lineno");
      long n = line ? PyLong_AsLong(line) : 0;
      Py_XDECREF(line);
      PyErr_Clear();
      throw KivoscriptException("expression nested too deeply (line " + std::to_string(n) + ")");
    }
    auto it = ty_.kinds.find(Py_TYPE(o));
    Node* n = t_.make(it == ty_.kinds.end() ? Kind::Unsupported : it->second);
    if (n->kind == Kind::Unsupported) n->what = unsupported_name(Py_TYPE(o)->tp_name);
    // Fields live in the node's instance dictionary; reading it directly
    // is much cheaper than attribute lookup.
    PyObject* fields = PyObject_GenericGetDict(o, nullptr);
    if (!fields) py::throw_error();
    py::Ref hold = py::Ref::steal(fields);
    read_position(fields, n);
    fill(fields, n);
    return n;
  }

 private:
  // A field of a node (its instance dictionary); None when absent.
  py::Ref get(PyObject* fields, PyObject* key) {
    PyObject* r = PyDict_GetItemWithError(fields, key);
    if (!r) {
      if (PyErr_Occurred()) py::throw_error();
      return py::Ref::borrow(Py_None);
    }
    return py::Ref::borrow(r);
  }
  Node* child(PyObject* o, PyObject* key) { return node(get(o, key).get()); }
  std::vector<Node*> children(PyObject* o, PyObject* key) {
    py::Ref seq = get(o, key);
    std::vector<Node*> out;
    if (!PyList_Check(seq.get())) return out;
    Py_ssize_t n = PyList_GET_SIZE(seq.get());
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(node(PyList_GET_ITEM(seq.get(), i)));
    return out;
  }
  std::string text(PyObject* o, PyObject* key) {
    py::Ref v = get(o, key);
    if (!PyUnicode_Check(v.get())) return {};
    return py::utf8(v);
  }
  long integer(PyObject* o, PyObject* key, long fallback = 0) {
    py::Ref v = get(o, key);
    if (!PyLong_Check(v.get())) return fallback;
    return PyLong_AsLong(v.get());
  }
  int op_of(PyObject* o, PyObject* key) {
    py::Ref v = get(o, key);
    auto it = ty_.ops.find(Py_TYPE(v.get()));
    return it == ty_.ops.end() ? 0 : it->second;
  }
  Ctx ctx_of(PyObject* o) {
    py::Ref v = get(o, k_.ctx);
    if (Py_TYPE(v.get()) == ty_.store) return Ctx::Store;
    if (Py_TYPE(v.get()) == ty_.del) return Ctx::Del;
    return Ctx::Load;
  }
  void read_position(PyObject* o, Node* n) {
    switch (n->kind) {
      case Kind::Module: case Kind::Arguments: case Kind::WithItem: case Kind::Comprehension:
        return;
      default: break;
    }
    n->host_line = n->lineno = static_cast<int>(integer(o, k_.lineno));
    // Columns and ends matter only where 3.7 dated a node differently.
    switch (n->kind) {
      case Kind::BinOp: case Kind::Tuple: case Kind::Constant: case Kind::JoinedStr:
        n->col = static_cast<int>(integer(o, k_.col_offset));
        n->end_lineno = static_cast<int>(integer(o, k_.end_lineno, n->host_line));
        n->end_col = static_cast<int>(integer(o, k_.end_col_offset, n->col));
        break;
      default: break;
    }
  }

  void fill(PyObject* o, Node* n) {
    switch (n->kind) {
      case Kind::Module: {
        // Each top-level statement's host nodes are released once imported,
        // so the two trees never both exist in full.
        py::Ref body = get(o, k_.body);
        if (!PyList_Check(body.get())) break;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(body.get()); ++i) {
          n->l1.push_back(node(PyList_GET_ITEM(body.get(), i)));
          py::check_rc(PyList_SetItem(body.get(), i, py::none().release()));
        }
        break;
      }
      case Kind::FunctionDef: case Kind::AsyncFunctionDef:
        n->s = text(o, k_.name);
        n->l2 = children(o, k_.decorator_list);
        n->a = child(o, k_.args);
        n->b = child(o, k_.returns);
        n->l1 = children(o, k_.body);
        unsupported_type_params(o, n);
        date_decorated(n);
        break;
      case Kind::ClassDef:
        n->s = text(o, k_.name);
        n->l2 = children(o, k_.decorator_list);
        n->l3 = children(o, k_.bases);
        n->l4 = children(o, k_.keywords);
        n->l1 = children(o, k_.body);
        unsupported_type_params(o, n);
        date_decorated(n);
        break;
      case Kind::Return: case Kind::ExprStmt: case Kind::Await: case Kind::Yield:
      case Kind::YieldFrom:
        n->a = child(o, k_.value);
        break;
      case Kind::Delete:
        n->l1 = children(o, k_.targets);
        break;
      case Kind::Assign:
        n->l1 = children(o, k_.targets);
        n->a = child(o, k_.value);
        break;
      case Kind::AugAssign:
        n->a = child(o, k_.target);
        n->op = op_of(o, k_.op);
        n->b = child(o, k_.value);
        break;
      case Kind::AnnAssign:
        n->a = child(o, k_.target);
        n->b = child(o, k_.annotation);
        n->c = child(o, k_.value);
        n->flag = integer(o, k_.simple) != 0;
        break;
      case Kind::For: case Kind::AsyncFor:
        n->a = child(o, k_.target);
        n->b = child(o, k_.iter);
        n->l1 = children(o, k_.body);
        n->l2 = children(o, k_.orelse);
        break;
      case Kind::While: case Kind::If:
        n->a = child(o, k_.test);
        n->l1 = children(o, k_.body);
        n->l2 = children(o, k_.orelse);
        break;
      case Kind::With: case Kind::AsyncWith:
        n->l3 = children(o, k_.items);
        n->l1 = children(o, k_.body);
        break;
      case Kind::WithItem:
        n->a = child(o, k_.context_expr);
        n->b = child(o, k_.optional_vars);
        break;
      case Kind::Raise:
        n->a = child(o, k_.exc);
        n->b = child(o, k_.cause);
        break;
      case Kind::Try:
        n->l1 = children(o, k_.body);
        n->l3 = children(o, k_.handlers);
        n->l2 = children(o, k_.orelse);
        n->l4 = children(o, k_.finalbody);
        break;
      case Kind::ExceptHandler:
        n->a = child(o, k_.type);
        n->s = text(o, k_.name);
        n->l1 = children(o, k_.body);
        break;
      case Kind::Assert:
        n->a = child(o, k_.test);
        n->b = child(o, k_.msg);
        break;
      case Kind::Import: case Kind::ImportFrom:
        n->l1 = children(o, k_.names);
        n->s = text(o, k_.module);
        n->level = static_cast<int>(integer(o, k_.level));
        break;
      case Kind::Alias:
        n->s = text(o, k_.name);
        n->s2 = text(o, k_.asname);
        break;
      case Kind::Global: case Kind::Nonlocal: {
        py::Ref seq = get(o, k_.names);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq.get()); ++i)
          n->names.push_back(py::utf8(py::Ref::borrow(PyList_GET_ITEM(seq.get(), i))));
        break;
      }
      case Kind::BoolOp:
        n->op = op_of(o, k_.op);
        n->l1 = children(o, k_.values);
        break;
      case Kind::BinOp:
        n->a = child(o, k_.left);
        n->op = op_of(o, k_.op);
        n->b = child(o, k_.right);
        date_chained_operator(t_, n);
        break;
      case Kind::UnaryOp:
        n->op = op_of(o, k_.op);
        n->a = child(o, k_.operand);
        break;
      case Kind::Lambda:
        n->a = child(o, k_.args);
        n->b = child(o, k_.body);
        break;
      case Kind::IfExp:
        n->a = child(o, k_.test);
        n->b = child(o, k_.body);
        n->c = child(o, k_.orelse);
        break;
      case Kind::Dict:
        n->l1 = children(o, k_.keys);
        n->l2 = children(o, k_.values);
        break;
      case Kind::Set:
        n->l1 = children(o, k_.elts);
        break;
      case Kind::ListComp: case Kind::SetComp: case Kind::GeneratorExp:
        n->a = child(o, k_.elt);
        n->l3 = children(o, k_.generators);
        // 3.7 dates a generator expression from its first token inside the parentheses
        if (n->kind == Kind::GeneratorExp && n->a) n->lineno = n->a->lineno;
        break;
      case Kind::DictComp:
        n->a = child(o, k_.key);
        n->b = child(o, k_.value);
        n->l3 = children(o, k_.generators);
        break;
      case Kind::Comprehension:
        n->a = child(o, k_.target);
        n->b = child(o, k_.iter);
        n->l1 = children(o, k_.ifs);
        n->flag = integer(o, k_.is_async) != 0;
        break;
      case Kind::Compare: {
        n->a = child(o, k_.left);
        py::Ref seq = get(o, k_.ops);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq.get()); ++i) {
          auto it = ty_.ops.find(Py_TYPE(PyList_GET_ITEM(seq.get(), i)));
          n->ops.push_back(it == ty_.ops.end() ? 0 : it->second);
        }
        n->l1 = children(o, k_.comparators);
        break;
      }
      case Kind::Call:
        n->a = child(o, k_.func);
        n->l1 = children(o, k_.args);
        n->l4 = children(o, k_.keywords);
        break;
      case Kind::Keyword: {
        py::Ref name = get(o, k_.arg);
        n->flag = name.get() != Py_None;
        if (n->flag) n->s = py::utf8(name);
        n->a = child(o, k_.value);
        break;
      }
      case Kind::FormattedValue:
        n->a = child(o, k_.value);
        n->conversion = static_cast<int>(integer(o, k_.conversion, -1));
        n->b = child(o, k_.format_spec);
        break;
      case Kind::JoinedStr:
        n->l1 = children(o, k_.values);
        date_string(t_, n);
        break;
      case Kind::Constant:
        n->value = get(o, k_.value);
        if (PyUnicode_Check(n->value.get()) || PyBytes_Check(n->value.get())) date_string(t_, n);
        break;
      case Kind::Attribute:
        n->a = child(o, k_.value);
        n->s = text(o, k_.attr);
        n->ctx = ctx_of(o);
        break;
      case Kind::Subscript:
        n->a = child(o, k_.value);
        n->b = child(o, k_.slice);
        n->ctx = ctx_of(o);
        break;
      case Kind::Starred:
        n->a = child(o, k_.value);
        n->ctx = ctx_of(o);
        break;
      case Kind::Name:
        n->s = text(o, k_.id);
        n->ctx = ctx_of(o);
        break;
      case Kind::List: case Kind::Tuple:
        n->l1 = children(o, k_.elts);
        n->ctx = ctx_of(o);
        if (n->kind == Kind::Tuple) parenthesized_tuple_line(o, n);
        break;
      case Kind::Slice:
        n->a = child(o, k_.lower);
        n->b = child(o, k_.upper);
        n->c = child(o, k_.step);
        break;
      case Kind::Arguments: {
        auto posonly = children(o, k_.posonlyargs);
        if (!posonly.empty()) {
          n->kind = Kind::Unsupported;
          n->what = "positional-only parameter";
          n->host_line = n->lineno = posonly[0]->lineno;
        }
        n->l1 = children(o, k_.args);
        n->a = child(o, k_.vararg);
        n->l2 = children(o, k_.kwonlyargs);
        n->l4 = children(o, k_.kw_defaults);
        n->b = child(o, k_.kwarg);
        n->l3 = children(o, k_.defaults);
        break;
      }
      case Kind::Arg:
        n->s = text(o, k_.arg);
        n->a = child(o, k_.annotation);
        break;
      case Kind::NamedExpr:
        n->kind = Kind::Unsupported;
        n->what = "assignment expression";
        break;
      default:
        break;
    }
  }

  void unsupported_type_params(PyObject* o, Node* n) {
    py::Ref tp = get(o, k_.type_params);
    if (PyList_Check(tp.get()) && PyList_GET_SIZE(tp.get()) > 0) {
      n->what = "type parameters";
      n->kind = Kind::Unsupported;
    }
  }

  // A parenthesized tuple is dated from its first element in 3.7.
  void parenthesized_tuple_line(PyObject* fields, Node* n) {
    if (n->l1.empty()) return;
    if (char_at(t_, n->host_line, n->col) != '(') return;
    py::Ref elts = get(fields, k_.elts);
    PyObject* first = PyObject_GenericGetDict(PyList_GET_ITEM(elts.get(), 0), nullptr);
    if (!first) py::throw_error();
    py::Ref hold = py::Ref::steal(first);
    if (integer(first, k_.lineno) == n->host_line && integer(first, k_.col_offset) == n->col) return;
    n->lineno = n->l1.front()->lineno;
  }

  static constexpr int kMaxDepth = 1000;
  Tree& t_;
  Types& ty_;
  Keys& k_;
  int depth_ = 0;
};

}  // namespace

namespace {

std::unique_ptr<Tree> empty_tree(const std::string& text, const std::string& filename) {
  auto tree = std::make_unique<Tree>();
  tree->filename = filename;
  tree->text = text;
  tree->line_starts.push_back(0);
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    tree->line_starts.push_back(i + 1);
  return tree;
}

}  // namespace

std::unique_ptr<Tree> parse_tree_on_host(const std::string& text, const std::string& filename) {
  auto tree = empty_tree(text, filename);
  Types& ty = types();
  py::Ref module = py::call(ty.parse, {py::str_obj(text), py::str_obj(filename)});
  tree->module = Importer(*tree).node(module.get());
  return tree;
}

namespace {

// Our parser's tree, or when it gives up the host's (the nodes it made go
// with its tree).
std::unique_ptr<Tree> parse(const std::string& text, const std::string& filename,
                            bool first_statement_only) {
  auto tree = empty_tree(text, filename);
  if (parse_natively(*tree, first_statement_only)) return tree;
  tree.reset();
  return parse_tree_on_host(text, filename);
}

}  // namespace

std::unique_ptr<Tree> parse_tree(const std::string& text, const std::string& filename) {
  return parse(text, filename, false);
}

std::unique_ptr<Tree> parse_first_statement(const std::string& text, const std::string& filename) {
  return parse(text, filename, true);
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::AsyncFunctionDef: return "async function";
    case Kind::AsyncFor: return "async for";
    case Kind::AsyncWith: return "async with";
    case Kind::Await: return "await";
    case Kind::NamedExpr: return "assignment expression";
    case Kind::AnnAssign: return "annotated assignment";
    case Kind::Nonlocal: return "nonlocal";
    default: return "construct";
  }
}

}  // namespace kivo::listing
