/*
 * Decides whether the built-in parser takes a text, producing a full tree or a reason to leave it
 * to the host. The interpreter is started first because the UTF-8 check decodes through it.
 * Tokenizing comes next, then parsing, and the finished tree's depth is checked last. Every
 * refusal, whether from a Decline or a failed step, clears tree.module.
 */
#include "kivo_compiler/listing/own_parser.hpp"

#include <algorithm>

#include "kivo_compiler/listing/own_parser_impl.hpp"

namespace kivo::listing {

namespace {

// Depth of the deepest node, counted as the host import counts it.
int tree_depth(Node* root) {
  // Walks depth-first with an explicit stack instead of recursion. The root is depth 1, and each
  // child through a, b, c or any of the four lists is one deeper.
  std::vector<std::pair<Node*, int>> work{{root, 1}};
  int deepest = 0;
  while (!work.empty()) {
    auto [n, d] = work.back();
    work.pop_back();
    deepest = std::max(deepest, d);
    for (Node* c : {n->a, n->b, n->c})
      if (c) work.push_back({c, d + 1});
    for (const auto* list : {&n->l1, &n->l2, &n->l3, &n->l4})
      for (Node* c : *list)
        if (c) work.push_back({c, d + 1});
  }
  return deepest;
}

bool valid_utf8(const std::string& text) {
  // Pure ASCII needs no decoding. At the first byte ≥ 0x80 the whole text is decoded once, and
  // that result alone decides.
  for (unsigned char c : text)
    if (c >= 0x80) {
      PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
      if (!s) {
        PyErr_Clear();
        return false;
      }
      Py_DECREF(s);
      return true;
    }
  return true;
}

// Well under the host import's limit (host_tree.cpp).
constexpr int kMaxTreeDepth = 500;

}  // namespace

bool parse_with_own_parser(Tree& tree, bool first_statement_only, std::string* reason) {
  // Every false return goes through here, so tree.module is null whenever parsing fails.
  auto decline = [&](const char* why) {
    tree.module = nullptr;
    if (reason) *reason = why;
    return false;
  };
  py::ensure_started();
  if (!valid_utf8(tree.text)) return decline("text that is not UTF-8");
  std::vector<tokens::Token> toks;
  const char* why = nullptr;
  if (!tokens::tokenize(tree.text, toks, &why)) return decline(why);
  try {
    tree.module = own::Parser(tree, toks).module(first_statement_only);
    // Deep trees go the host's way, which refuses the deepest.
    if (tree_depth(tree.module) > kMaxTreeDepth) throw own::Decline{"a tree deeper than the passes take"};
    return true;
  } catch (const own::Decline& d) {
    return decline(d.reason);
  }
}

}  // namespace kivo::listing
