// The kinds and fields of syntax.def against the host's `ast` classes: a
// misspelt field would import as missing, and one out of order would be
// walked out of evaluation order, without any other test noticing at once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kivo_compiler/listing/syntax.hpp"
#include "kivo_compiler/py/python.hpp"

using namespace kivo;
namespace schema = listing::schema;

namespace {

// Host fields the tree does not keep: comments on types, a string's u
// prefix, and the ones whose use makes the node Unsupported on import.
const std::set<std::string> kLeftOut = {"type_comment", "type_ignores", "kind", "type_params",
                                        "posonlyargs"};

TEST(SyntaxSchema, NamesTheHostFieldsInTheHostOrder) {
  py::ensure_started();
  py::Ref ast = py::import("ast");
  for (size_t k = 0; k < schema::kKindCount; ++k) {
    const auto kind = static_cast<listing::Kind>(k);
    const std::string cls(schema::host_name(kind));
    py::Ref fields = py::attr(py::attr(ast, cls.c_str()), "_fields");
    std::vector<std::string> host;
    for (Py_ssize_t i = 0; i < PyTuple_Size(fields.get()); ++i)
      host.push_back(py::utf8(py::Ref::borrow(PyTuple_GetItem(fields.get(), i))));
    std::vector<std::string> kept;
    for (const std::string& f : host)
      if (!kLeftOut.count(f)) kept.push_back(f);
    if (kind == listing::Kind::NamedExpr) kept.clear();  // refused whole
    std::vector<std::string> ours;
    for (const schema::Field& f : schema::fields_of(kind)) ours.emplace_back(f.host);
    EXPECT_EQ(ours, kept) << cls;
  }
}

// Accessors shared by kinds that keep the field in different slots read the
// right one per kind, and a kind without the field reads nothing.
TEST(SyntaxSchema, AccessorsReadTheSlotOfTheNodesKind) {
  listing::Node assign, aug, ann, name;
  assign.kind = listing::Kind::Assign;
  aug.kind = listing::Kind::AugAssign;
  ann.kind = listing::Kind::AnnAssign;
  name.kind = listing::Kind::Name;
  for (listing::Node* n : {&assign, &aug, &ann, &name}) {
    n->a = &name;
    n->b = &assign;
    n->c = &aug;
  }
  EXPECT_EQ(assign.value_node(), &name);
  EXPECT_EQ(aug.value_node(), &assign);
  EXPECT_EQ(ann.value_node(), &aug);
  EXPECT_EQ(ann.annotation(), &assign);
  EXPECT_EQ(std::as_const(name).value_node(), nullptr);
}

}  // namespace
