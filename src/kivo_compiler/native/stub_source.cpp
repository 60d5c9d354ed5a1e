/*
 * Generates the C text of the stub: an #include of the imported file, one wrapper per declaration,
 * and, unless there is exactly one declaration, a _junk_stub function. _junk_stub calls every
 * wrapper, so all of them stay reachable from the linker's single entry symbol. write_wrapper
 * emits its temporaries first, then the argument conversions, then the call with the result stored
 * back on the stack. top_function names the entry symbol that matches this layout.
 */
#include "kivo_compiler/native/stub_source.hpp"

namespace kivo::native {

namespace {

bool is_simple(const std::string& type_word) { return SIMPLE_TYPES().count(type_word) != 0; }

void line(std::string& out, int indent, const std::string& text) {
  out.append(static_cast<size_t>(indent), ' ');
  out += text;
  out += '\n';
}

// One wrapper. The N arguments sit at stack[-N] .. stack[-1]; the result
// replaces the called object two slots below the first argument.
void write_wrapper(std::string& out, const CDeclaration& d) {
  const auto& F = d.name();
  const int n = static_cast<int>(d.num_parameters());
  // Stack indices count back from the top. With n = 2, the arguments are stack[-2] and stack[-1],
  // and the result goes to stack[-4].
  auto slot = [](int index) { return "stack[" + std::to_string(index) + "]"; };

  line(out, 0, "void " + std::string(WRAPPED_PREFIX) + F +
                   "(uint8_t num_args, py_obj *stack, uint8_t __farflash *unused)");
  line(out, 0, "{");
  // Every temporary is declared at the head of the block, before any statement.
  if (!is_simple(d.return_type())) line(out, 4, "uint8_t __generic *_return_value;");
  for (int i = 0; i < n; ++i) {
    const auto& [type, name] = d.signature[static_cast<size_t>(i) + 1];
    if (!is_simple(type)) line(out, 4, "uint8_t __generic *temp_" + name + ";");
  }
  std::string arguments;
  for (int i = 0; i < n; ++i) {
    const auto& [type, name] = d.signature[static_cast<size_t>(i) + 1];
    const int index = i - n;
    // A str or byte_list argument whose type carries TCM_BLOBOFS holds an offset into the data
    // blob, which is added to BLOB to form a flash pointer. Otherwise the value itself is taken as
    // a data address.
    if (type == "str" || type == "byte_list") {
      line(out, 4, "if (" + slot(index) + ".type & TCM_BLOBOFS)");
      line(out, 8, "temp_" + name + " = (uint8_t __flash *) (BLOB + " + slot(index) + ".value);");
      line(out, 4, "else");
      line(out, 8, "temp_" + name + " = (uint8_t *) " + slot(index) + ".value;");
    }
    if (!arguments.empty()) arguments += ", ";
    // Simple types pass the stack value directly; the others pass their converted temporary.
    arguments += is_simple(type) ? slot(index) + ".value" : "temp_" + name;
  }
  const std::string result = slot(-n - 2);
  const std::string call = F + "(" + arguments + ");";
  if (is_simple(d.return_type())) {
    // SIMPLE_TYPES and KIVO_TYPES have the same keys, so a simple return type always finds its
    // type code here.
    line(out, 4, result + ".type = " + KIVO_TYPES().at(d.return_type()) + ";");
    line(out, 4, result + ".value = " + call);
  } else {
    // Any result type that is neither simple nor "str" is tagged as a byte list.
    const std::string type_code = d.return_type() == "str" ? "TC_STRING" : "TC_BYTE_LIST";
    line(out, 4, "_return_value = " + call);
    line(out, 4, "if (_return_value == NULL)");
    line(out, 4, "{");
    line(out, 8, result + ".type = TC_NONE;");
    line(out, 8, result + ".value = 0;");
    line(out, 4, "}");
    // NULL becomes None with value 0. A pointer equal to itself cast to __flash is stored as its
    // offset from BLOB, marked TCM_BLOBOFS. Any other pointer is stored as its address, marked
    // TCM_DYNAMIC.
    line(out, 4, "else if (_return_value == (uint8_t __flash *) _return_value)");
    line(out, 4, "{");
    line(out, 8, result + ".type = " + type_code + " | TCM_BLOBOFS;");
    line(out, 8, result + ".value = (int16_t) (_return_value - (uint8_t __flash *) BLOB);");
    line(out, 4, "}");
    line(out, 4, "else");
    line(out, 4, "{");
    line(out, 8, result + ".type = " + type_code + " | TCM_DYNAMIC;");
    line(out, 8, result + ".value = (int16_t) ((uint8_t *)_return_value);");
    line(out, 4, "}");
  }
  line(out, 0, "}");
  line(out, 0, "");
}

}  // namespace

std::string stub_source(const std::string& base_name, const std::vector<CDeclaration>& api) {
  std::string out;
  line(out, 0, "#include \"" + base_name + ".c\"");
  line(out, 0, "");
  for (const auto& d : api) write_wrapper(out, d);
  // With zero declarations, _junk_stub has an empty body but still gives the linker an entry
  // symbol.
  if (api.size() != 1) {
    line(out, 0, "void " + std::string(JUNK_STUB) + "(void)");
    line(out, 0, "{");
    // The calls pass no arguments and null pointers; they only make each wrapper referenced.
    for (const auto& d : api) line(out, 4, std::string(WRAPPED_PREFIX) + d.name() + "(0, NULL, NULL);");
    line(out, 0, "}");
  }
  return out;
}

std::string top_function(const std::vector<CDeclaration>& api) {
  return api.size() == 1 ? WRAPPED_PREFIX + api.front().name() : JUNK_STUB;
}

}  // namespace kivo::native
