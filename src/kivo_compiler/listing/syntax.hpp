// Our own syntax tree, imported from the embedded interpreter's `ast` module
// with the line numbers the 3.7 parser gave (they differ in a few places).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  Node *a = nullptr, *b = nullptr, *c = nullptr;
  std::vector<Node*> l1, l2, l3, l4;
  std::vector<int> ops;
  std::string s, s2;
  std::vector<std::string> names;
  py::Ref value;           // Constant
  std::string what;        // Unsupported: the construct's name
  Scope* scope = nullptr;  // function, lambda, class and comprehension nodes
};

// A parsed source file. Nodes live as long as the tree.
struct Tree {
  std::string filename;
  std::string text;
  std::vector<size_t> line_starts;  // offset in text of each line (1-based line n at [n-1])
  Node* module = nullptr;
  // Nodes are allocated in large chunks: a script has hundreds of thousands.
  std::vector<std::unique_ptr<Node[]>> chunks;
  size_t used = 0;
  Node* make(Kind k) {
    constexpr size_t kChunk = 4096;
    if (chunks.empty() || used == kChunk) {
      chunks.push_back(std::make_unique<Node[]>(kChunk));
      used = 0;
    }
    Node* n = &chunks.back()[used++];
    n->kind = k;
    return n;
  }
};

// Parses the text with the host interpreter and imports the tree. Throws
// py::PythonError when the host rejects the text, KivoscriptException when
// it nests deeper than the passes allow.
std::unique_ptr<Tree> parse_tree(const std::string& text, const std::string& filename);

// Human-readable name of a node kind, for errors.
const char* kind_name(Kind k);

}  // namespace kivo::listing
