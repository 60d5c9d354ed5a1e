// Compiling small scripts through the real loader and image builder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kivo_compiler/envelope/crc.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "support/guards.hpp"
#include "support/support.hpp"

namespace kivo::test {


// Owns a whole build. gen is made from *comp, and comp is declared first, so gen is destroyed
// before comp. The accessors below read gen->image, and .at throws std::out_of_range for any
// offset past its end.
struct Built {
  std::unique_ptr<KivoCompiler> comp;
  std::unique_ptr<KviGenerator> gen;
  envelope::Bytes sealed;

  const envelope::Bytes& image() const { return gen->image; }
  // Little-endian: the byte at at is the low half, so the bytes 0x1F, 0x00 read as 31.
  long u16(long at) const { return image().at(at) | (image().at(at + 1) << 8); }
  long name_len() const { return image().at(isa::format::NAME_AT); }
  long hooks_at() const { return static_cast<long>(isa::format::hooks_at(name_len())); }  // the count byte
  // Finds the three 16-bit section offsets. Their position moves with the name length and with the
  // hook count read from the image.
  long offsets_at() const {
    return static_cast<long>(isa::format::table_offsets_at(name_len(), image().at(hooks_at())));
  }
  // The data blob starts right after the offsets. c_off, n_off and g_off each end the section
  // before them, so blob() runs from d_off to c_off and names_table() from n_off to g_off.
  long d_off() const { return offsets_at() + static_cast<long>(isa::format::TABLE_OFFSETS_LEN); }
  long c_off() const { return u16(offsets_at()); }
  long n_off() const { return u16(offsets_at() + 2); }
  long g_off() const { return u16(offsets_at() + 4); }
  envelope::Bytes slice(long from, long to) const {
    return envelope::Bytes(image().begin() + from, image().begin() + to);
  }
  envelope::Bytes blob() const { return slice(d_off(), c_off()); }
  envelope::Bytes names_table() const { return slice(n_off(), g_off()); }
  // The constants table's triple of a key.
  envelope::Bytes constant_triple(const std::string& key) const {
    const auto& v = gen->constants.at(key);
    // Skips the table's 2-byte head, and each entry is 3 bytes, so index 1 with c_off 31 covers
    // bytes 34 to 36. The key must be a constant, or at throws, and it must have an index
    // assigned.
    const long at = c_off() + 2 + 3 * *v->index;
    return slice(at, at + 3);
  }
};

// Writes the files (name, text) into dir, loads the first and builds it.
inline Built build_files(const std::filesystem::path& dir,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         bool debug = false, const std::vector<std::string>& replace = {}) {
  for (const auto& [name, text] : files) write_file(dir / name, text);
  // The loader resolves names against the working directory, and the guard restores that directory
  // when the function returns. files must not be empty, since only front() is loaded.
  CurrentDirectory in(dir);
  Built b;
  b.comp = std::make_unique<KivoCompiler>(files.front().first);
  b.gen = std::make_unique<KviGenerator>(*b.comp, debug);
  b.sealed = b.gen->compute_kvi(replace);
  return b;
}

inline Built build_script(const std::filesystem::path& dir, const std::string& text,
                          bool debug = false, const std::vector<std::string>& replace = {}) {
  return build_files(dir, {{"t.py", text}}, debug, replace);
}

// The message of the failure that building the script ends with.
template <class Error = std::exception>
std::string build_error(const std::filesystem::path& dir, const std::string& text,
                        bool debug = false, const std::vector<std::string>& replace = {}) {
  // Only exceptions of type Error are caught; anything else propagates. A build that succeeds
  // returns the fixed text below, so the caller's comparison with the expected message fails.
  try {
    build_script(dir, text, debug, replace);
  } catch (const Error& e) {
    return e.what();
  }
  return "(built without error)";
}

// The analyser reads the image back, CRC included.
inline void expect_analysable(const envelope::Bytes& sealed, const std::filesystem::path& dir) {
  const auto path = dir / "readback.kvi";
  // Each call overwrites readback.kvi, so one directory can serve several calls.
  write_file(path, std::string(sealed.begin(), sealed.end()));
  const RunResult r = run({program("kvi_analysis").string(), path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The analyser must exit with status 0 and name a 'crc' entry in what it prints.
  EXPECT_NE(r.out.find("'crc'"), std::string::npos) << r.out;
}

}  // namespace kivo::test
