/*
 * Builds syntax trees from source text. new_tree records where each line starts, and parse tries
 * the own parser first; if that parser declines, the reason is logged at debug level and the host
 * interpreter's tree is imported in its place. kind_name gives the wording used in errors about
 * node kinds.
 */
#include "kivo_compiler/listing/syntax.hpp"

#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/listing/host_tree.hpp"
#include "kivo_compiler/listing/own_parser.hpp"

namespace kivo::listing {

namespace {

const log::Logger& logger() {
  static const log::Logger l("kivo_compiler.listing");
  return l;
}

}  // namespace

std::unique_ptr<Tree> new_tree(const std::string& text, const std::string& filename) {
  auto tree = std::make_unique<Tree>();
  tree->filename = filename;
  tree->text = text;
  tree->line_starts.push_back(0);
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    tree->line_starts.push_back(i + 1);
  return tree;
}

namespace {

// Our parser's tree, or when it declines the host's (the nodes it made go
// with its tree).
std::unique_ptr<Tree> parse(const std::string& text, const std::string& filename,
                            bool first_statement_only) {
  auto tree = new_tree(text, filename);
  std::string reason;
  if (parse_with_own_parser(*tree, first_statement_only, &reason)) return tree;
  if (log::enabled(log::Level::DEBUG))
    logger().debug(filename + ": left to the host parser: " + reason);
  // The nodes the own parser made belong to this tree, so it is released before the host tree is
  // imported rather than held alongside it.
  tree.reset();
  return import_host_tree(text, filename);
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
    // Kinds not listed here read as the generic "construct".
    default: return "construct";
  }
}

}  // namespace kivo::listing
