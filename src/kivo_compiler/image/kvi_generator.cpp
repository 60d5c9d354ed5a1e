/*
 * Drives the whole image build. The constructor takes the image name from the script file and
 * copies the loader's globals. compute_kvi then runs the collection, folding, checking and
 * numbering steps in a fixed order before laying out the blob, constants, names, globals and
 * function segment. Header, hooks table, offsets and body chunks go into a CRC helper, which gets
 * a length field in front and is then completed into the sealed image. verify_functions reruns the
 * instruction verifier over the laid-out code before sealing, and the destructor clears values
 * that scanning bound into function records.
 */
#include "kivo_compiler/image/kvi_generator.hpp"

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/envelope/crc_cheat.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/isa/verifier.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"

namespace kivo {
namespace {

const log::Logger& logger() {
  static const log::Logger l("kivo_compiler.kvi_generator");
  return l;
}

// Writes v as two little-endian bytes and drops anything above bit 15: 0x1234 gives 34 12.
void put16(Bytes& out, long v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// The base name of the script without its extension ("t.py" gives t, a
// name without a dot is kept whole).
std::string image_name_of(const std::string& script) {
  const auto slash = script.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? script : script.substr(slash + 1);
  // rfind gives npos when there is no dot, and substr(0, npos) keeps the whole base; ".rc" gives
  // an empty name.
  return base.substr(0, base.rfind('.'));
}

}  // namespace

KviGenerator::KviGenerator(KivoCompiler& comp, bool debug, std::optional<CParameters> c_params)
    : comp(comp), debug_(debug), c_params_(std::move(c_params)) {
  // A missing base file name gives an empty image name, which still passes the ASCII and length
  // checks in compute_kvi.
  image_name = image_name_of(FunctionManager::base_filename().value_or(""));
  for (const auto& [name, value] : comp.global_variables) globals.set(name, value);
}

KviGenerator::~KviGenerator() {
  // A recursive function's record binds the function itself: the cycle
  // would keep both alive for good.
  for (const auto& weak : scanned_)
    if (auto f = weak.lock())
      for (auto& [offset, ins] : f->instructions)
        if (std::holds_alternative<ValuePtr>(ins->argument)) ins->argument = {};
}

Bytes KviGenerator::compute_kvi(const std::vector<std::string>& replace) {
  // The result members and the records bound during scanning belong to one build, so a second call
  // is refused.
  if (computed_) throw InternalError("an image builder computes one image");
  computed_ = true;
  std::vector<ReplacePair> pairs = image::build_replace_list(replace);

  // Order matters: native stubs join the function map only after "all"
  // has been expanded, so "all" never covers them.
  for (const auto& set : {_collect_script_api(), _collect_c_api(), _collect_hooks()})
    api.insert(set.begin(), set.end());
  {
    log::StepTimer timer(logger(), "Folding globals into constants");
    _convert_globals_to_constants(api);
  }
  // These checks run before numbering and layout, so a refused value stops the build before any
  // image bytes exist.
  _check_values();
  _check_list_displays();
  _warn_about_hazards();
  {
    log::StepTimer timer(logger(), "Numbering constants and globals");
    _add_initial_values();
    _number_constants_and_globals();
    hooks_table = _calc_hooks();
  }

  // The test is byte by byte, so a UTF-8 name fails on its first multibyte sequence.
  for (unsigned char c : image_name)
    if (c > 127) throw KivoscriptException("image name " + image_name + " is not ASCII");
  if (image_name.size() > isa::format::MAX_NAME_LEN)
    throw KivoscriptException("image name " + image_name + " is longer than 255 characters");

  // The hooks table holds its count byte.
  blob_addr = static_cast<long>(isa::format::blob_at(image_name.size(), hooks_table.size() - 1));
  // One optional timer is re-emplaced per phase: each emplace ends the previous step's timing and
  // starts the next, and reset() at the end closes the last one.
  std::optional<log::StepTimer> timer;
  timer.emplace(logger(), "Laying out the function segment");
  function_segment = _create_function_segment();
  timer.emplace(logger(), "Laying out the data blob and the tables");
  auto [blob_length, blob_chunks] = _calc_data_blob(pairs);
  auto [constants_length, constant_chunks] = _create_constants(pairs);
  const Bytes names_table = _calc_names_table();
  const Bytes globals_table = _create_globals();
  timer.emplace(logger(), "Sealing the image");

  // Sections follow one another: data blob, constants, names, globals, then functions. For
  // example, blob_addr 40 with a 100-byte blob gives c_off 140.
  const long c_off = blob_addr + blob_length;
  const long m_off = c_off + constants_length;
  const long g_off = m_off + static_cast<long>(names_table.size());
  func_addr = g_off + static_cast<long>(globals_table.size());
  // Only the three offsets written into the header must fit 16 bits; func_addr is not stored
  // there.
  if (c_off > 0xFFFF || m_off > 0xFFFF || g_off > 0xFFFF)
    throw KivoscriptException("image too large to fit in kvi file");
  // _create_constants returns 2 count bytes plus 3 per constant, so (length - 2) / 3 recovers the
  // count: 14 bytes give 4.
  verify_functions(static_cast<std::size_t>((constants_length - 2) / 3));

  envelope::CrcCheat cheat;
  Bytes head{static_cast<std::uint8_t>(image_name.size())};
  head.insert(head.end(), image_name.begin(), image_name.end());
  cheat.append_chunk(head);
  cheat.append_chunk(hooks_table);
  Bytes offsets;
  put16(offsets, c_off);
  put16(offsets, m_off);
  put16(offsets, g_off);
  cheat.append_chunk(offsets);

  sizes = MapSizes{};
  // Counts only what has been appended so far, which is the name, hooks table and offsets, without
  // the length field inserted later.
  sizes.header = static_cast<long>(cheat.all_content().size());
  sizes.data_blob = blob_length;
  sizes.constants = constants_length;
  sizes.names = static_cast<long>(names_table.size());
  sizes.globals = static_cast<long>(globals_table.size());
  sizes.functions = static_cast<long>(function_segment.size());

  // Each chunk carries its CRC-inclusion flag; replaced values arrive flagged as excluded.
  for (const auto& [chunk, included] : blob_chunks) cheat.append_chunk(chunk, included);
  for (const auto& [chunk, included] : constant_chunks) cheat.append_chunk(chunk, included);
  cheat.append_chunk(names_table);
  cheat.append_chunk(globals_table);
  cheat.append_chunk(function_segment);
  // Padding comes before the length is taken, so the stored length covers it.
  cheat.pad_to(MIN_SCRIPT_SIZE);
  // The 2 covers the length field itself, which is inserted at the front afterwards.
  const long length = static_cast<long>(cheat.length()) + 2;
  if (length > 0xFFFF) throw KivoscriptException("image too large to fit in kvi file");
  Bytes length_field;
  put16(length_field, length);
  cheat.insert_chunk(length_field);

  envelope::CompletedImage done = envelope::complete_build(cheat, logger());
  image = done.image;
  crc = done.crc;
  sizes.total_size = static_cast<long>(image.size());
  timer.reset();
  return done.sealed;
}

void KviGenerator::verify_functions(std::size_t constant_count) const {
  std::vector<isa::FunctionCode> functions;
  // Each function's bytes are cut from the segment with the offsets and sizes that
  // _create_function_segment recorded, so this must run after it.
  for (const auto& name : function_names) {
    const long start = function_offsets.at(name);
    const std::vector<std::uint8_t> bytes(function_segment.begin() + start,
                                          function_segment.begin() + start + function_sizes.at(name));
    auto f = isa::FunctionCode::from_image_bytes(name, bytes);
    // A name with no script function keeps the argument count that from_image_bytes decoded.
    if (auto func = script_function(name)) f.arguments = static_cast<unsigned>(func->num_arguments);
    functions.push_back(std::move(f));
  }
  // The constant and global counts are passed as the table sizes the code is verified against.
  const auto problems = isa::verify_image(functions, {constant_count, globals.size()});
  if (problems.empty()) return;
  // Every problem goes into one message, one per line, so a single throw reports them all.
  std::string text = "the image failed verification:";
  for (const auto& p : problems) text += "\n" + p.message();
  throw InternalError(text);
}

}  // namespace kivo
