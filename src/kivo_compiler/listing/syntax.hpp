// Our own syntax tree, with the host interpreter's `ast` shape and the line
// numbers the 3.7 parser gave (they differ in a few places).
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_compiler/listing/fold_note.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::listing {

enum class Kind : uint8_t {
  // statements
  Module, FunctionDef, AsyncFunctionDef, ClassDef, Return, Delete, Assign, AugAssign,
  AnnAssign, For, AsyncFor, While, If, With, AsyncWith, Raise, Try, Assert, Import,
  ImportFrom, Global, Nonlocal, ExprStmt, Pass, Break, Continue,
  // expressions
  BoolOp, NamedExpr, BinOp, UnaryOp, Lambda, IfExp, Dict, Set, ListComp, SetComp, DictComp,
  GeneratorExp, Await, Yield, YieldFrom, Compare, Call, FormattedValue, JoinedStr, Constant,
  Attribute, Subscript, Starred, Name, List, Tuple, Slice,
  // helpers
  Arguments, Arg, Keyword, Alias, WithItem, ExceptHandler, Comprehension,
  // anything else the host parser knows and 3.7 cannot compile
  Unsupported,
};

enum class Ctx : uint8_t { Load, Store, Del };

// Operators in the order the compiler maps them to opcodes.
enum BinOperator { Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv };
enum UnaryOperator { Invert, Not, UAdd, USub };
enum BoolOperator { And, Or };
// Comparison operators numbered as COMPARE_OP's argument.
enum CmpOperator { Lt = 0, LtE = 1, Eq = 2, NotEq = 3, Gt = 4, GtE = 5, In = 6, NotIn = 7, Is = 8, IsNot = 9 };

struct Scope;

// One node; which fields are used depends on the kind (see syntax.cpp).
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

  // The fields under the host ast's names. Each name reads the field that
  // syntax.cpp fills for the kinds listed; a name shared by kinds that keep
  // it in different fields picks by kind.
  using List = std::vector<Node*>;
  // Return, ExprStmt, Assign, Keyword, Attribute, Subscript, Starred,
  // FormattedValue, Await, Yield, YieldFrom; AugAssign, DictComp; AnnAssign.
  Node* value_node() const {
    return kind == Kind::AugAssign || kind == Kind::DictComp ? b : kind == Kind::AnnAssign ? c : a;
  }
  Node* target() const { return a; }         // AugAssign, AnnAssign, For, Comprehension
  Node* iter() const { return b; }           // For, Comprehension
  Node* test() const { return a; }           // While, If, IfExp, Assert
  Node* left() const { return a; }           // BinOp, Compare
  Node* right() const { return b; }          // BinOp
  Node* operand() const { return a; }        // UnaryOp
  Node* func() const { return a; }           // Call
  Node* elt() const { return a; }            // ListComp, SetComp, GeneratorExp
  Node* key() const { return a; }            // DictComp
  Node* parameters() const { return a; }     // FunctionDef, Lambda: the Arguments node
  Node* returns() const { return b; }        // FunctionDef
  Node* exc() const { return a; }            // Raise
  Node* cause() const { return b; }          // Raise
  Node* msg() const { return b; }            // Assert
  Node* exc_type() const { return a; }       // ExceptHandler
  Node* context_expr() const { return a; }   // WithItem
  Node* optional_vars() const { return b; }  // WithItem
  Node* annotation() const { return kind == Kind::AnnAssign ? b : a; }  // Arg, AnnAssign
  Node* format_spec() const { return b; }    // FormattedValue
  Node* slice() const { return b; }          // Subscript
  Node* lower() const { return a; }          // Slice
  Node* upper() const { return b; }          // Slice
  Node* step() const { return c; }           // Slice
  Node* vararg() const { return a; }         // Arguments
  Node* kwarg() const { return b; }          // Arguments
  Node* expr_body() const { return b; }      // Lambda, IfExp
  Node* expr_orelse() const { return c; }    // IfExp
  const List& body() const { return l1; }    // Module, definitions, compound statements, handlers
  const List& orelse() const { return l2; }  // For, While, If, Try
  const List& decorators() const { return l2; }  // FunctionDef, ClassDef
  const List& bases() const { return l3; }       // ClassDef
  const List& keywords() const { return l4; }    // ClassDef, Call
  const List& targets() const { return l1; }     // Assign, Delete
  const List& items() const { return l3; }       // With
  const List& handlers() const { return l3; }    // Try
  const List& finalbody() const { return l4; }   // Try
  const List& values() const { return kind == Kind::Dict ? l2 : l1; }  // BoolOp, JoinedStr, Dict
  const List& keys() const { return l1; }        // Dict
  const List& elts() const { return l1; }        // List, Tuple, Set
  const List& generators() const { return l3; }  // comprehensions
  const List& ifs() const { return l1; }         // Comprehension
  const List& comparators() const { return l1; } // Compare
  const List& args() const { return l1; }        // Call, Arguments
  const List& defaults() const { return l3; }    // Arguments
  const List& kwonlyargs() const { return l2; }  // Arguments
  const List& kw_defaults() const { return l4; } // Arguments
  const List& aliases() const { return l1; }     // Import, ImportFrom
  // Name.id, Attribute.attr, the name of a definition, handler, alias,
  // keyword or parameter.
  const std::string& name() const { return s; }
  const std::string& module_name() const { return s; }  // ImportFrom
  const std::string& asname() const { return s2; }  // Alias
};

