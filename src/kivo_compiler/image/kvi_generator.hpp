// The image builder: turns a loaded script into a .kvi image.
//
// compute_kvi decides what the image exports and carries (API collection,
// the reachability walk, folding of unchanged globals into constants),
// binds every instruction of the carried functions, lays the image out,
// closes it with the CRC trailer and envelopes it. The records it keeps
// afterwards feed the map file, the address finder and the disassembly.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo_compiler/debuginfo/debug_info.hpp"
#include "kivo_compiler/envelope/bytes.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/image/map_text.hpp"
#include "kivo_compiler/core/ordered_map.hpp"
#include "kivo_compiler/image/replace.hpp"
#include "kivo_compiler/instructions/instruction.hpp"
#include "kivo_compiler/listing/record.hpp"
#include "kivo_compiler/native/c_parameters.hpp"
#include "kivo_compiler/values/kivo_value.hpp"

namespace kivo {

class KivoscriptException;

class KivoCompiler;
class KivoFunc;
namespace native {
class CCompiler;
}

using envelope::Bytes;
using image::MapItem;
using image::MapSizes;
using image::ReplacePair;

// Node flash address of the image's first byte.
using isa::format::BASE_IMAGE_ADDR;
inline constexpr long MIN_SCRIPT_SIZE = static_cast<long>(isa::format::MIN_SCRIPT_SIZE);
// Shortest string the alignment rule considers.
inline constexpr long MIN_CALLABLE_C_LEN = 20;
// Width to which a replaced string's bytes are filled.
inline constexpr long CRC_STRING_PAD_LEN = 30;

class KviGenerator : public instructions::ScanContext {
 public:
  KviGenerator(KivoCompiler& comp, bool debug = false,
               std::optional<CParameters> c_params = std::nullopt);
  // Lets go of the values bound into the carried functions' records.
  ~KviGenerator() override;
  KviGenerator(const KviGenerator&) = delete;
  KviGenerator& operator=(const KviGenerator&) = delete;

  // Builds the image; returns the compressed and enciphered bytes.
  Bytes compute_kvi(const std::vector<std::string>& replace = {});

  // After compute_kvi: the finder listing for an image address.
  std::string find(long long script_addr);
  // After compute_kvi: the map file text.
  std::string dump_map();
  // After compute_kvi: the image's debug information.
  debuginfo::DebugInfo debug_info() const;
  // After compute_kvi: the C files and headers the native imports read.
  std::vector<std::filesystem::path> native_inputs() const;
  // After compute_kvi: the node disassembly of one carried function.
  void disassemble(const std::string& function_name);
  void disassemble(const std::string& function_name, std::ostream& out);

  // What instruction scans ask for.
  ValuePtr get_constant(const listing::Literal& literal, const std::string& text,
                        const std::optional<std::string>& filename) override;
  ValuePtr get_named_constant(const std::string& name,
                              const std::optional<std::string>& filename) override;
  ValuePtr get_global(const std::string& name) override;

  // One value recorded in the data blob, found again by equality. A native
  // wrapper symbol is kept apart from script texts of the same characters.
  struct BlobValue {
    py::Ref value;       // plain interpreter value (text, bytes, list, tuple)
    std::string symbol;  // "_wrapped_<name>" for a native wrapper
    long offset = 0;
  };

  // --- results, read by the map file, the finder and the tests ---
  KivoCompiler& comp;
  std::string image_name;
  std::set<std::string> api;  // the exported names
  OrderedMap<std::string, AnyValue> globals;
  std::map<std::string, ValuePtr> constants;
  std::set<std::string> function_names;
  std::map<std::string, std::string> constants_first_reference;
  std::vector<std::string> constant_order;  // keys by constant index
  Bytes hooks_table;

  long blob_addr = 0;
  long func_addr = 0;
  std::map<std::string, long> function_offsets;
  std::map<std::string, long> function_sizes;
  std::vector<BlobValue> blob_values;
  Bytes function_segment;
  MapSizes sizes;
  Bytes image;  // the finished image before compression
  std::uint16_t crc = 0;  // as its trailer holds it

