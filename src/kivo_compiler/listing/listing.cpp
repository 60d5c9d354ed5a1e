#include "kivo_compiler/listing/listing.hpp"

#include "kivo_compiler/core/errors.hpp"

namespace kivo::listing {

void register_source(const std::string&, const std::string&) {}

FunctionListing disassemble(const py::Ref&) {
  throw KivoscriptException("instruction listings are not available yet");
}

std::vector<FunctionListing> listings_of_source(const std::string&, const std::string&) {
  throw KivoscriptException("instruction listings are not available yet");
}

}  // namespace kivo::listing
