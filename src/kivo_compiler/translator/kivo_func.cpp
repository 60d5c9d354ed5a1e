/*
 * Builds KivoFunc from a description, names it in messages, lays its records out as node code, and
 * cuts a source line's records into chunks that each hold one stack value. Records sit in
 * `instructions` keyed by interpreter offset, so every scan here walks them in offset order.
 * compile() gives every record its node offset in one pass before any record is turned into bytes.
 * break_line_into_chunks models the stack through chunk_rule and merge_chunks, and reports a stack
 * that runs short with ChunkMergeError.
 */
#include "kivo_compiler/translator/kivo_func.hpp"

#include <array>
#include <filesystem>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/translator/messages.hpp"

namespace kivo {

using instructions::InstructionPtr;
using translator::ChunkMergeError;

const instructions::OpcodeMap& KivoFunc::INSTR_CLASSES_DICT() { return get_instructions(); }

// Opcode-number-to-class table, built once on first call from the opcode names.
const instructions::InstructionClass* KivoFunc::instruction_class(listing::Op op) {
  // Joined by name with the opcode map once.
  static const auto classes = [] {
    // Value-initialised, so every slot starts null and only numbers that have an opcode name are
    // looked up.
    std::array<const instructions::InstructionClass*, 256> out{};
    for (int i = 0; i < 256; ++i)
      if (auto name = listing::op_name(i); !name.empty())
        out[static_cast<std::size_t>(i)] = instructions::find_instruction_class(name);
    return out;
  }();
  return classes[op];
}

std::shared_ptr<KivoFunc> KivoFunc::from_description(std::string name, int num_arguments,
                                                     int num_locals, InstructionMap instructions) {
  auto f = std::make_shared<KivoFunc>();
  f->name = std::move(name);
  f->num_arguments = num_arguments;
  f->num_locals = num_locals;
  f->instructions = std::move(instructions);
  // Each record points back at its owner by raw pointer; the returned shared_ptr is what keeps the
  // owner alive.
  for (auto& [offset, record] : f->instructions) record->function = f.get();
  return f;
}

std::string KivoFunc::disassemble() const {
  // A function given as text shows that text unchanged; one given as records has its listing
  // written out again, numbered up to max_line_.
  return records_.empty() ? listing_ : listing::listing_text(records_, max_line_);
}

std::string KivoFunc::describe() const { return "<KivoFunc " + name + ">"; }

std::string KivoFunc::text() const {
  std::string file;
  // Module "pkg.blink" gives "blink.py", file name "/a/b/c.py" gives "c.py", and having neither
  // gives "None".
  if (module) {
    auto dot = module->rfind('.');
    file = (dot == std::string::npos ? *module : module->substr(dot + 1)) + ".py";
  } else if (filename) {
    file = std::filesystem::path(*filename).filename().string();
  } else {
    file = "None";
  }
  return file + ", function " + name + "()";
}

std::vector<std::uint8_t> KivoFunc::compile() {
  const int fast_space = num_arguments + num_locals;
  if (fast_space < 0 || fast_space > 255) {
    // The node keeps arguments and locals in a space counted by one byte.
    auto e = KivoscriptException::in_function(
        "too many arguments and local variables: " + std::to_string(fast_space) +
            ", the node allows at most 255",
        text(), name);
    std::optional<int> first_line;
    for (const auto& [key, record] : instructions)
      if (record->part_of_line_num > 0 && (!first_line || record->part_of_line_num < *first_line))
        first_line = record->part_of_line_num;
    // Without a file name the exception is thrown with no location attached.
    if (filename) e.at(*filename, first_line.value_or(0));
    throw e;
  }
  // First pass: each record's node offset is the running sum of the widths before it. For example,
  // widths 2, 4, 2 give offsets 0, 2, 6.
  int offset = 0;
  for (auto& [key, record] : instructions) {
    record->kvi_offset = offset;
    offset += record->KIVO_WIDTH();
  }
  std::vector<std::uint8_t> code;
  // One extra byte for the fast-space count that leads the code.
  code.reserve(static_cast<std::size_t>(offset) + 1);
  // This byte comes first, so record offset 0 is the byte right after it.
  code.push_back(static_cast<std::uint8_t>(fast_space));
  for (const auto& [key, record] : instructions) {
    auto bytes = record->to_bytes();
    code.insert(code.end(), bytes.begin(), bytes.end());
  }
  return code;
}

// Map order makes the first match the lowest offset; records without a line_number are passed
// over.
std::optional<int> KivoFunc::find_start_of_line(int line) const {
  for (const auto& [offset, record] : instructions)
    if (record->line_number && *record->line_number == line) return offset;
  return std::nullopt;
}

void KivoFunc::merge_chunks(Chunks& chunks, int num_chunks) {
  // Each merge folds into the chunk before it, so num_chunks merges need num_chunks + 1 chunks; 3
  // chunks allow at most 2.
  if (num_chunks < 0 || chunks.size() < static_cast<std::size_t>(num_chunks) + 1)
    throw ChunkMergeError("cannot merge " + std::to_string(num_chunks) + " of " +
                          std::to_string(chunks.size()) + " chunks");
  for (int i = 0; i < num_chunks; ++i) {
    // Moved out before pop_back, then its pairs are appended in order after those of the chunk
    // before.
    Chunk last = std::move(chunks.back());
    chunks.pop_back();
    chunks.back().insert(chunks.back().end(), last.begin(), last.end());
  }
}

namespace {

// What a record does to the chunks of a line.
enum class ChunkRule { None, Open, OpenN, Merge, MergeTwo, Call, Skip, MergeAndJump, Jump };

// Treats chunks as a value stack: loads open a chunk, consumers fold their operands into the chunk
// below, and jumps or loop setups mark code that is passed over.
ChunkRule chunk_rule(const Instruction& r) {
  using isa::Kind;
  switch (r.kind()) {
    case Kind::LoadConst: case Kind::LoadCString: case Kind::LoadGlobal: case Kind::LoadFast:
    case Kind::DupTop:
      return ChunkRule::Open;
    case Kind::DupTopX:
      return ChunkRule::OpenN;
    // The in-place forms share the binary kinds but leave the chunks alone.
    case Kind::BinaryPower: case Kind::BinaryMultiply: case Kind::BinaryDivide:
    case Kind::BinaryModulo: case Kind::BinaryAdd: case Kind::BinarySubtract:
    case Kind::BinarySubscr: case Kind::BinaryLeftShift: case Kind::BinaryRightShift:
    case Kind::BinaryAnd: case Kind::BinaryXor: case Kind::BinaryOr:
      return listing::is_inplace(r.interpreter_op) ? ChunkRule::None : ChunkRule::Merge;
    case Kind::PopTop: case Kind::CompareOp: case Kind::PrintItem: case Kind::Slice1:
    case Kind::Slice2: case Kind::StoreSlice0: case Kind::StoreSlice1: case Kind::StoreSlice2:
    case Kind::StoreSlice3: case Kind::DeleteSlice0: case Kind::DeleteSlice1:
    case Kind::DeleteSlice2: case Kind::DeleteSlice3: case Kind::StoreSubscr:
    case Kind::DeleteSubscr: case Kind::StoreGlobal: case Kind::StoreFast:
    case Kind::DeleteGlobal: case Kind::DeleteFast:
      return ChunkRule::Merge;
    // Three operands and one result, so two merges.
    case Kind::Slice3:
      return ChunkRule::MergeTwo;
    case Kind::CallFunction:
      return ChunkRule::Call;
    case Kind::JumpForward: case Kind::SetupLoop:
      return ChunkRule::Skip;
    case Kind::PopJumpIfFalse: case Kind::PopJumpIfTrue:
      return ChunkRule::MergeAndJump;
    case Kind::JumpIfTrueOrPop: case Kind::JumpIfFalseOrPop: case Kind::JumpAbsolute:
      return ChunkRule::Jump;
    default:
      return ChunkRule::None;
  }
}

}  // namespace

KivoFunc::Chunks KivoFunc::break_line_into_chunks(int offset, bool stop_on_call) const {
  // The first chunk collects whatever comes before the first value is loaded.
  Chunks chunks(1);
  if (instructions.empty()) {
    if (stop_on_call) throw ChunkMergeError("no call found: the function is empty");
    return chunks;
  }
  const int last = instructions.rbegin()->first;
  // While set, records below this offset are appended without their rules; the first record at or
  // past it clears it.
  std::optional<long long> blind_end;
  // Only the keys from `offset` on matter; offsets without a record do nothing.
  for (auto it = instructions.lower_bound(offset); it != instructions.end() && it->first <= last;
       ++it) {
    const int at = it->first;
    const InstructionPtr& record = it->second;
    if (blind_end && at >= *blind_end) blind_end.reset();
    if (!blind_end) {
      // A record without a number counts as 0, so DUP_TOPX without one opens no chunk.
      const long long n = record->number.value_or(0);
      switch (chunk_rule(*record)) {
        case ChunkRule::Open:
          chunks.emplace_back();
          break;
        case ChunkRule::OpenN:
          for (long long i = 0; i < n; ++i) chunks.emplace_back();
          break;
        case ChunkRule::Merge:
          merge_chunks(chunks, 1);
          break;
        case ChunkRule::MergeTwo:
          merge_chunks(chunks, 2);
          break;
        case ChunkRule::Call:
          // Only a scan for the closing call stops here; any other scan
          // merges the arguments, and too few chunks means a wrong start.
          if (stop_on_call && n + 1 >= static_cast<long long>(chunks.size())) {
            // The closing call is returned in a chunk of its own.
            chunks.push_back(Chunk{{at, record}});
            return chunks;
          }
          merge_chunks(chunks, static_cast<int>(n));
          break;
        case ChunkRule::Skip:
          // Relative target: JUMP_FORWARD 6 at offset 10 with WIDTH 2 passes over offsets below
          // 18.
          blind_end = at + record->WIDTH + n;
          break;
        case ChunkRule::MergeAndJump:
          merge_chunks(chunks, 1);
          // Absolute target: the argument is the offset itself.
          blind_end = n;
          break;
        case ChunkRule::Jump:
          blind_end = n;
          break;
        case ChunkRule::None:
          break;
      }
    }
    // Every record, passed over or not, goes into the last chunk after its rule runs, so an
    // opening load heads its new chunk.
    chunks.back().emplace_back(at, record);
  }
  // Running off the end means the statement had no closing call.
  if (stop_on_call) throw ChunkMergeError("no closing call found");
  return chunks;
}

void KivoFunc::parse_load_attr(const InstructionPtr& load_global, const std::string& attrib_name) {
  // Refused when the record is missing or is not a LoadGlobal; the message names its op_code, or
  // "None" when there is no record.
  if (!load_global || load_global->kind() != isa::Kind::LoadGlobal)
    throw KivoscriptException::in_function(
        translator::LOAD_ATTR_ERR + (load_global ? load_global->op_code : std::string("None")),
        text(), name);
  // Keeps (module global, attribute) before the load is renamed to the attribute.
  additional_functions_uncovered.emplace_back(load_global->details, attrib_name);
  load_global->details = attrib_name;
  // It now also stands for the two bytes of the attribute load.
  load_global->WIDTH = 4;
}

}  // namespace kivo
