// Our own syntax tree, with the host interpreter's `ast` shape and the line
// numbers the 3.7 parser gave (they differ in a few places).
#pragma once
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo_compiler/listing/fold_note.hpp"
#include "kivo_compiler/listing/schema.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::listing {

enum class Ctx : uint8_t { Load, Store, Del };

// Operators in the order the compiler maps them to opcodes.
enum BinOperator { Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv };
enum UnaryOperator { Invert, Not, UAdd, USub };
enum BoolOperator { And, Or };
// Comparison operators numbered as COMPARE_OP's argument.
enum CmpOperator { Lt = 0, LtE = 1, Eq = 2, NotEq = 3, Gt = 4, GtE = 5, In = 6, NotIn = 7, Is = 8, IsNot = 9 };

struct Scope;

// One node; which fields are used depends on the kind (see syntax.def).
struct Node {
  Kind kind = Kind::Unsupported;
  Ctx ctx = Ctx::Load;
  bool flag = false;  // AnnAssign.simple, Keyword has a name, "string folded from a non-docstring"
  int op = 0;
  int lineno = 0;  // the line the 3.7 parser gives the node
  int host_line = 0, col = 0, end_lineno = 0, end_col = 0;  // host positions (UTF-8 columns)
  int conversion = -1, level = 0;
  int note = -1;  // a Constant folded from an expression: its notes in Tree::notes, if any
  Node *a = nullptr, *b = nullptr, *c = nullptr;
  std::vector<Node*> l1, l2, l3, l4;
  std::vector<int> ops;
  std::string s, s2;
  std::vector<std::string> names;
  py::Ref value;           // Constant
  std::string what;        // Unsupported: the construct's name
  Scope* scope = nullptr;  // function, lambda, class and comprehension nodes

  using List = std::vector<Node*>;

  // A slot by its table name, for code that walks the table. A slot of
  // another class reads as empty.
  Node* const& node_at(schema::Slot slot) const;
  const List& list_at(schema::Slot slot) const;
  const std::string& text_at(schema::Slot slot) const;
  Node*& node_at(schema::Slot slot);
  List& list_at(schema::Slot slot);
  std::string& text_at(schema::Slot slot);

