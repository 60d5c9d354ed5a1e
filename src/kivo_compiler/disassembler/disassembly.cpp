#include "kivo_compiler/disassembler/disassembly.hpp"

#include <cstdio>
#include <iostream>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/instructions/opcode_table.hpp"

namespace kivo::disassembler {

namespace {

std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const TableEntry* entry_for(const std::string& name) {
  for (const auto& [n, e] : INSTR_CLASSES_DICT())
    if (n == name) return &e;
  return nullptr;
}

}  // namespace

const std::vector<std::pair<std::string, TableEntry>>& INSTR_CLASSES_DICT() {
  static const auto table = [] {
    std::vector<std::pair<std::string, TableEntry>> t;
    for (const auto& [name, cls] : instructions::get_instructions()) {
      if (name == "JUMP_IF_FALSE_OR_POP" || name == "JUMP_IF_TRUE_OR_POP") continue;
      t.emplace_back(name, TableEntry{cls.KIVO_OP(), cls.KIVO_WIDTH()});
    }
    for (const auto& e : instructions::NODE_JUMP_NAMES) {
      const auto& info = instructions::kind_info(e.kind);
      t.emplace_back(std::string(e.name), TableEntry{info.kivo_op, info.kivo_width});
    }
    return t;
  }();
  return table;
}

const std::map<int, std::string>& CLASS_NAME_DICT() {
  static const auto table = [] {
    std::map<int, std::string> t;
    for (const auto& [name, e] : INSTR_CLASSES_DICT()) t[e.kivo_op] = name;
    // A byte the compiler never emits, listed as the add it once was.
    t[55] = "INPLACE_ADD";
    return t;
  }();
  return table;
}

const std::vector<std::string>& COMPARE_OPS() {
  static const std::vector<std::string> ops = {
      "<", "<=", "==", "!=", ">", ">=", "in", "not in", "is", "is not", "exception match", "BAD"};
  return ops;
}

Disassembly::Disassembly(KivoFunc& function, const NameDict& global_dict,
                         const NameDict& constant_dict) {
  std::vector<std::uint8_t> code;
  try {
    code = function.compile();
  } catch (const InternalError& e) {
    throw KivoscriptException::in_function(
        std::string("cannot list the function: ") + e.what(),
        function.text());
  }
  entries_.emplace_back(function.name + "():");
  decode(code, global_dict, constant_dict);
}

Disassembly::Disassembly(const std::vector<std::uint8_t>& code, const NameDict& global_dict,
                         const NameDict& constant_dict) {
  decode(code, global_dict, constant_dict);
}

void Disassembly::decode(const std::vector<std::uint8_t>& code, const NameDict& global_dict,
                         const NameDict& constant_dict) {
  if (code.empty()) return;
  entries_.emplace_back(format("fast_space=%d", code[0]));
  const std::size_t size = code.size() - 1;
  const std::uint8_t* bytes = code.data() + 1;
  std::size_t offset = 0;
  while (offset < size) {
    const int byte = bytes[offset];
    const auto& names = CLASS_NAME_DICT();
    auto named = names.find(byte);
    Record r{static_cast<unsigned>(offset), byte, "", ""};
    std::size_t width = 1;
    if (named == names.end()) {
      r.name = "UNKNOWN";
    } else {
      const TableEntry* e = entry_for(named->second);
      r.name = named->second;
      r.shown_opcode = e->kivo_op;
      width = static_cast<std::size_t>(e->kivo_width);
    }
    const std::size_t available = std::min(width - 1, size - offset - 1);
    const std::uint8_t* operand = bytes + offset + 1;
    const bool complete = available == width - 1;
    const unsigned index = width == 2 && available == 1 ? operand[0]
                           : available >= 2             ? operand[0] * 256u + operand[1]
                                                        : 0;
    auto annotate = [&](const NameDict& dict) {
      auto it = dict.find(static_cast<int>(index));
      return format(" %u (%s)", index, it == dict.end() ? "?" : it->second.c_str());
    };
    if (r.name == "COMPARE_OP" && available == 1) {
      const auto& ops = COMPARE_OPS();
      r.operand = format(" %d (%s)", operand[0],
                         operand[0] < ops.size() ? ops[operand[0]].c_str() : "BAD");
    } else if (r.name == "LOAD_CONST" && !constant_dict.empty() && complete) {
      r.operand = annotate(constant_dict);
    } else if (ends_with(r.name, "_GLOBAL") && !global_dict.empty() && complete) {
      r.operand = annotate(global_dict);
    } else if (width == 1) {
      r.operand = "";
    } else if (width == 2 && complete) {
      r.operand = format(" %d", operand[0]);
    } else if (width == 3 && complete) {
      r.operand = format(" %u", index);
    } else {
      // Any other width, or operand bytes cut off by the end of the input.
      r.operand = " :";
      for (std::size_t i = 0; i < available; ++i)
        r.operand += format(i ? " %02X" : "%02X", operand[i]);
      r.operand += ":";
    }
    entries_.emplace_back(std::move(r));
    offset += width;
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
      lines.push_back(format("%u: (0x%02X) %s", r.offset, r.shown_opcode, r.name.c_str()) +
                      r.operand);
    }
  }
  return lines;
}

}  // namespace kivo::disassembler
