/*
 * Copies the tree that the host's ast.parse builds into our Tree, one node at a time. Types builds
 * the maps from host classes to kinds and operators once, along with the interned field names and
 * a parse helper. Keys interns the few attribute names read outside the field table.
 * import_host_tree parses the text, then Importer::node recurses: it maps the host class to a
 * kind, reads the positions, fills the fields listed for that kind, and then redates or rejects
 * the node where 3.7 differs. Module bodies are consumed statement by statement, and a depth
 * counter bounds the recursion.
 */
#include "kivo_compiler/listing/host_tree.hpp"

#include <unordered_map>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/listing/line_dating.hpp"

namespace kivo::listing {

namespace {

// Built once by types(); every map is keyed by the class objects of the ast module, which stay
// alive while that module stays imported.
struct Types {
  std::unordered_map<PyTypeObject*, Kind> kinds;
  std::unordered_map<PyTypeObject*, int> ops;
  std::vector<PyObject*> field_keys;  // by index in schema::kFields
  PyTypeObject* store = nullptr;
  PyTypeObject* del = nullptr;
  py::Ref parse;
  Types() {
    py::Ref ast = py::import("ast");
    // Warnings about the script were shown when it was compiled to run; the
    // cycle collector would rescan the new nodes over and over while they are
    // made, and they form no cycles.
    py::Ref ns = py::check(PyDict_New());
    // The fresh dictionary gets the builtins, so the helper's import statement and the names it
    // uses resolve when it runs.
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
    // The helper keeps ns alive as its globals, so only parse needs holding once ns's own
    // reference is dropped.
    parse = py::Ref::borrow(PyDict_GetItemString(ns.get(), "parse"));
    auto type_of = [&](const char* name) {
      // The bare pointer outlives the temporary reference because the ast module still holds the
      // class.
      return reinterpret_cast<PyTypeObject*>(py::attr(ast, name).get());
    };
    for (size_t k = 0; k < schema::kKindCount; ++k) {
      std::string host(schema::host_name(static_cast<Kind>(k)));
      kinds[type_of(host.c_str())] = static_cast<Kind>(k);
    }
    // Interned and never released, so the same key objects serve every dictionary lookup of every
    // node.
    for (const schema::Field& f : schema::kFields)
      field_keys.push_back(PyUnicode_InternFromString(std::string(f.host).c_str()));
    const std::pair<const char*, int> ops_by_name[] = {
        {"Add", Add}, {"Sub", Sub}, {"Mult", Mult}, {"MatMult", MatMult}, {"Div", Div},
        {"Mod", Mod}, {"Pow", Pow}, {"LShift", LShift}, {"RShift", RShift}, {"BitOr", BitOr},
        {"BitXor", BitXor}, {"BitAnd", BitAnd}, {"FloorDiv", FloorDiv}, {"Invert", Invert},
        {"Not", Not}, {"UAdd", UAdd}, {"USub", USub}, {"And", And}, {"Or", Or}, {"Eq", Eq},
        {"NotEq", NotEq}, {"Lt", Lt}, {"LtE", LtE}, {"Gt", Gt}, {"GtE", GtE}, {"Is", Is},
        {"IsNot", IsNot}, {"In", In}, {"NotIn", NotIn},
    };
    // A host operator class missing from this table reads as 0 wherever op_of or the cmpops field
    // looks it up.
    for (const auto& [name, op] : ops_by_name) ops[type_of(name)] = op;
    store = type_of("Store");
    del = type_of("Del");
  }
};

// Built on first call, which imports ast and so needs the interpreter started; the object is never
// deleted.
Types& types() {
  static Types* t = new Types();  // lives with the interpreter
  return *t;
}

// Interned names of the host attributes read outside the field table.
struct Keys {
  PyObject *lineno, *col_offset, *end_lineno, *end_col_offset, *body, *elts, *posonlyargs,
      *type_params;
  Keys() {
// Stringizes the member name, so each key spells the host attribute exactly as the member is
// named.
#define K(n) n = PyUnicode_InternFromString(#n)
    K(lineno); K(col_offset); K(end_lineno); K(end_col_offset); K(body); K(elts); K(posonlyargs);
    K(type_params);
#undef K
  }
};

Keys& keys() {
  static Keys* k = new Keys();
  return *k;
}

// Drops the module part of a dotted class name and names three statement kinds in words, e.g.
// "ast.Match" gives "match statement", while any other name is kept as its last part.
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

