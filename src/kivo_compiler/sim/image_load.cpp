#include "kivo_compiler/sim/image_load.hpp"

#include <fstream>
#include <iterator>

#include "kivo_compiler/analysis/image_reader.hpp"
#include "kivo_compiler/analysis/kvi_to_dict.hpp"
#include "kivo_compiler/envelope/envelope.hpp"

namespace kivo::sim {

namespace {

constexpr std::size_t TRAILER_LEN = 6;

Triple triple_at(const analysis::ImageReader& r, std::size_t at, const char* what) {
  const auto b = r.bytes(at, 3, what);
  return {b[0], b[1], b[2]};
}

}  // namespace

ImageTables image_tables(std::span<const std::uint8_t> image) {
  const analysis::ImageReader r(image);
  ImageTables t;
  t.image = image;
  std::size_t pos = 2;
  const std::uint8_t name_len = r.u8(pos, "image name");
  const auto name = r.bytes(pos + 1, name_len, "image name");
  t.name.assign(name.begin(), name.end());
  pos += 1 + name_len;
  const std::uint8_t hook_count = r.u8(pos, "hook count");
  const auto hooks = r.bytes(pos + 1, hook_count, "hooks table");
  t.hooks.assign(hooks.begin(), hooks.end());
  pos += 1 + hook_count;
  t.c_off = r.u16(pos, "constants table offset");
  const std::size_t n_off = r.u16(pos + 2, "names table offset");
  const std::size_t g_off = r.u16(pos + 4, "globals table offset");
  t.d_off = pos + 6;

  const std::size_t count = r.u16(t.c_off, "constants count");
  for (std::size_t k = 0; k < count; ++k) t.constants.push_back(triple_at(r, t.c_off + 2 + 3 * k, "constants table"));

  std::size_t names = r.u8(n_off, "names count");
  std::size_t list = n_off + 1;
  if (names == 2) {
    names = r.u16(list, "names count");
    list += 2;
  }
  for (std::size_t i = 0; i < names; ++i) {
    const std::size_t at = list + r.u16(list + 2 * i, "names offset list");
    const auto n = r.bytes(at + 1, r.u8(at, "exported name"), "exported name");
    t.names.emplace_back(n.begin(), n.end());
  }

  const std::size_t globals = r.u8(g_off, "globals count");
  for (std::size_t k = 0; k < globals; ++k) t.globals.push_back(triple_at(r, g_off + 1 + 3 * k, "globals table"));
  t.code_start = g_off + 1 + 3 * globals;
  t.code_end = image.size() >= TRAILER_LEN ? image.size() - TRAILER_LEN : 0;
  return t;
}

LoadedImage load_image(const std::string& path) {
  // The analyser's decoder, with every check and message it has.
  (void)analysis::kvi_to_dict(path);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadedImage loaded;
  loaded.bytes = envelope::open_image(sealed);
  loaded.tables = image_tables(loaded.bytes);
  return loaded;
}

}  // namespace kivo::sim
