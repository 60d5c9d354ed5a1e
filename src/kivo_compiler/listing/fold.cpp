#include "kivo_compiler/listing/fold.hpp"

#include <unordered_map>

#include "kivo_compiler/listing/node_rules.hpp"

namespace kivo::listing {

namespace {

bool is_const(const Node* n) { return n && n->kind == Kind::Constant; }

// Turns the node into a constant; a failed operation leaves it unchanged.
void make_const(Node* n, PyObject* value) {
  if (!value) {
    PyErr_Clear();
    return;
  }
  n->kind = Kind::Constant;
  n->value = py::Ref::steal(value);
  n->a = n->b = n->c = nullptr;
  n->l1.clear();
  n->l2.clear();
  n->l3.clear();
  n->l4.clear();
  n->ops.clear();
}

PyObject* const_tuple(const std::vector<Node*>& elts) {
  for (const Node* e : elts)
    if (!is_const(e)) return nullptr;
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(elts.size()));
  if (!t) return nullptr;
  for (size_t i = 0; i < elts.size(); ++i)
    PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), py::Ref(elts[i]->value).release());
  return t;
}

PyObject* unary_not(PyObject* v) {
  int r = PyObject_IsTrue(v);
  if (r < 0) return nullptr;
  return PyBool_FromLong(!r);
}

void fold_unaryop(Node* n) {
  Node* arg = n->operand();
  if (!is_const(arg)) {
    // "not a is b" becomes "a is not b" (likewise for in)
    if (n->op == Not && arg->kind == Kind::Compare && arg->ops.size() == 1) {
      int op = arg->ops[0];
      int inverted = op == Is ? IsNot : op == IsNot ? Is : op == In ? NotIn : op == NotIn ? In : -1;
      if (inverted >= 0) {
        arg->ops[0] = inverted;
        *n = *arg;
      }
    }
    return;
  }
  PyObject* v = arg->value.get();
  PyObject* r = nullptr;
  switch (n->op) {
    case Invert: r = PyNumber_Invert(v); break;
    case Not: r = unary_not(v); break;
    case UAdd: r = PyNumber_Positive(v); break;
    case USub: r = PyNumber_Negative(v); break;
  }
  make_const(n, r);
}

// Limits that keep folding from building huge constants.
constexpr size_t kMaxIntBits = 128;
constexpr Py_ssize_t kMaxCollectionSize = 256;
constexpr Py_ssize_t kMaxStrSize = 4096;
constexpr Py_ssize_t kMaxTotalItems = 1024;

Py_ssize_t check_complexity(PyObject* obj, Py_ssize_t limit) {
  if (PyTuple_Check(obj)) {
    limit -= PyTuple_GET_SIZE(obj);
    for (Py_ssize_t i = 0; limit >= 0 && i < PyTuple_GET_SIZE(obj); ++i)
      limit = check_complexity(PyTuple_GET_ITEM(obj, i), limit);
  } else if (PyFrozenSet_Check(obj)) {
    limit -= PySet_GET_SIZE(obj);
    py::Ref it = py::check(PyObject_GetIter(obj));
    while (limit >= 0) {
      PyObject* item = PyIter_Next(it.get());
      if (!item) break;
      limit = check_complexity(item, limit);
      Py_DECREF(item);
    }
  }
  return limit;
}

bool nonzero_int(PyObject* v) { return PyLong_Check(v) && PyObject_IsTrue(v) == 1; }

PyObject* safe_multiply(PyObject* v, PyObject* w) {
  if (nonzero_int(v) && nonzero_int(w)) {
    size_t vbits = _PyLong_NumBits(v), wbits = _PyLong_NumBits(w);
    if (vbits == static_cast<size_t>(-1) || wbits == static_cast<size_t>(-1)) return nullptr;
    if (vbits + wbits > kMaxIntBits) return nullptr;
  } else if (PyLong_Check(v) && (PyTuple_Check(w) || PyFrozenSet_Check(w))) {
    Py_ssize_t size = PyTuple_Check(w) ? PyTuple_GET_SIZE(w) : PySet_GET_SIZE(w);
    if (size) {
      long n = PyLong_AsLong(v);
      if (n < 0 || n > kMaxCollectionSize / size) return nullptr;
      if (n && check_complexity(w, kMaxTotalItems / n) < 0) return nullptr;
    }
  } else if (PyLong_Check(v) && (PyUnicode_Check(w) || PyBytes_Check(w))) {
    Py_ssize_t size = PyUnicode_Check(w) ? PyUnicode_GET_LENGTH(w) : PyBytes_GET_SIZE(w);
    if (size) {
      long n = PyLong_AsLong(v);
      if (n < 0 || n > kMaxStrSize / size) return nullptr;
    }
  } else if (PyLong_Check(w) && (PyTuple_Check(v) || PyFrozenSet_Check(v) ||
                                 PyUnicode_Check(v) || PyBytes_Check(v))) {
    return safe_multiply(w, v);
  }
  return PyNumber_Multiply(v, w);
}

