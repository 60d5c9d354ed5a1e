// The host tree import: the host interpreter's parser reads the text and its
// `ast` tree is copied into ours, field by field as syntax.def lists them.
#pragma once
#include <memory>
#include <string>

#include "kivo_compiler/listing/syntax.hpp"

namespace kivo::listing {

// Throws py::PythonError when the host rejects the text,
// KivoscriptException when it nests deeper than the passes allow.
std::unique_ptr<Tree> import_host_tree(const std::string& text, const std::string& filename);

}  // namespace kivo::listing
