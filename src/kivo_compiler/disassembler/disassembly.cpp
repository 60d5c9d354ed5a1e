#include "kivo_compiler/disassembler/disassembly.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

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

// " N (TEXT)", as format(" %u (%s)") writes it (TEXT ends at a zero byte),
// without the formatting machinery: every line of a listing has one.
std::string annotated(unsigned n, const char* text) {
  char digits[16];
  char* digits_end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const std::size_t text_len = std::strlen(text);
  std::string out;
  out.reserve(4 + static_cast<std::size_t>(digits_end - digits) + text_len);
  out += ' ';
  out.append(digits, digits_end);
  out += " (";
  out.append(text, text_len);
  out += ')';
  return out;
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
  const CodeView body = CodeView(code).subspan(1);
  // Most instructions take two or three bytes.
  entries_.reserve(entries_.size() + body.size() / 2 + 1);
  for (std::size_t offset = 0; offset < body.size();) {
    const NodeInstruction ins = decode_instruction(body, offset);
    const OpcodeInfo& info = *ins.info;
    Record r{static_cast<unsigned>(offset), info.shown_opcode,
             info.name.empty() ? "UNKNOWN" : std::string(info.name), ""};
    auto annotate = [&](const NameDict& dict) {
      auto it = dict.find(static_cast<int>(ins.operand));
      return annotated(ins.operand, it == dict.end() ? "?" : it->second.c_str());
    };
    using isa::Family;
    using isa::Kind;
    const auto family = info.kind ? isa::kind_info(*info.kind).family : Family::Plain;
    if (info.kind == Kind::CompareOp && ins.complete()) {
      r.operand = format(" %u (%s)", ins.operand, std::string(compare_op_name(ins.operand)).c_str());
    } else if (family == Family::Const && !constant_dict.empty() && ins.complete()) {
      r.operand = annotate(constant_dict);
    } else if ((family == Family::Global || family == Family::GlobalByte) && !global_dict.empty() &&
               ins.complete()) {
      r.operand = annotate(global_dict);
    } else if (info.width == 1) {
      r.operand = "";
    } else if (info.width <= 3 && ins.complete()) {
      r.operand = format(" %u", ins.operand);
    } else {
      // Any other width, or operand bytes cut off by the end of the input.
      r.operand = " :";
      for (std::size_t i = 0; i < ins.operand_bytes.size(); ++i)
        r.operand += format(i ? " %02X" : "%02X", ins.operand_bytes[i]);
      r.operand += ":";
    }
    entries_.emplace_back(std::move(r));
    offset = ins.next();
  }
}

void Disassembly::dump() const { dump(std::cout); }

void Disassembly::dump(std::ostream& out) const {
  for (const auto& e : entries_) {
    if (auto text = std::get_if<std::string>(&e)) {
      out << *text << "\n";
    } else {
      const auto& r = std::get<Record>(e);
      out << format("%5u (0x%02X) %-20s", r.offset, r.shown_opcode, r.name.c_str()) << r.operand
          << "\n";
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
      static constexpr char HEX[] = "0123456789ABCDEF";
      const auto op = static_cast<unsigned>(r.shown_opcode);
      char digits[16];
      char* digits_end = std::to_chars(digits, digits + sizeof digits, r.offset).ptr;
      std::string line;
      line.reserve(static_cast<std::size_t>(digits_end - digits) + 8 + r.name.size() + r.operand.size());
      line.append(digits, digits_end);
      line += ": (0x";
      if (op < 256) {
        line += HEX[op >> 4];
        line += HEX[op & 15];
      } else {
        line += format("%02X", op);
      }
      line += ") ";
      line += r.name.c_str();
      line += r.operand;
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace kivo::disassembler
