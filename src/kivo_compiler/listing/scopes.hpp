// Scopes of names (the symbol table pass): which names are local, global,
// free or cells in every function, lambda, comprehension and class.
#pragma once
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo_compiler/listing/syntax.hpp"

namespace kivo::listing {

enum class Block { Module, Function, Class };
// What kind of code object a scope compiles to.
enum class Unit { Module, Function, Lambda, Comprehension, Class };
enum NameScope { kNoScope = 0, kLocal, kGlobalExplicit, kGlobalImplicit, kFree, kCell };

struct Scope {
  Block block = Block::Module;
  Unit unit = Unit::Module;
  std::string name;  // code object name
  std::string qualname;
  std::string private_name;  // class name used to mangle __names
  Node* node = nullptr;
  Scope* parent = nullptr;
  std::vector<Scope*> children;
  int firstlineno = 0;
  bool generator = false;
  bool needs_class_closure = false;
  bool nested = false;
  bool has_free = false;
  bool child_free = false;
  std::vector<std::string> params;  // parameters in slot order
  std::vector<std::string> symbol_order;
  std::unordered_map<std::string, int> flags;
  std::unordered_map<std::string, int> scopes;
  std::vector<std::string> cellvars, freevars;  // sorted; freevars follow cellvars

  int scope_of(const std::string& name) const {
    auto it = scopes.find(name);
    return it == scopes.end() ? kNoScope : it->second;
  }
};

// All scopes of a module; scope nodes point back at their Scope.
struct ScopeTable {
  std::deque<Scope> scopes;
  Scope* top = nullptr;
};

// Builds the table. Throws KivoscriptException for what 3.7 rejects.
void build_scopes(ScopeTable& table, Node* module);

// The 3.7 name mangling of __private names inside classes.
std::string mangle(const std::string& private_name, const std::string& name);

}  // namespace kivo::listing