  // None stands for an absent optional child and yields nullptr.
  Node* node(PyObject* o) {
    if (o == Py_None) return nullptr;
    // Every later pass recurses over the tree; 3.7 refused such depths too.
    struct Depth {
      // The guard raises the count on entry and lowers it on every exit, thrown ones included, so
      // depth_ always equals the current nesting.
      int& d;
      explicit Depth(int& depth) : d(++depth) {}
      ~Depth() { --d; }
    } depth(depth_);
    // The 1001st nested node is refused; its lineno, or 0 when it has none, names the place, and
    // any lookup error is cleared before throwing.
    if (depth_ > kMaxDepth) {
      PyObject* line = PyObject_GetAttrString(o, "lineno");
      long n = line ? PyLong_AsLong(line) : 0;
      Py_XDECREF(line);
      PyErr_Clear();
      throw KivoscriptException("expression nested too deeply (line " + std::to_string(n) + ")");
    }
    // Looked up by exact class, so any class not in the map, a subclass of a known one included,
    // becomes Unsupported and keeps the class name.
    auto it = ty_.kinds.find(Py_TYPE(o));
    Node* n = t_.make(it == ty_.kinds.end() ? Kind::Unsupported : it->second);
    if (n->kind == Kind::Unsupported) n->what = unsupported_name(Py_TYPE(o)->tp_name);
    // Fields live in the node's instance dictionary; reading it directly
    // is much cheaper than attribute lookup.
    PyObject* fields = PyObject_GenericGetDict(o, nullptr);
    if (!fields) py::throw_error();
    py::Ref hold = py::Ref::steal(fields);
    // Positions come first: the dating in fill reads this node's line and column after its
    // children are imported.
    read_position(fields, n);
    fill(fields, n);
    return n;
  }

 private:
  // A field of a node (its instance dictionary); None when absent.
  py::Ref get(PyObject* fields, PyObject* key) {
    // Borrowed result; an absent key, such as a field this host lacks, reads as None, while a real
    // lookup error throws.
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
    // A missing or non-list field yields no children.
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
    // Anything but an int, None included, gives the fallback.
    if (!PyLong_Check(v.get())) return fallback;
    return PyLong_AsLong(v.get());
  }
  int op_of(PyObject* o, PyObject* key) {
    py::Ref v = get(o, key);
    auto it = ty_.ops.find(Py_TYPE(v.get()));
    // 0 stands for an operator class this importer does not know.
    return it == ty_.ops.end() ? 0 : it->second;
  }
  Ctx ctx_of(PyObject* o, PyObject* key) {
    py::Ref v = get(o, key);
    if (Py_TYPE(v.get()) == ty_.store) return Ctx::Store;
    if (Py_TYPE(v.get()) == ty_.del) return Ctx::Del;
    // Any other context, an absent one included, counts as Load.
    return Ctx::Load;
  }
  void read_position(PyObject* o, Node* n) {
    const schema::Positions kept = schema::positions_of(n->kind);
    if (kept == schema::Positions::none) return;
    // host_line keeps the host's line unchanged when the dating in fill later moves lineno.
    n->host_line = n->lineno = static_cast<int>(integer(o, k_.lineno));
    // Columns and ends matter only where 3.7 dated a node differently.
    if (kept == schema::Positions::span) {
      n->col = static_cast<int>(integer(o, k_.col_offset));
      // Missing ends fall back to the start, giving a zero-width span.
      n->end_lineno = static_cast<int>(integer(o, k_.end_lineno, n->host_line));
      n->end_col = static_cast<int>(integer(o, k_.end_col_offset, n->col));
    }
  }

