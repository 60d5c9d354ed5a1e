// An image as the simulator runs it: its tables as decoded, the values its
// triples stand for (made once per run, so every load of one blob entry is
// the same object), and the extent of every function in the segment.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/isa/blob.hpp"
#include "kivo_compiler/sim/print_form.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

using Triple = analysis::Triple;

struct Function {
  std::uint16_t offset;                // in the function segment
  std::uint8_t fast_space;             // local slots, arguments first
  std::span<const std::uint8_t> code;  // after the fast-space byte
  std::string name;
};

// The decoded parts of an image the simulator runs on.
struct ImageTables {
  std::string name;
  std::span<const std::uint8_t> image;  // the whole image, for blob reads
  std::size_t d_off = 0;                // first byte of the data blob
  std::size_t c_off = 0;                // end of the data blob
  std::vector<std::uint8_t> hooks;      // per hook id: a constant index or EMPTY_HOOK
  std::vector<Triple> constants;
  std::vector<std::string> names;       // exported names; constant i is name i
  std::vector<Triple> globals;
  std::vector<Function> functions;      // by ascending offset
};

class Program : public Naming {
 public:
  explicit Program(ImageTables tables);

  const std::string& image_name() const { return t_.name; }
  const ImageTables& tables() const { return t_; }
  std::size_t constant_count() const { return t_.constants.size(); }
  std::size_t global_count() const { return t_.globals.size(); }

  // The value of constant i (faults on a malformed triple).
  const Value& constant(std::size_t i) {
    return i < ready_.size() && ready_[i] ? constants_[i] : load_constant(i);
  }
  // Initial value of global i.
  Value global(std::size_t i);
  // The function a reference points at; faults when it lies outside the code.
  const Function& function(std::uint16_t offset);
  // The value registered for a hook id, or nothing.
  std::optional<Value> hook(int id);
  // The exported function of that name, or nothing.
  std::optional<Value> exported(const std::string& name);
  // Node flash address of a blob offset.
  std::uint32_t flash_address(int blob_offset) const;

  std::string function_name(std::uint16_t offset) const override;
  std::string builtin_name(int number) const override;

 private:
  const Value& load_constant(std::size_t i);
  Value checked_value(const Triple& t);
  Value from_triple(const Triple& t);
  Value blob_string(long s);
  Value blob_tuple(long s);
  Value blob_byte_list(long s);
  std::span<const std::uint8_t> blob_record(long s, isa::BlobKind kind) const;

  ImageTables t_;
  std::vector<Value> constants_;
  std::vector<bool> ready_;
  std::map<long, Value> blob_values_;  // by blob offset, strings, tuples and byte lists apart
  std::map<std::uint16_t, const Function*> functions_;
  isa::BlobCheck blob_check_;
};

}  // namespace kivo::sim