PyObject* safe_power(PyObject* v, PyObject* w) {
  if (nonzero_int(v) && PyLong_Check(w) && PyObject_RichCompareBool(w, py::int_obj(0).get(), Py_GT) == 1) {
    size_t vbits = _PyLong_NumBits(v);
    size_t wbits = PyLong_AsSize_t(w);
    if (vbits == static_cast<size_t>(-1) || wbits == static_cast<size_t>(-1)) return nullptr;
    if (vbits > kMaxIntBits / wbits) return nullptr;
  }
  return PyNumber_Power(v, w, Py_None);
}

PyObject* safe_lshift(PyObject* v, PyObject* w) {
  if (nonzero_int(v) && nonzero_int(w)) {
    size_t vbits = _PyLong_NumBits(v);
    size_t wbits = PyLong_AsSize_t(w);
    if (vbits == static_cast<size_t>(-1) || wbits == static_cast<size_t>(-1)) return nullptr;
    if (wbits > kMaxIntBits || vbits > kMaxIntBits - wbits) return nullptr;
  }
  return PyNumber_Lshift(v, w);
}

PyObject* safe_mod(PyObject* v, PyObject* w) {
  if (PyUnicode_Check(v) || PyBytes_Check(v)) return nullptr;  // %-formatting stays
  return PyNumber_Remainder(v, w);
}

void fold_binop(Node* n) {
  if (!is_const(n->left()) || !is_const(n->right())) return;
  PyObject* l = n->left()->value.get();
  PyObject* r = n->right()->value.get();
  PyObject* v = nullptr;
  switch (n->op) {
    case Add: v = PyNumber_Add(l, r); break;
    case Sub: v = PyNumber_Subtract(l, r); break;
    case Mult: v = safe_multiply(l, r); break;
    case Div: v = PyNumber_TrueDivide(l, r); break;
    case FloorDiv: v = PyNumber_FloorDivide(l, r); break;
    case Mod: v = safe_mod(l, r); break;
    case Pow: v = safe_power(l, r); break;
    case LShift: v = safe_lshift(l, r); break;
    case RShift: v = PyNumber_Rshift(l, r); break;
    case BitOr: v = PyNumber_Or(l, r); break;
    case BitXor: v = PyNumber_Xor(l, r); break;
    case BitAnd: v = PyNumber_And(l, r); break;
    default: return;  // @ is never folded
  }
  make_const(n, v);
}

// The folded expressions checked against the node's rules: the listing keeps
// Python's value, and a folded constant whose value the node would not have
// computed gets a note.
class NodeCheck {
 public:
  explicit NodeCheck(Tree& tree) : tree_(tree) {}

  // Whether the node is an operation the fold may turn into a constant now.
  static bool foldable(const Node* n) {
    switch (n->kind) {
      case Kind::BinOp: return is_const(n->left()) && is_const(n->right());
      case Kind::UnaryOp: return is_const(n->operand());
      case Kind::Subscript:
        return n->ctx == Ctx::Load && is_const(n->value_node()) && n->slice()->kind != Kind::Slice &&
               is_const(n->slice());
      case Kind::Tuple:
        return n->ctx == Ctx::Load && std::all_of(n->elts().begin(), n->elts().end(), is_const);
      default: return false;
    }
  }

