#include "kivo_compiler/sim/print_form.hpp"

#include <cstdio>

namespace kivo::sim {

namespace {

void append_form(std::string& out, const Value& v, const Naming& names, bool nested) {
  switch (v.kind()) {
    case Kind::None: out += "None"; return;
    case Kind::Bool: out += v.num() ? "True" : "False"; return;
    case Kind::Int: out += std::to_string(v.num()); return;
    case Kind::Str: out += nested ? quoted(v.str_bytes()) : v.str_bytes(); return;
    case Kind::Func: out += "<function " + names.function_name(static_cast<std::uint16_t>(v.num())) + ">"; return;
    case Kind::Builtin: out += "<built-in " + names.builtin_name(v.num()) + ">"; return;
    case Kind::Iter: out += "<iterator>"; return;
    case Kind::ByteList: {
      out += '[';
      bool first = true;
      for (std::uint8_t b : v.list_items()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      return;
    }
    case Kind::Tuple: {
      const auto& items = v.tuple_items();
      out += '(';
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += ", ";
        append_form(out, items[k], names, true);
      }
      if (items.size() == 1) out += ',';
      out += ')';
      return;
    }
    case Kind::Unbound: return;
  }
}

}  // namespace

std::string print_form(const Value& v, const Naming& names) {
  std::string out;
  append_form(out, v, names, false);
  return out;
}

std::string quoted(const std::string& bytes) {
  const bool has_single = bytes.find('\'') != std::string::npos;
  const char quote = has_single && bytes.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : bytes) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 32 || c > 126) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

}  // namespace kivo::sim
