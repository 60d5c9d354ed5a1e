/*
 * Runs the simulator's built-in calls. call looks up the catalogue row of a function number, then
 * jumps through a table of member-function pointers built at compile time from isa/builtins.def.
 * The computed handlers check the argument count against the row first, and stop the run with
 * fault on a wrong count or kind. Device and stub handlers pass the call unchecked to the Devices
 * object. Random keeps the xorshift state for random() across calls.
 */
#include "kivo_compiler/sim/builtins.hpp"

#include <string>

#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/sim/operations.hpp"
#include "kivo_compiler/sim/program.hpp"

namespace kivo::sim {

namespace {

// Each computed handler calls this before reading args, relying on the row's count to make the
// indexed arguments exist.
void arity(std::span<const Value> args, const BuiltinInfo& info) {
  if (!info.args.admits(static_cast<int>(args.size()))) fault("wrong number of arguments");
}

// The message names the built-in and the kind found, e.g. "type mismatch: chr of " followed by
// kind_name of the value.
std::int32_t number(const Value& v, const char* what) {
  if (!v.is_number()) fault(std::string("type mismatch: ") + what + " of " + std::string(kind_name(v.kind())));
  return v.num();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Optional spaces, an optional sign, decimal digits, optional spaces.
std::int32_t parse_int(const std::string& s) {
  std::size_t i = 0, end = s.size();
  while (i < end && is_space(s[i])) ++i;
  while (end > i && is_space(s[end - 1])) --end;
  bool negative = false;
  if (i < end && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // An empty text, text of only spaces, or a lone sign has no digits and faults.
  if (i == end) fault("invalid literal for int()");
  std::uint32_t v = 0;
  for (; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') fault("invalid literal for int()");
    // Masking at each step keeps v within 16 bits, so long digit strings never overflow and give
    // the value modulo 65536. "70000" leaves 4464 before the sign and wrap16 are applied.
    v = (v * 10 + static_cast<std::uint32_t>(s[i] - '0')) & 0xFFFF;
  }
  return wrap16(negative ? -static_cast<std::int64_t>(v) : v);
}

}  // namespace

Random::Random(std::uint64_t seed) : state_(static_cast<std::uint32_t>(seed)) {
  // Only the low 32 bits of the seed are kept. A xorshift state of zero would stay zero, so it is
  // replaced by 1.
  if (state_ == 0) state_ = 1;
}

std::int32_t Random::next() {
  // Shifts of 13, 17 and 5 on the 32-bit state. Only the low 16 bits of the new state reach the
  // script.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return wrap16(state_ & 0xFFFF);
}

Builtins::Builtins(const Program& program, Devices& devices, std::uint64_t seed)
    : program_(program), devices_(devices), random_(seed) {}

// The handler of every function number, made at compile time from the rows.
struct Builtins::Table {
  static constexpr std::size_t SIZE = std::size(BUILTINS);
  Handler run[SIZE]{};
  // Stays true only if each row's number is in range and not yet used. With exactly SIZE rows,
  // that means every slot is filled.
  bool complete = true;  // every number from 0 to SIZE-1 has one row

  constexpr Table() {
    struct Row {
      int number;
      Handler run;
    };
    constexpr Row rows[] = {
#define KIVO_BUILTIN(name, number, kind, result, group, least, most, handler) {number, &Builtins::run_##handler},
#include "kivo_compiler/isa/builtins.def"
#undef KIVO_BUILTIN
    };
    static_assert(std::size(rows) == SIZE);
    for (const Row& r : rows) {
      const auto n = static_cast<std::size_t>(r.number);
      // An out-of-range or repeated number is not stored; it clears complete so the static_assert
      // in table() rejects the build.
      if (n >= SIZE || run[n]) {
        complete = false;
        continue;
      }
      run[n] = r.run;
    }
  }
};

const Builtins::Table& Builtins::table() {
  static constexpr Table t{};
  static_assert(t.complete, "built-in numbers must run from 0 to N-1, each once");
  return t;
}

Value Builtins::call(int num, std::span<const Value> args) {
  const BuiltinInfo* info = builtin_info(num);
  // An unknown number faults before the table is indexed.
  if (!info) fault("unknown built-in " + std::to_string(num));
  return (this->*table().run[num])(num, *info, args);
}

Value Builtins::run_len(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  return Value::integer(static_cast<std::int32_t>(length(args[0])));
}

Value Builtins::run_str(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  // A str is returned as it is; other values take their print form, capped at MAX_ITEMS bytes.
  if (args[0].is(Kind::Str)) return args[0];
  std::string text = print_form(args[0], program_);
  if (text.size() > MAX_ITEMS) fault("sequence too long");
  return Value::str(std::move(text));
}

Value Builtins::run_int_(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  if (args[0].is_number()) return Value::integer(args[0].num());
  if (args[0].is(Kind::Str)) return Value::integer(parse_int(args[0].str_bytes()));
  fault("type mismatch: int of " + std::string(kind_name(args[0].kind())));
}

Value Builtins::run_chr(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  const std::int32_t c = number(args[0], "chr");
  // A character is one byte, so only 0 to 255 are accepted.
  if (c < 0 || c > 255) fault("value out of range");
  return Value::str(std::string(1, static_cast<char>(c)));
}

Value Builtins::run_ord(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  if (!args[0].is(Kind::Str)) fault("type mismatch: ord of " + std::string(kind_name(args[0].kind())));
  if (args[0].str_bytes().size() != 1) fault("expected a one-byte str");
  // The byte is read unsigned, so characters 128 to 255 give those values rather than negatives.
  return Value::integer(static_cast<std::uint8_t>(args[0].str_bytes()[0]));
}

Value Builtins::run_range(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  std::int32_t start = 0, stop, step = 1;
  // One argument is the stop, with start 0 and step 1. Two arguments give start and stop, and a
  // third adds the step, e.g. range(2, 10, 3).
  if (args.size() == 1) {
    stop = number(args[0], "range");
  } else {
    start = number(args[0], "range");
    stop = number(args[1], "range");
    if (args.size() == 3) step = number(args[2], "range");
  }
  if (step == 0) fault("range step is zero");
  return Value::range_iter(start, stop, step);
}

Value Builtins::run_type(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  // The result is the numeric value of the kind enumerator.
  return Value::integer(static_cast<std::int32_t>(args[0].kind()));
}

Value Builtins::run_random(int, const BuiltinInfo& info, std::span<const Value> args) {
  arity(args, info);
  return Value::integer(random_.next());
}

// Forwarded with the number so the devices know which function was called; the argument count is
// left to them.
Value Builtins::run_device(int num, const BuiltinInfo& info, std::span<const Value> args) {
  return devices_.call(num, info, args);
}

Value Builtins::run_stub(int num, const BuiltinInfo& info, std::span<const Value> args) {
  return devices_.call(num, info, args);
}

}  // namespace kivo::sim
