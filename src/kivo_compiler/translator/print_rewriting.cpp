// Print calls become the node's PRINT_ITEM / PRINT_NEWLINE: the load of
// print turns into a NOP, a PRINT_ITEM follows each item's code (at the odd
// offset after its last record, so no jump can land on it) and the call
// itself becomes PRINT_NEWLINE.
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/translator/messages.hpp"

namespace kivo {

using instructions::InstructionPtr;
using instructions::Kind;
using translator::PRINT_LIMITATION_ERR;

namespace {

InstructionPtr make_record(KivoFunc& f, Kind kind, const char* op_code,
                           std::optional<int> line_number, int part_of_line_num) {
  auto r = std::make_shared<Instruction>(kind, &f, "", op_code, "", "", part_of_line_num);
  r->line_number = line_number;
  return r;
}

// Whether an item's code branches out of itself: the taken branch would
// skip the PRINT_ITEM that follows the item's last record. Branches inside
// the item (a chained comparison) are fine.
bool leaves_item(const KivoFunc::Chunk& item) {
  const int first = item.front().first, last = item.back().first;
  for (const auto& [o, r] : item) {
    auto t = r->interpreter_target(o);
    if (t && (*t < first || *t > last)) return true;
  }
  return false;
}

}  // namespace

void KivoFunc::clean_up_prints() {
  std::vector<int> prints;
  for (const auto& [offset, record] : instructions)
    if (record->op_code == "LOAD_GLOBAL" && record->details == "print") prints.push_back(offset);

  for (int off : prints) {
    const InstructionPtr load = instructions.at(off);
    const int line = load->part_of_line_num;
    auto cannot = [&]() {
      return KivoscriptException::in_function(
          "print() call on line " + std::to_string(line) + " cannot be rewritten", text());
    };
    instructions[off] = make_record(*this, Kind::Nop, "NOP", load->line_number, line);

    auto start = find_start_of_line(line);
    if (!start) throw cannot();
    Chunks chunks;
    try {
      chunks = break_line_into_chunks(*start, true);
    } catch (const translator::ChunkMergeError&) {
      throw cannot();
    }
    const auto [c, call] = chunks.back().front();
    chunks.pop_back();
    const long long n = call->number.value_or(0);
    // The call found must be this print's own: its items hold the records
    // between the NOP and the call (the first may begin with the NOP
    // itself), and nothing before the NOP belongs to an item.
    if (c <= off || n < 0 || chunks.size() < static_cast<std::size_t>(n)) throw cannot();
    const std::size_t first_item = chunks.size() - static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i >= first_item && chunks[i].empty()) throw cannot();
      for (const auto& [o, r] : chunks[i])
        if (i < first_item ? o > off : (o < off || o > c)) throw cannot();
    }
    for (std::size_t i = first_item; i < chunks.size(); ++i)
      if (leaves_item(chunks[i])) throw KivoscriptException(PRINT_LIMITATION_ERR);

    instructions[c] = make_record(*this, Kind::PrintNewLine, "PRINT_NEWLINE", std::nullopt, line);
    auto pop = instructions.find(c + 2);
    if (pop == instructions.end() || pop->second->op_code != "POP_TOP")
      throw KivoscriptException(translator::PRINT_RETURN_ERR);
    instructions.erase(pop);

    for (long long i = 0; i < n; ++i) {
      const int o = chunks.back().back().first;
      chunks.pop_back();
      if (instructions.count(o + 1)) throw cannot();
      instructions[o + 1] = make_record(*this, Kind::PrintItem, "PRINT_ITEM", std::nullopt, line);
    }
  }
}

std::pair<int, InstructionPtr> KivoFunc::convert_to_print_no_newline(int num_arguments) {
  const KivoscriptException limited(PRINT_LIMITATION_ERR);
  auto is_const = [](const InstructionPtr& r, std::initializer_list<std::string_view> details) {
    if (r->op_code != "LOAD_CONST") return false;
    for (auto d : details)
      if (r->details == d) return true;
    return false;
  };

  if (instructions.empty() || !is_const(instructions.rbegin()->second, {"('end',)"}))
    throw limited;
  const int line = instructions.rbegin()->second->part_of_line_num;
  instructions.erase(std::prev(instructions.end()));
  if (instructions.empty() || !is_const(instructions.rbegin()->second, {"''", "b''"}))
    throw limited;
  instructions.erase(std::prev(instructions.end()));

  auto start = find_start_of_line(line);
  if (!start || num_arguments < 1) throw limited;
  Chunks chunks;
  try {
    chunks = break_line_into_chunks(*start);
  } catch (const translator::ChunkMergeError&) {
    throw limited;
  }
  if (chunks.size() < static_cast<std::size_t>(num_arguments) + 1) throw limited;
  const std::size_t first_item = chunks.size() - static_cast<std::size_t>(num_arguments);
  for (std::size_t i = first_item; i < chunks.size(); ++i)
    if (chunks[i].empty()) throw limited;
  const int f = chunks[first_item].front().first;
  // Only a call of print itself becomes a print; the callee must be the
  // single load right before the first item.
  auto callee = instructions.find(f - 2);
  if (callee == instructions.end() || callee->second->op_code != "LOAD_GLOBAL" ||
      callee->second->details != "print" || chunks[first_item - 1].empty() ||
      chunks[first_item - 1].back().first != f - 2)
    throw limited;
  for (std::size_t i = first_item; i < chunks.size(); ++i)
    if (leaves_item(chunks[i])) throw limited;
  callee->second = make_record(*this, Kind::Nop, "NOP", callee->second->line_number, line);

  int offset = 0;
  InstructionPtr item, last;
  for (std::size_t i = first_item; i < chunks.size(); ++i) {
    const auto& [o, r] = chunks[i].back();
    if (instructions.count(o + 1)) throw limited;
    item = make_record(*this, Kind::PrintItem, "PRINT_ITEM", std::nullopt, line);
    item->WIDTH = r->WIDTH - 1;
    r->WIDTH = 1;
    instructions[o + 1] = item;
    offset = o + 1;
    last = r;
  }
  // The last PRINT_ITEM also stands for the two constant loads, the call
  // and the POP_TOP that follows it.
  item->WIDTH += last->WIDTH - 1 + 8;
  return {offset, item};
}

}  // namespace kivo
