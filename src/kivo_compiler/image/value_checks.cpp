// Values the image would carry but the node cannot hold: refused with the
// place where a function first uses them, before the layout walks them.
#include <algorithm>
#include <set>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/values/display.hpp"

namespace kivo {

namespace {

using isa::Kind;

// Why a constant can never be a byte list item (an int or bool 0..255), or
// nothing when it can be one.
std::optional<std::string> not_a_byte(const ValuePtr& v, const Instruction& load) {
  const std::string& details = load.details;
  if (std::dynamic_pointer_cast<KivoBool>(v)) return std::nullopt;
  if (auto i = std::dynamic_pointer_cast<KivoInt>(v)) {
    // A literal is judged as written, before any 16-bit wrap.
    const bool literal = load.constant && PyLong_CheckExact(load.constant.value.get());
    const py::Ref written = literal ? load.constant.value : py::Ref();
    int overflow = 0;
    const long long n =
        written ? PyLong_AsLongLongAndOverflow(written.get(), &overflow) : i->number();
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    if (overflow == 0 && n >= 0 && n <= 255) return std::nullopt;
    return written ? details : std::to_string(i->number());
  }
  if (std::dynamic_pointer_cast<KivoString>(v) || std::dynamic_pointer_cast<KivoTuple>(v) ||
      std::dynamic_pointer_cast<KivoNone>(v) || std::dynamic_pointer_cast<KivoByteList>(v))
    return short_repr(v->value());
  return printable_name(details);
}

}  // namespace

void KviGenerator::_check_values() const {
  const std::string script = comp.script_path.empty() ? image_name + ".py" : comp.script_path;
  auto check = [&](const std::string& name) {
    auto fault = comp.value_faults.find(name);
    if (fault == comp.value_faults.end()) return;
    KivoscriptException e(fault->second);
    place_at_first_use(e, name);
    if (!e.has_place()) e.at(first_reference(name).value_or(script), 0);
    throw e;
  };
  for (const auto& [name, value] : constants) check(name);
  for (const auto& [name, value] : globals) check(name);
}

void KviGenerator::_check_list_displays() const {
  for (const auto& fname : function_names) {
    auto f = script_function(fname);
    if (!f) continue;
    std::vector<std::pair<int, instructions::InstructionPtr>> records(f->instructions.begin(),
                                                                      f->instructions.end());
    // Records that a jump reaches (the first kept one at or after its
    // target): control may enter there without the records before.
    std::set<int> targets;
    for (const auto& [key, ins] : records)
      if (auto target = ins->interpreter_target(key)) {
        auto at = f->instructions.lower_bound(static_cast<int>(*target));
        if (at != f->instructions.end()) targets.insert(at->first);
      }
    for (size_t i = 0; i < records.size(); ++i) {
      const Instruction& r = *records[i].second;
      if (r.kind() != Kind::BuildList || !r.number || *r.number <= 0) continue;
      // Walk back over the records that make the items: values pushed while
      // a later record still waits for operands are those operands; the
      // rest are the items, the last item first.
      long long items = *r.number;
      long long operands = 0;
      for (size_t k = i; k-- > 0 && items > 0 && !targets.count(records[k + 1].first);) {
        const Instruction& a = *records[k].second;
        if (a.info().flow != isa::Flow::Next) break;
        const auto e =
            isa::stack_effect(a.kind(), static_cast<unsigned>(a.number.value_or(0)));
        long long pushed = e.pushes;
        const long long feeding = std::min(operands, pushed);
        operands -= feeding;
        pushed -= feeding;
        if (pushed == 1 && a.kind() == Kind::LoadConst) {
          const auto c = constants.find(a.details);
          if (c != constants.end()) {
            if (auto why = not_a_byte(c->second, a)) {
              auto error =
                  KivoscriptException::in_function("list display of " + printable_name(fname) +
                                                       "() can never be a byte list: its item " +
                                                       *why + " is not an int or bool 0..255",
                                                   f->text(), f->name);
              if (f->filename) error.at(*f->filename, r.part_of_line_num);
              throw error;
            }
          }
        }
        items -= pushed;
        operands += e.pops;
      }
    }
  }
}

}  // namespace kivo
