// Built-in functions: the computed ones (len, str, int, chr, ord, range,
// type, random) run here; every other one goes to the simulated node's
// devices, which record it and answer it. A call is dispatched by number
// through a table made from the handler column of isa/builtins.def.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "kivo_compiler/sim/value.hpp"
#include "kivo_compiler/isa/builtin_table.hpp"

namespace kivo::sim {

class Program;

// A catalogue entry as the simulator needs it.
struct BuiltinInfo {
  using Default = DefaultResult;
  std::string_view name;
  Default default_result;
  ArgCount args;
};
// The entry of a function number, or null.
const BuiltinInfo* builtin_info(int number);
// The function number of a name, or -1.
int builtin_number(std::string_view name);

// Answers the built-ins that touch the node's hardware, radio or storage.
class Devices {
 public:
  virtual ~Devices() = default;
  virtual Value call(int number, const BuiltinInfo& info, std::span<const Value> args) = 0;
};

// The generator behind random(): 32-bit xorshift, low 16 bits as an int.
class Random {
 public:
  explicit Random(std::uint64_t seed);
  std::int32_t next();

 private:
  std::uint32_t state_;
};

class Builtins {
 public:
  Builtins(const Program& program, Devices& devices, std::uint64_t seed);
  Value call(int number, std::span<const Value> args);

 private:
  using Handler = Value (Builtins::*)(int number, const BuiltinInfo& info, std::span<const Value> args);
  struct Table;
  static const Table& table();

  // One per name in the handler column of isa/builtins.def; a row naming a
  // handler missing here does not compile.
  Value run_len(int, const BuiltinInfo&, std::span<const Value>);
  Value run_str(int, const BuiltinInfo&, std::span<const Value>);
  Value run_int_(int, const BuiltinInfo&, std::span<const Value>);
  Value run_chr(int, const BuiltinInfo&, std::span<const Value>);
  Value run_ord(int, const BuiltinInfo&, std::span<const Value>);
  Value run_range(int, const BuiltinInfo&, std::span<const Value>);
  Value run_type(int, const BuiltinInfo&, std::span<const Value>);
  Value run_random(int, const BuiltinInfo&, std::span<const Value>);
  // Modelled by the devices: pins, clock, storage, radio.
  Value run_device(int, const BuiltinInfo&, std::span<const Value>);
  // Recorded by the devices and answered with the row's default result.
  Value run_stub(int, const BuiltinInfo&, std::span<const Value>);

  const Program& program_;
  Devices& devices_;
  Random random_;
};

}  // namespace kivo::sim
