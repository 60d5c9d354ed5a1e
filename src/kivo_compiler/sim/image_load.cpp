/*
 * Loads an image for the simulator. The bytes are read from a file or taken as given, decoded by
 * the analyser, and then copied into the `ImageTables` the interpreter runs on. `verify_loaded`
 * runs the instruction verifier over each decoded function, using the image's constant and global
 * table sizes.
 */
#include "kivo_compiler/sim/image_load.hpp"

#include "kivo_compiler/core/errors.hpp"

namespace kivo::sim {

namespace {

void fill_tables(LoadedImage& l) {
  const analysis::DecodedImage& d = l.decoded;
  ImageTables& t = l.tables;
  t.name = d.name;
  t.image = l.bytes;
  t.d_off = d.d_off;
  t.c_off = d.c_off;
  t.hooks = d.hooks;
  t.constants = d.constants;
  t.names = d.names;
  t.globals = d.globals;
  for (const auto& f : d.functions)
    t.functions.push_back(Function{static_cast<std::uint16_t>(f.address), f.fast_space, f.code(), f.name});
}

}  // namespace

LoadedImage load_image(envelope::Bytes image) {
  LoadedImage l;
  l.bytes = std::move(image);
  l.decoded = analysis::decode_image(l.bytes);
  fill_tables(l);
  return l;
}

LoadedImage load_image(const std::string& path) {
  LoadedImage l;
  l.bytes = analysis::open_image_file(path);
  // Only decoding errors get the path attached here; errors from opening the file pass through as
  // thrown.
  try {
    l.decoded = analysis::decode_image(l.bytes);
  } catch (const KivoscriptException& e) {
    throw KivoscriptException::in_file(e.message(), path);
  }
  fill_tables(l);
  return l;
}

std::vector<isa::Problem> verify_loaded(const LoadedImage& image) {
  std::vector<isa::FunctionCode> functions;
  // The verifier is given the table sizes so that out-of-range constant and global indices are
  // reported.
  for (const auto& f : image.decoded.functions) functions.push_back(isa::FunctionCode::from_image_bytes(f.name, f.bytes));
  return isa::verify_image(functions, isa::TableSizes{image.decoded.constants.size(), image.decoded.globals.size()});
}

}  // namespace kivo::sim