 private:
  template <schema::AccessorSlots T, class Self>
  static decltype(auto) field(Self& self) {
    constexpr schema::Slot any = [] {
      for (schema::Slot s : T.by_kind)
        if (s != schema::Slot::none) return s;
      return schema::Slot::none;
    }();
    const schema::Slot slot = T.mixed ? T.by_kind[static_cast<size_t>(self.kind)] : T.uniform;
    if constexpr (schema::is_node_slot(any)) return self.node_at(slot);
    else if constexpr (schema::is_list_slot(any)) return self.list_at(slot);
    else return self.text_at(slot);
  }
 public:
  // The fields under our names (syntax.def): each reads, for the node's
  // kind, the slot the table gives; a kind without the field reads nothing.
#define ACCESSOR(name) \
  decltype(auto) name() const { return field<schema::accessor_slots(#name)>(*this); } \
  decltype(auto) name() { return field<schema::accessor_slots(#name)>(*this); }
#include "kivo_compiler/listing/syntax.def"
};

namespace detail {
// What a field a kind lacks reads as; written through, it is dropped.
template <class T>
T& no_field() {
  static thread_local T none;
  none = T{};
  return none;
}
}  // namespace detail

inline Node* const& Node::node_at(schema::Slot slot) const {
  using schema::Slot;
  return slot == Slot::a ? a : slot == Slot::b ? b : slot == Slot::c ? c : detail::no_field<Node*>();
}
inline const Node::List& Node::list_at(schema::Slot slot) const {
  using schema::Slot;
  return slot == Slot::l1   ? l1
         : slot == Slot::l2 ? l2
         : slot == Slot::l3 ? l3
         : slot == Slot::l4 ? l4
                            : detail::no_field<List>();
}
inline const std::string& Node::text_at(schema::Slot slot) const {
  using schema::Slot;
  return slot == Slot::s ? s : slot == Slot::s2 ? s2 : detail::no_field<std::string>();
}
inline Node*& Node::node_at(schema::Slot slot) {
  return const_cast<Node*&>(std::as_const(*this).node_at(slot));
}
inline Node::List& Node::list_at(schema::Slot slot) {
  return const_cast<List&>(std::as_const(*this).list_at(slot));
}
inline std::string& Node::text_at(schema::Slot slot) {
  return const_cast<std::string&>(std::as_const(*this).text_at(slot));
}

namespace detail {

template <class F>
void walk_fields(Node* n, Kind as, F& f);

template <schema::Shape S, class T, class F>
void walk_field(T& slot, F& f) {
  using schema::Shape;
  if constexpr (S == Shape::node || S == Shape::opt) {
    if (slot) f(slot);
  } else if constexpr (S == Shape::nodes) {
    for (Node* c : slot)
      if (c) f(c);
  } else if constexpr (S == Shape::params) {
    // Entered whatever its kind: a refused parameter list keeps its fields,
    // and the lambdas in its defaults are still listed.
    if (slot) walk_fields(slot, Kind::Arguments, f);
  }
}

// The children of n as a node of kind `as`, from syntax.def.
template <class F>
void walk_fields(Node* n, Kind as, F& f) {
  switch (as) {
#define KIND(kind, host, positions) case Kind::kind: {
#define FIELD(kind, host, accessor, slot, shape) walk_field<schema::Shape::shape>(n->slot, f);
#define END_KIND } break;
#include "kivo_compiler/listing/syntax.def"
    default: break;  // refused nodes
  }
}

}  // namespace detail

// Calls f on every child of n in field order, which for expressions is the
// order they are evaluated in, except that a comprehension's element comes
// first and a dict's keys come before its values. A pass that walks some
// kind in another order handles that kind itself. Refused nodes are not
// entered, nor the aliases of an import (they hold only names).
template <class F>
void for_each_child(Node* n, F&& f) {
  detail::walk_fields(n, n->kind, f);
}

// A parsed source file. Nodes live as long as the tree.
struct Tree {
  std::string filename;
  std::string text;
  std::vector<size_t> line_starts;  // offset in text of each line (1-based line n at [n-1])
  Node* module = nullptr;
  std::vector<std::vector<FoldNote>> notes;  // by Node::note

  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    for (const Chunk& c : chunks_) {
      std::destroy_n(c.nodes, c.used);
      std::allocator<Node>().deallocate(c.nodes, c.size);
    }
  }

  Node* make(Kind k) {
    // Small scripts touch little memory; large ones get large chunks.
    constexpr size_t kFirstChunk = 128, kLargestChunk = 4096;
    if (chunks_.empty() || chunks_.back().used == chunks_.back().size) {
      const size_t size = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().size * 2, kLargestChunk);
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back({std::allocator<Node>().allocate(size), size, 0});
    }
    Chunk& c = chunks_.back();
    Node* n = new (c.nodes + c.used) Node();
    ++c.used;
    n->kind = k;
    return n;
  }

 private:
  // Nodes are allocated in large chunks (a script has hundreds of
  // thousands), each node made when it is needed: a node is large, and
  // memory never written costs nothing.
  struct Chunk {
    Node* nodes;
    size_t size, used;
  };
  std::vector<Chunk> chunks_;
};

// An empty tree of the text.
std::unique_ptr<Tree> new_tree(const std::string& text, const std::string& filename);

// Parses the text into a tree. Common text is read by our own parser
// (own_parser.hpp); text it declines (rare constructs, anything invalid)
// goes to the host interpreter, whose tree is imported (host_tree.hpp), so
// both give the same tree and the host's errors stand. Throws
// py::PythonError when the host rejects the text, KivoscriptException when
// it nests deeper than the passes allow.
std::unique_ptr<Tree> parse_tree(const std::string& text, const std::string& filename);
// A tree of at least the first statement (all of them when the host parses
// the text), for a look at the module docstring.
std::unique_ptr<Tree> parse_first_statement(const std::string& text, const std::string& filename);

// Human-readable name of a node kind, for errors.
const char* kind_name(Kind k);

}  // namespace kivo::listing