  // --- the steps of compute_kvi, public so that tests can drive them ---
  std::set<std::string> _collect_script_api();
  std::set<std::string> _collect_c_api();
  std::set<std::string> _collect_hooks();
  void _convert_globals_to_constants(const std::set<std::string>& api_set);
  void _dispatch_globals(const std::set<std::string>& modified, const std::set<std::string>& prune);
  void _add_initial_values();
  void _number_constants_and_globals();
  Bytes _calc_hooks() const;

  Bytes _create_function_segment();
  // (blob length, chunks with their "included in the CRC" flag)
  std::pair<long, std::vector<std::pair<Bytes, bool>>> _calc_data_blob(
      std::vector<ReplacePair>& replace);
  std::pair<long, std::vector<std::pair<Bytes, bool>>> _create_constants(
      std::vector<ReplacePair>& replace);
  Bytes _calc_names_table() const;
  Bytes _create_globals() const;
  Bytes _add_to_blob(const AnyValue& constant, long blob_offset, bool replaced = false);
  Bytes _const_to_kivo_type(const AnyValue& constant) const;
  std::optional<long> _get_blob_offset(const AnyValue& value) const;
  std::optional<long> _get_blob_entry_size(const AnyValue& value, long blob_size) const;
  // The map's file section entries.
  std::vector<MapItem> map_items() const;

 private:
  std::shared_ptr<KivoFunc> script_function(const std::string& name) const;
  // The file a function comes from (a native stub: its C file), and that
  // file as the map shows it.
  std::string function_file(const std::string& name) const;
  std::string map_file_of(const std::string& name) const;
  // Every carried function's code against the tables, before the image is
  // sealed: a failure is a fault of the compiler, and no image comes out.
  void verify_functions(std::size_t constant_count) const;
  // The plain value --replace compares for integers, booleans and None.
  py::Ref replaceable_value(const ValuePtr& value) const;

  // Blob offsets of replaced constants by key: they never share an entry,
  // so the layout does not depend on the replacement's value.
  std::map<std::string, long> replaced_offsets_;
  // Keys of the literal constants met (listing::constant_key) to their
  // names in `constants`.
  std::unordered_map<std::string, std::string> literal_names_;
  // Native stubs and their wrapper constants have no source file of their
  // own: they are reported under the C file they come from.
  std::map<std::string, std::string> native_files_;
  // One per import_c call, in the order the script made them.
  std::vector<std::shared_ptr<native::CCompiler>> c_compilers_;
  // The file a global was first met in, if the loader knows it.
  std::optional<std::string> first_reference(const std::string& name) const;
  // WARNING records for what the image will do otherwise than the script
  // reads (see hazards.cpp); the compile goes on.
  void _warn_about_hazards() const;
  // What the node makes otherwise of the literal constant a load names, one
  // sentence each; nothing for a module-level name.
  std::vector<std::string> literal_changes(const Instruction& load) const;
  // Refuses a value the image uses but the node cannot hold (see
  // value_checks.cpp), before anything walks it.
  void _check_values() const;
  // Refuses a list display whose constant items can never be bytes.
  void _check_list_displays() const;
  // Adds to `e` the first line of the image's functions (the given one
  // first) whose record names `operand`, when the error has no place yet.
  void place_at_first_use(KivoscriptException& e, const std::string& operand,
                          const std::shared_ptr<KivoFunc>& first = nullptr) const;

  // Blob entries by what tells them apart, first entry first: texts,
  // tuples and lists by type and content, wrappers by symbol, and the
  // position of an offset in blob_values. Values with no such key (types
  // the node never stores) are compared one by one.
  struct BlobIndex {
    std::size_t indexed = 0;  // blob_values[0, indexed) are in the maps
    std::unordered_map<std::string, long> by_value;
    std::unordered_map<std::string, long> by_symbol;
    std::unordered_map<long, std::size_t> by_offset;
    std::vector<std::size_t> unkeyed;
  };
  mutable BlobIndex blob_index_;
  const BlobIndex& blob_index() const;
  // Empties blob_values and its index together: the index only ever grows.
  void clear_blob_values();

  // The functions whose records scan() bound to values.
  std::vector<std::weak_ptr<KivoFunc>> scanned_;
  bool debug_;
  std::optional<CParameters> c_params_;
  bool computed_ = false;
};

}  // namespace kivo
