#include "kivo_compiler/disassembler/disassembly.hpp"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "kivo_compiler/isa/node_code.hpp"

namespace kivo::disassembler {

using isa::CodeView;
using isa::compare_op_name;
using isa::decode_instruction;
using isa::listing_names;
using isa::NodeInstruction;
using isa::opcode_info;
using isa::OpcodeInfo;

namespace {

// As long as the text needs: a constant's text may be far longer than a line
// (formatted a second time only then).
std::string format(const char* fmt, auto... args) {
  char line[128];
  const int n = std::snprintf(line, sizeof line, fmt, args...);
  if (n <= 0) return {};
  if (static_cast<std::size_t>(n) < sizeof line) return std::string(line, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.pop_back();
  return out;
}

static constexpr char HEX[] = "0123456789ABCDEF";

void append_number(std::string& out, unsigned n) {
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Texts as format("%s") shows them: up to their first zero byte.
std::string_view up_to_zero(std::string_view text) { return text.substr(0, text.find('\0')); }

// Operand texts by index, from a map or from a list in index order.
class Names {
 public:
  Names(const NameDict& dict) : dict_(&dict) {}
  Names(NameList list) : list_(list) {}

  bool empty() const { return dict_ ? dict_->empty() : list_.empty(); }
  // The text of `index`, or "?" when there is none.
  std::string_view find(unsigned index) const {
    if (dict_) {
      const auto it = dict_->find(static_cast<int>(index));
      return it == dict_->end() ? "?" : up_to_zero(it->second);
    }
    return index < list_.size() ? up_to_zero(list_[index]) : "?";
  }

 private:
  const NameDict* dict_ = nullptr;
  NameList list_;
};

// " N (TEXT)", as format(" %u (%s)") writes it: every constant load of a
// listing has one.
void append_annotated(std::string& out, unsigned n, std::string_view text) {
  out += ' ';
  append_number(out, n);
  out += " (";
  out += text;
  out += ')';
}

// The operand part of an instruction's line (empty for none).
void append_operand(std::string& out, const NodeInstruction& ins, const Names& global_dict,
                    const Names& constant_dict) {
  const OpcodeInfo& info = *ins.info;
  using isa::Family;
  using isa::Kind;
  const auto family = info.kind ? isa::kind_info(*info.kind).family : Family::Plain;
  if (info.kind == Kind::CompareOp && ins.complete()) {
    append_annotated(out, ins.operand, up_to_zero(compare_op_name(ins.operand)));
  } else if (family == Family::Const && !constant_dict.empty() && ins.complete()) {
    append_annotated(out, ins.operand, constant_dict.find(ins.operand));
  } else if ((family == Family::Global || family == Family::GlobalByte) && !global_dict.empty() &&
             ins.complete()) {
    append_annotated(out, ins.operand, global_dict.find(ins.operand));
  } else if (info.width == 1) {
  } else if (info.width <= 3 && ins.complete()) {
    out += ' ';
    append_number(out, ins.operand);
  } else {
    // Any other width, or operand bytes cut off by the end of the input.
    out += " :";
    for (std::size_t i = 0; i < ins.operand_bytes.size(); ++i) {
      if (i) out += ' ';
      out += HEX[ins.operand_bytes[i] >> 4];
      out += HEX[ins.operand_bytes[i] & 15];
    }
    out += ':';
  }
}

std::string_view shown_name(const OpcodeInfo& info) { return info.name.empty() ? "UNKNOWN" : info.name; }

// "N: (0xHH) NAME", the head of a listed instruction.
void append_list_head(std::string& line, unsigned offset, int shown_opcode, std::string_view name) {
  append_number(line, offset);
  line += ": (0x";
  const auto op = static_cast<unsigned>(shown_opcode);
  if (op < 256) {
    line += HEX[op >> 4];
    line += HEX[op & 15];
  } else {
    line += format("%02X", op);
  }
  line += ") ";
  line += up_to_zero(name);
}

// Calls `each` with every instruction of the code after its fast-space byte.
template <class Each>
void for_each_instruction(CodeView code, Each each) {
  const CodeView body = code.subspan(1);
  for (std::size_t offset = 0; offset < body.size();) {
    const NodeInstruction ins = decode_instruction(body, offset);
    each(ins);
    offset = ins.next();
  }
}

}  // namespace

const std::vector<std::pair<std::string, TableEntry>>& INSTR_CLASSES_DICT() {
  static const auto table = [] {
    std::vector<std::pair<std::string, TableEntry>> t;
    for (const auto& [name, kind] : listing_names()) {
      const auto& info = isa::kind_info(kind);
      t.emplace_back(std::string(name), TableEntry{info.kivo_op, info.kivo_width});
    }
    return t;
  }();
  return table;
}

const std::map<int, std::string>& CLASS_NAME_DICT() {
  static const auto table = [] {
    std::map<int, std::string> t;
    for (int b = 0; b < 256; ++b) {
      const auto& info = opcode_info(static_cast<std::uint8_t>(b));
      if (!info.name.empty()) t[b] = std::string(info.name);
    }
    return t;
  }();
  return table;
}

const std::vector<std::string>& COMPARE_OPS() {
  static const std::vector<std::string> ops(std::begin(isa::COMPARE_NAMES),
                                            std::end(isa::COMPARE_NAMES));
  return ops;
}

Disassembly::Disassembly(const std::vector<std::uint8_t>& code, const NameDict& global_dict,
                         const NameDict& constant_dict) {
  decode(code, global_dict, constant_dict);
}

void Disassembly::decode(const std::vector<std::uint8_t>& code, const NameDict& global_dict,
                         const NameDict& constant_dict) {
  if (code.empty()) return;
  entries_.emplace_back(format("fast_space=%d", code[0]));
  // Most instructions take two or three bytes.
  entries_.reserve(entries_.size() + code.size() / 2 + 1);
  const Names globals(global_dict), constants(constant_dict);
  for_each_instruction(code, [&](const NodeInstruction& ins) {
    Record r{static_cast<unsigned>(ins.offset), ins.info->shown_opcode, shown_name(*ins.info), ""};
    append_operand(r.operand, ins, globals, constants);
    entries_.emplace_back(std::move(r));
  });
}

std::vector<std::string> list_code(std::span<const std::uint8_t> code, NameList constant_texts) {
  std::vector<std::string> lines;
  if (code.empty()) return lines;
  lines.reserve(code.size() / 2 + 2);
  lines.push_back(format("fast_space=%d", code[0]));
  const Names globals(NameList{}), constants(constant_texts);
  // Each line is put together here, then copied out at its exact size.
  std::string line;
  for_each_instruction(code, [&](const NodeInstruction& ins) {
    line.clear();
    append_list_head(line, static_cast<unsigned>(ins.offset), ins.info->shown_opcode, shown_name(*ins.info));
    append_operand(line, ins, globals, constants);
    lines.emplace_back(line);
  });
  return lines;
}

void Disassembly::dump() const { dump(std::cout); }

void Disassembly::dump(std::ostream& out) const {
  for (const auto& e : entries_) {
    if (auto text = std::get_if<std::string>(&e)) {
      out << *text << "\n";
    } else {
      const auto& r = std::get<Record>(e);
      out << format("%5u (0x%02X) %-20s", r.offset, r.shown_opcode, std::string(up_to_zero(r.name)).c_str())
          << r.operand << "\n";
    }
  }
  out.flush();
}

std::vector<std::string> Disassembly::to_list() const {
  std::vector<std::string> lines;
  lines.reserve(entries_.size());
  for (const auto& e : entries_) {
    if (auto text = std::get_if<std::string>(&e)) {
      lines.push_back(*text);
    } else {
      const auto& r = std::get<Record>(e);
      std::string line;
      line.reserve(16 + r.name.size() + r.operand.size());
      append_list_head(line, r.offset, r.shown_opcode, r.name);
      line += r.operand;
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace kivo::disassembler
