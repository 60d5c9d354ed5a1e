/*
 * Turns a simulator value into the text it prints as. Both entry points share append_form and
 * differ only in whether a str at the top level is quoted. Every tuple item is formed as nested,
 * so a str there goes through the analyser's literal quoting.
 */
#include "kivo_compiler/sim/print_form.hpp"

#include "kivo_compiler/analysis/pprint.hpp"

namespace kivo::sim {

namespace {

void append_form(std::string& out, const Value& v, const Naming& names, bool nested) {
  switch (v.kind()) {
    case Kind::None: out += "None"; return;
    case Kind::Bool: out += v.num() ? "True" : "False"; return;
    case Kind::Int: out += std::to_string(v.num()); return;
    case Kind::Str:
      if (nested)
        analysis::append_literal(out, v.str_bytes());
      else
        out += v.str_bytes();
      return;
    case Kind::Func: out += "<function " + names.function_name(static_cast<std::uint16_t>(v.num())) + ">"; return;
    case Kind::Builtin: out += "<built-in " + names.builtin_name(v.num()) + ">"; return;
    case Kind::Iter: out += "<iterator>"; return;
    case Kind::ByteList: {
      out += '[';
      bool first = true;
      // Byte list items print as plain decimal numbers whatever `nested` is, e.g. [1, 2].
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
      // A one-item tuple keeps a trailing comma, as in (5,); () and (1, 2) get none.
      if (items.size() == 1) out += ',';
      out += ')';
      return;
    }
    // An unbound value adds nothing to the text.
    case Kind::Unbound: return;
  }
}

}  // namespace

std::string print_form(const Value& v, const Naming& names) {
  std::string out;
  append_form(out, v, names, false);
  return out;
}

std::string item_form(const Value& v, const Naming& names) {
  std::string out;
  append_form(out, v, names, true);
  return out;
}

}  // namespace kivo::sim