  // The fields syntax.def lists for the node's kind.
  void fill_fields(PyObject* o, Node* n) {
    using schema::Shape;
    for (const schema::Field& f : schema::fields_of(n->kind)) {
      // The entries fields_of returns are elements of kFields itself, so their offset from its
      // start indexes field_keys.
      PyObject* key = ty_.field_keys[static_cast<size_t>(&f - schema::kFields)];
      switch (f.shape) {
        case Shape::node: case Shape::opt: case Shape::params:
          n->node_at(f.slot) = child(o, key);
          break;
        case Shape::nodes: case Shape::names_only:
          n->list_at(f.slot) = children(o, key);
          break;
        case Shape::ident: case Shape::opt_ident:
          n->text_at(f.slot) = text(o, key);
          break;
        case Shape::keyword_arg: {
          py::Ref name = get(o, key);
          // flag records whether the name was given; the text is written only then.
          n->flag = name.get() != Py_None;
          if (n->flag) n->text_at(f.slot) = py::utf8(name);
          break;
        }
        case Shape::idents: {
          py::Ref seq = get(o, key);
          // Unlike children, this reads the field as a list without checking it.
          for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq.get()); ++i)
            n->names.push_back(py::utf8(py::Ref::borrow(PyList_GET_ITEM(seq.get(), i))));
          break;
        }
        case Shape::constant: n->value = get(o, key); break;
        case Shape::op: n->op = op_of(o, key); break;
        case Shape::cmpops: {
          py::Ref seq = get(o, key);
          for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq.get()); ++i) {
            auto it = ty_.ops.find(Py_TYPE(PyList_GET_ITEM(seq.get(), i)));
            n->ops.push_back(it == ty_.ops.end() ? 0 : it->second);
          }
          break;
        }
        case Shape::context: n->ctx = ctx_of(o, key); break;
        case Shape::integer: {
          // The slot's current value is the fallback, so an absent or non-integer field leaves the
          // default.
          int& slot = f.slot == schema::Slot::level ? n->level : n->conversion;
          slot = static_cast<int>(integer(o, key, slot));
          break;
        }
        case Shape::boolean: n->flag = integer(o, key) != 0; break;
      }
    }
  }

  void fill(PyObject* o, Node* n) {
    if (n->kind == Kind::Module) {
      // Each top-level statement's host nodes are released once imported,
      // so the two trees never both exist in full.
      py::Ref body = get(o, k_.body);
      if (!PyList_Check(body.get())) return;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(body.get()); ++i) {
        n->body().push_back(node(PyList_GET_ITEM(body.get(), i)));
        // PyList_SetItem takes the reference to None and drops the statement, so its host subtree
        // can be freed while later statements are imported.
        py::check_rc(PyList_SetItem(body.get(), i, py::none().release()));
      }
      return;
    }
    // Fields, and with them the children, are imported first, since the dating below reads the
    // children's lines and ends.
    fill_fields(o, n);
    // What the host gives that 3.7 dated differently or could not compile.
    switch (n->kind) {
      case Kind::FunctionDef: case Kind::AsyncFunctionDef: case Kind::ClassDef:
        unsupported_type_params(o, n);
        date_decorated(n);
        break;
      case Kind::BinOp: date_chained_operator(t_, n); break;
      case Kind::GeneratorExp:
        // 3.7 dates a generator expression from its first token inside the parentheses
        if (n->elt()) n->lineno = n->elt()->lineno;
        break;
      case Kind::JoinedStr: date_string(t_, n); break;
      case Kind::Constant:
        if (PyUnicode_Check(n->value.get()) || PyBytes_Check(n->value.get())) date_string(t_, n);
        break;
      case Kind::Tuple: parenthesized_tuple_line(o, n); break;
      case Kind::Arguments: {
        // Read apart from the field table; any such parameter turns the whole Arguments node
        // Unsupported, dated from the first one.
        auto posonly = children(o, k_.posonlyargs);
        if (!posonly.empty()) {
          n->kind = Kind::Unsupported;
          n->what = "positional-only parameter";
          n->host_line = n->lineno = posonly[0]->lineno;
        }
        break;
      }
      case Kind::NamedExpr:
        // Its fields are already imported; only the kind and the message change.
        n->kind = Kind::Unsupported;
        n->what = "assignment expression";
        break;
      default: break;
    }
  }

  void unsupported_type_params(PyObject* o, Node* n) {
    py::Ref tp = get(o, k_.type_params);
    // A host without type parameters gives None here, which is not a list, so nothing changes.
    if (PyList_Check(tp.get()) && PyList_GET_SIZE(tp.get()) > 0) {
      n->what = "type parameters";
      n->kind = Kind::Unsupported;
    }
  }

  // A parenthesized tuple is dated from its first element in 3.7.
  void parenthesized_tuple_line(PyObject* fields, Node* n) {
    if (n->elts().empty()) return;
    // Only a tuple whose host position sits on an opening parenthesis can be one the host dated
    // from that parenthesis.
    if (char_at(t_, n->host_line, n->col) != '(') return;
    py::Ref elts = get(fields, k_.elts);
    PyObject* first = PyObject_GenericGetDict(PyList_GET_ITEM(elts.get(), 0), nullptr);
    if (!first) py::throw_error();
    py::Ref hold = py::Ref::steal(first);
    // When the first element starts at that same spot, the parenthesis is the element's own, as in
    // "(a, b)[0], c", and the tuple keeps its line.
    if (integer(first, k_.lineno) == n->host_line && integer(first, k_.col_offset) == n->col) return;
    // Uses the element's dated line, which its own import may already have moved.
    n->lineno = n->elts().front()->lineno;
  }

  // Counts every nested host node, statements included, not only expressions.
  static constexpr int kMaxDepth = 1000;
  Tree& t_;
  Types& ty_;
  Keys& k_;
  int depth_ = 0;
};

}  // namespace

std::unique_ptr<Tree> import_host_tree(const std::string& text, const std::string& filename) {
  auto tree = new_tree(text, filename);
  Types& ty = types();
  // A rejected text surfaces as the PythonError the header names; module holds the host tree until
  // the import returns.
  py::Ref module = py::call(ty.parse, {py::str_obj(text), py::str_obj(filename)});
  // The module node goes through fill's Module branch, which imports the body statement by
  // statement.
  tree->module = Importer(*tree).node(module.get());
  return tree;
}

}  // namespace kivo::listing
