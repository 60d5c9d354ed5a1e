// Small fixtures for translator tests: listing text in the 3.7 layout, a
// stand-in for the image builder's constant and global tables, hex dumps.
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "support/listing_reader.hpp"

namespace kivo::test {

// One listing row: line number ("" unless it starts a line), offset, opcode,
// argument ("" for none), description ("" for none).
struct Row {
  std::string line;
  int offset;
  std::string op;
  std::string arg = "";
  std::string details = "";
};

// Formats rows exactly as the 3.7 disassembler lays them out.
inline std::string dis(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (!r.line.empty() && !out.empty()) out += "\n";
    char head[64];
    std::snprintf(head, sizeof head, "%3s     %2s%5d ", r.line.c_str(), "", r.offset);
    std::string text = head;
    if (r.arg.empty()) {
      text += r.op;
    } else {
      char body[96];
      std::snprintf(body, sizeof body, "%-20s %5s", r.op.c_str(), r.arg.c_str());
      text += body;
      if (!r.details.empty()) text += " (" + r.details + ")";
    }
    out += text + "\n";
  }
  return out;
}

inline KivoFuncPtr translate(const std::vector<Row>& rows, int num_arguments,
                             const std::string& name = "f") {
  ListingInput in;
  in.text = dis(rows);
  in.name = name;
  in.filename = "/scripts/script.py";
  in.num_arguments = num_arguments;
  in.code_repr = "<code object " + name + ">";
  return from_listing(in);
}

// The image builder's tables as scan sees them: preset indices, new
// constants numbered after the highest preset one.
class FakeBuilder : public ScanContext {
 public:
  std::map<std::string, int> constant_index;
  std::map<std::string, int> global_index;
  std::vector<std::pair<std::string, std::optional<std::string>>> constant_requests;

  // Constants by their printable form, whether they come by value or by
  // name; a literal must carry its key.
  ValuePtr get_constant(const listing::Literal& literal, const std::string& text,
                        const std::optional<std::string>& file) override {
    if (literal.key.empty()) throw InternalError("constant " + text + " without its key");
    return get_named_constant(text, file);
  }
  ValuePtr get_named_constant(const std::string& text,
                              const std::optional<std::string>& file) override {
    constant_requests.emplace_back(text, file);
    if (!constant_index.count(text)) {
      int next = 0;
      for (auto& [k, v] : constant_index) next = std::max(next, v + 1);
      constant_index[text] = next;
    }
    return value(constants_, text, constant_index[text]);
  }
  ValuePtr get_global(const std::string& name) override {
    if (!global_index.count(name)) throw InternalError("unknown global " + name);
    return value(globals_, name, global_index[name]);
  }

  // What the builder does to a global it folds into a constant.
  static void fold(KivoFunc& f, const std::string& name) {
    for (auto& [key, r] : f.instructions) {
      if (r->kind() != isa::Kind::LoadGlobal || r->details != name) continue;
      auto c = std::make_shared<Instruction>(isa::Kind::LoadConst, &f, "", "LOAD_CONST",
                                             "0", name, r->part_of_line_num);
      c->line_number = r->line_number;
      r = c;
    }
  }
  void scan(KivoFunc& f) {
    for (auto& [key, r] : f.instructions) r->scan(*this, f, key);
  }

 private:
  static ValuePtr value(std::map<std::string, ValuePtr>& cache, const std::string& key, int index) {
    auto& v = cache[key];
    if (!v) v = std::make_shared<KivoValue>();
    v->index = index;
    return v;
  }
  std::map<std::string, ValuePtr> constants_, globals_;
};

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (auto v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

}  // namespace kivo::test