  // What the node computes for a foldable operation, before it is folded.
  std::optional<NodeOutcome> on_node(const Node* n) {
    switch (n->kind) {
      case Kind::UnaryOp: {
        const auto a = of(n->operand());
        return a ? node_unary(n->op, *a) : std::nullopt;
      }
      case Kind::BinOp: {
        const auto a = of(n->left()), b = of(n->right());
        return a && b ? node_binary(n->op, *a, *b) : std::nullopt;
      }
      case Kind::Subscript: {
        const auto a = of(n->value_node()), b = of(n->slice());
        return a && b ? node_subscript(*a, *b) : std::nullopt;
      }
      default: {
        std::vector<NodeOutcome> items;
        for (const Node* e : n->elts()) {
          auto item = of(e);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        return node_tuple(items);
      }
    }
  }

  // Notes of a display's items, which the display takes over when it folds:
  // the items are where Python's and the node's values part.
  static std::vector<FoldNote> item_notes(const Tree& tree, const Node* n) {
    std::vector<FoldNote> notes;
    if (n->kind != Kind::Tuple && n->kind != Kind::List && n->kind != Kind::Set) return notes;
    for (const Node* e : n->elts())
      if (e->note >= 0) notes.insert(notes.end(), tree.notes[e->note].begin(), tree.notes[e->note].end());
    return notes;
  }

  void folded(Node* n, std::optional<NodeOutcome> outcome, std::vector<FoldNote> notes) {
    if (outcome && notes.empty())
      if (auto text = folding_difference(n->value.get(), *outcome)) notes.push_back({n->lineno, std::move(*text)});
    if (!notes.empty()) {
      n->note = static_cast<int>(tree_.notes.size());
      tree_.notes.push_back(std::move(notes));
    }
    if (outcome) outcomes_.emplace(n, std::move(*outcome));
  }

  const Tree& tree() const { return tree_; }

 private:
  // A constant as the node has it: computed by the node's rules when it was
  // folded, else as the image holds it.
  std::optional<NodeOutcome> of(const Node* c) {
    if (auto it = outcomes_.find(c); it != outcomes_.end()) return it->second;
    return node_form(c->value.get());
  }

  Tree& tree_;
  std::unordered_map<const Node*, NodeOutcome> outcomes_;
};

// A list or set display iterated over or searched becomes a tuple or a
// frozenset; the node's rules are not checked for it, but its items' are.
void fold_iter(Node* n, NodeCheck& check) {
  if (n->kind != Kind::List && n->kind != Kind::Set) return;
  std::vector<FoldNote> notes = NodeCheck::item_notes(check.tree(), n);
  PyObject* t = const_tuple(n->elts());
  if (t && n->kind == Kind::Set) {
    PyObject* f = PyFrozenSet_New(t);
    Py_DECREF(t);
    t = f;
  }
  make_const(n, t);
  if (is_const(n)) check.folded(n, std::nullopt, std::move(notes));
}

// Folds the children first, then the node itself.
void fold(Node* n, NodeCheck& check) {
  for_each_child(n, [&](Node* c) { fold(c, check); });
  const bool checked = NodeCheck::foldable(n);
  std::optional<NodeOutcome> on_node = checked ? check.on_node(n) : std::nullopt;
  std::vector<FoldNote> notes = checked ? NodeCheck::item_notes(check.tree(), n) : std::vector<FoldNote>{};
  switch (n->kind) {
    case Kind::BinOp: fold_binop(n); break;
    case Kind::UnaryOp: fold_unaryop(n); break;
    case Kind::For: case Kind::Comprehension: fold_iter(n->iter(), check); break;  // not an async for's
    case Kind::Compare:
      if (!n->ops.empty() && (n->ops.back() == In || n->ops.back() == NotIn))
        fold_iter(n->comparators().back(), check);
      break;
    case Kind::Subscript:
      if (n->ctx == Ctx::Load && is_const(n->value_node()) && n->slice()->kind != Kind::Slice &&
          is_const(n->slice()))
        make_const(n, PyObject_GetItem(n->value_node()->value.get(), n->slice()->value.get()));
      break;
    case Kind::Name:
      // __debug__ is a constant of the compiler (no optimization level)
      if (n->ctx == Ctx::Load && n->name() == "__debug__") make_const(n, py::Ref::borrow(Py_True).release());
      break;
    case Kind::Tuple:  // an index holding a slice stays a tuple: slices never fold
      if (n->ctx == Ctx::Load) make_const(n, const_tuple(n->elts()));
      break;
    default: break;
  }
  if (checked && is_const(n)) check.folded(n, std::move(on_node), std::move(notes));
}

}  // namespace

bool is_extended_slice(const Node* index) {
  if (!index || index->kind != Kind::Tuple) return false;
  for (const Node* e : index->elts())
    if (e->kind == Kind::Slice) return true;
  return false;
}

void fold_constants(Tree& tree) {
  NodeCheck check(tree);
  fold(tree.module, check);
}

}  // namespace kivo::listing