// Calls f on every child of n in field order, which for expressions is the
// order they are evaluated in, except that a comprehension's element comes
// first and a dict's keys come before its values. A pass that walks some
// kind in another order handles that kind itself. Refused nodes are not
// entered.
template <class F>
void for_each_child(Node* n, F&& f) {
  auto one = [&](Node* c) {
    if (c) f(c);
  };
  auto all = [&](const std::vector<Node*>& list) {
    for (Node* c : list) one(c);
  };
  // Entered from the definition whatever its kind: a refused parameter list
  // keeps its fields, and the lambdas in its defaults are still listed.
  auto parameters = [&](Node* p) {
    if (!p) return;
    all(p->l1);
    one(p->a);
    all(p->l2);
    all(p->l4);
    one(p->b);
    all(p->l3);
  };
  switch (n->kind) {
    case Kind::Module: case Kind::Delete: case Kind::BoolOp: case Kind::Set:
    case Kind::JoinedStr: case Kind::List: case Kind::Tuple:
      all(n->l1);
      break;
    case Kind::FunctionDef: case Kind::AsyncFunctionDef:
      parameters(n->a);
      all(n->l1);
      all(n->l2);
      one(n->b);
      break;
    case Kind::ClassDef:
      all(n->l3);
      all(n->l4);
      all(n->l1);
      all(n->l2);
      break;
    case Kind::Return: case Kind::ExprStmt: case Kind::UnaryOp: case Kind::Await:
    case Kind::Yield: case Kind::YieldFrom: case Kind::Attribute: case Kind::Starred:
    case Kind::Arg: case Kind::Keyword:
      one(n->a);
      break;
    case Kind::Assign:
      all(n->l1);
      one(n->a);
      break;
    case Kind::AugAssign: case Kind::Raise: case Kind::Assert: case Kind::BinOp:
    case Kind::FormattedValue: case Kind::Subscript: case Kind::WithItem:
      one(n->a);
      one(n->b);
      break;
    case Kind::AnnAssign: case Kind::IfExp: case Kind::Slice:
      one(n->a);
      one(n->b);
      one(n->c);
      break;
    case Kind::For: case Kind::AsyncFor:
      one(n->a);
      one(n->b);
      all(n->l1);
      all(n->l2);
      break;
    case Kind::While: case Kind::If:
      one(n->a);
      all(n->l1);
      all(n->l2);
      break;
    case Kind::With: case Kind::AsyncWith:
      all(n->l3);
      all(n->l1);
      break;
    case Kind::Try:
      all(n->l1);
      all(n->l3);
      all(n->l2);
      all(n->l4);
      break;
    case Kind::ExceptHandler:
      one(n->a);
      all(n->l1);
      break;
    case Kind::Lambda:
      parameters(n->a);
      one(n->b);
      break;
    case Kind::Arguments: parameters(n); break;
    case Kind::Dict:
      all(n->l1);
      all(n->l2);
      break;
    case Kind::ListComp: case Kind::SetComp: case Kind::GeneratorExp:
      one(n->a);
      all(n->l3);
      break;
    case Kind::DictComp:
      one(n->a);
      one(n->b);
      all(n->l3);
      break;
    case Kind::Comprehension:
      one(n->a);
      one(n->b);
      all(n->l1);
      break;
    case Kind::Compare:
      one(n->a);
      all(n->l1);
      break;
    case Kind::Call:
      one(n->a);
      all(n->l1);
      all(n->l4);
      break;
    default: break;  // leaves, imports and declarations, refused nodes
  }
}

// A parsed source file. Nodes live as long as the tree.
struct Tree {
  std::string filename;
  std::string text;
  std::vector<size_t> line_starts;  // offset in text of each line (1-based line n at [n-1])
  Node* module = nullptr;
  std::vector<std::vector<FoldNote>> notes;  // by Node::note
  // Nodes are allocated in large chunks: a script has hundreds of thousands.
  std::vector<std::unique_ptr<Node[]>> chunks;
  size_t used = 0;
  size_t chunk_size = 0;
  Node* make(Kind k) {
    // Small scripts touch little memory; large ones get large chunks.
    constexpr size_t kFirstChunk = 128, kLargestChunk = 4096;
    if (chunks.empty() || used == chunk_size) {
      chunk_size = chunks.empty() ? kFirstChunk : std::min(chunk_size * 2, kLargestChunk);
      chunks.push_back(std::make_unique<Node[]>(chunk_size));
      used = 0;
    }
    Node* n = &chunks.back()[used++];
    n->kind = k;
    return n;
  }
};

// Parses the text into a tree. Common text is read by our own parser; text
// it does not take (rare constructs, anything invalid) goes to the host
// interpreter, whose tree is imported, so both give the same tree and the
// host's errors stand. Throws py::PythonError when the host rejects the
// text, KivoscriptException when it nests deeper than the passes allow.
std::unique_ptr<Tree> parse_tree(const std::string& text, const std::string& filename);
// The same, always through the host interpreter.
std::unique_ptr<Tree> parse_tree_on_host(const std::string& text, const std::string& filename);
// A tree of at least the first statement (all of them when the host parses
// the text), for a look at the module docstring.
std::unique_ptr<Tree> parse_first_statement(const std::string& text, const std::string& filename);

// Human-readable name of a node kind, for errors.
const char* kind_name(Kind k);

}  // namespace kivo::listing
