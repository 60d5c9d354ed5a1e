// Warnings about scripts whose image will not do what the script reads:
// values the node cannot hold, arguments that are dropped or miscounted,
// stores that cannot take effect, reads of unset locals, exports nobody
// asked for. None of them stops the compile.
#include <map>
#include <set>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/image/hook_handlers.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/values/cast.hpp"
#include "kivo_compiler/values/display.hpp"
#include "kivo_compiler/values/node_form.hpp"

namespace kivo {

namespace {

// Built-ins that change or stop a node when called remotely.
constexpr const char* RISKY_BUILTINS[] = {"eraseImage", "reboot", "poke", "writeChunk",
                                          "initVm", "saveNvParam", "call", "setNetId"};

using isa::Kind;

// A load of a constant, a linked symbol's name included.
bool is_const_load(const Instruction& r) {
  return r.kind() == Kind::LoadConst || r.kind() == Kind::LoadCString;
}

// For a store into or a deletion of an item or a slice of a value: where
// the value stored into lies among the operands, counted from the top.
std::optional<unsigned> container_depth(const Instruction& r) {
  const unsigned pops = isa::stack_effect(r.kind(), 0).pops;
  switch (r.kind()) {
    case Kind::StoreSubscr:
    case Kind::StoreSlice0: case Kind::StoreSlice1: case Kind::StoreSlice2: case Kind::StoreSlice3:
      return pops - 2;  // under the index or bounds, above the value stored
    case Kind::DeleteSubscr:
    case Kind::DeleteSlice0: case Kind::DeleteSlice1: case Kind::DeleteSlice2:
    case Kind::DeleteSlice3:
      return pops - 1;
    default:
      return std::nullopt;
  }
}

// Walks back from records[i] to the record that pushed the value lying
// `depth` places below the top when records[i] runs, following the stack
// through the line's straight code (rotations and copies included). Nothing
// when the walk leaves the line or meets a record that may jump.
std::optional<size_t> producer(const std::vector<std::pair<int, instructions::InstructionPtr>>& records,
                               size_t i, unsigned depth) {
  const int line = records[i].second->part_of_line_num;
  for (size_t k = i; k-- > 0;) {
    const Instruction& r = *records[k].second;
    if (r.part_of_line_num != line || r.info().flow != isa::Flow::Next) return std::nullopt;
    const unsigned operand = static_cast<unsigned>(r.number.value_or(0));
    const auto e = isa::stack_effect(r.kind(), operand);
    if (depth >= e.pushes) {
      depth = depth - e.pushes + e.pops;
      continue;
    }
    switch (r.kind()) {
      case Kind::RotTwo: case Kind::RotThree: case Kind::RotFour:
        // The top went down to the bottom of the rotated values.
        depth = depth + 1 < e.pushes ? depth + 1 : 0;
        continue;
      case Kind::DupTop: case Kind::DupTopX:
        if (e.pops == 0) return std::nullopt;
        depth %= e.pops;
        continue;
      default:
        return k;
    }
  }
  return std::nullopt;
}

// Net change of the stack depth for the records a call's arguments are
// made of; nothing for a record that may not go on with the next one (then
// the call is not checked).
std::optional<int> stack_effect(const Instruction& r) {
  if (r.info().flow != isa::Flow::Next) return std::nullopt;
  const auto e = isa::stack_effect(r.kind(), static_cast<unsigned>(r.number.value_or(0)));
  return static_cast<int>(e.pushes) - static_cast<int>(e.pops);
}

}  // namespace

std::vector<std::string> KviGenerator::literal_changes(const Instruction& load) const {
  const std::string& details = load.details;
  // Module-level values are warned about under their names.
  if (comp.global_variables.contains(details)) return {};
  py::Ref value;
  if (load.constant && PyLong_CheckExact(load.constant.value.get())) {
    // As written: the constant table holds it wrapped to 16 bits.
    value = load.constant.value;
  } else {
    const auto c = constants.find(details);
    if (c == constants.end() || std::dynamic_pointer_cast<CString>(c->second) ||
        !(std::dynamic_pointer_cast<KivoString>(c->second) ||
          std::dynamic_pointer_cast<KivoTuple>(c->second)))
      return {};
    value = c->second->value();
  }
  std::vector<std::string> out;
  for (const ValueFinding& f : inspect_value(value))
    if (!f.error) out.push_back(finding_message(f, {std::nullopt, value}));
  return out;
}

void KviGenerator::_warn_about_hazards() const {
  const std::string script = comp.script_path.empty() ? image_name + ".py" : comp.script_path;

  if (comp.api.empty()) {
    std::string risky;
    for (const char* name : RISKY_BUILTINS)
      if (api.count(name)) risky += std::string(risky.empty() ? "" : ", ") + name + "()";
    log::script_warning(script, 0,
                        "no API declaration: every public function and all " +
                            std::to_string(C_FUNCS().size()) +
                            " built-ins can be called remotely, " + risky +
                            " among them (declare what is meant with API(...))");
  }

  image::warn_about_hook_handlers(comp);

  // Module-level values that the image uses but cannot hold as written.
  std::set<std::string> used;
  for (const auto& [name, value] : constants) used.insert(name);
  for (const auto& [name, value] : globals) used.insert(name);
  for (const auto& [name, hazards] : comp.value_hazards) {
    if (!used.count(name)) continue;
    KivoscriptException place("");
    place_at_first_use(place, name);
    for (const std::string& hazard : hazards)
      log::script_warning(place.place_file().value_or(first_reference(name).value_or(script)),
                          place.place_line(), hazard);
  }

  for (const auto& fname : function_names) {
    auto f = script_function(fname);
    if (!f || !f->filename) continue;
    const std::string& file = *f->filename;

    if (f->function) {
      auto defaults = py::attr_opt(f->function, "__defaults__");
      auto kw_defaults = py::attr_opt(f->function, "__kwdefaults__");
      if ((defaults && defaults->get() != Py_None) || (kw_defaults && kw_defaults->get() != Py_None)) {
        int line = 0;
        if (auto code = py::attr_opt(f->function, "__code__"))
          line = static_cast<int>(PyLong_AsLong(py::attr(*code, "co_firstlineno").get()));
        log::script_warning(file, line,
                            "default argument values of " + printable_name(fname) +
                                "() are dropped on the node: every call must pass all " +
                                std::to_string(f->num_arguments) + " arguments");
      }
    }

    std::set<long long> stored_locals, warned_locals;
    std::set<std::pair<int, std::string>> warned;
    std::vector<std::pair<int, instructions::InstructionPtr>> records(f->instructions.begin(),
                                                                      f->instructions.end());
    for (size_t i = 0; i < records.size(); ++i) {
      const Instruction& r = *records[i].second;
      const int line = r.part_of_line_num;

      if (is_const_load(r) && warned.emplace(line, r.details).second)
        for (const std::string& change : literal_changes(r))
          log::script_warning(file, line, change);

      // A local read before anything is stored in it: the module-level
      // value of that name is not what the node reads.
      if (r.number && *r.number >= f->num_arguments) {
        if (r.kind() == Kind::StoreFast) stored_locals.insert(*r.number);
        if (r.kind() == Kind::LoadFast && !stored_locals.count(*r.number) &&
            warned_locals.insert(*r.number).second)
          log::script_warning(file, line,
                              "local variable " + printable_name(r.details) + " of " +
                                  printable_name(fname) +
                                  "() is read before it is assigned (add 'global " +
                                  printable_name(r.details) + "' if the module-level " +
                                  printable_name(r.details) + " is meant)");
      }

      // A store into a module-level value that became a constant.
      if (auto depth = container_depth(r)) {
        const auto k = producer(records, i, *depth);
        const Instruction* load = k ? records[*k].second.get() : nullptr;
        if (load && is_const_load(*load) && comp.global_variables.contains(load->details) &&
            constants.count(load->details) && warned.emplace(line, "store " + load->details).second)
          log::script_warning(file, line,
                              "store into " + printable_name(load->details) +
                                  ", a module-level value that no function assigns: it became "
                                  "a constant, which the node cannot change (assign it in a "
                                  "function with 'global " + printable_name(load->details) +
                                  "' to keep it a variable)");
      }

      // A call of a script function, or of a built-in of fixed count, with
      // another number of arguments than it takes: walk back over the
      // arguments to the callee.
      if (r.kind() == Kind::CallFunction && r.number) {
        int needed = static_cast<int>(*r.number) + 1;
        for (size_t k = i; k-- > 0;) {
          const Instruction& a = *records[k].second;
          auto effect = stack_effect(a);
          if (!effect) break;
          needed -= *effect;
          if (needed > 0) continue;
          if (needed == 0 && is_const_load(a)) {
            auto miscounted = [&](const std::string& name, long long takes) {
              log::script_warning(file, line,
                                  printable_name(name) + "() takes " + std::to_string(takes) +
                                      " argument(s) but is called with " +
                                      std::to_string(*r.number));
            };
            auto callee = script_function(a.details);
            if (callee && constants.count(a.details) && !lookup_builtin(a.details) &&
                callee->num_arguments != *r.number)
              miscounted(a.details, callee->num_arguments);
            // A built-in whose argument count is fixed (also under another name).
            const auto c = constants.find(a.details);
            const auto builtin =
                c == constants.end() ? nullptr : std::dynamic_pointer_cast<BuiltinFunc>(c->second);
            if (const BuiltinRow* row = builtin ? builtin_row(builtin->func_num()) : nullptr;
                row && row->args.fixed() && row->args.least != static_cast<int>(*r.number))
              miscounted(std::string(row->name), row->args.least);
          }
          break;
        }
      }
    }
  }
}

}  // namespace kivo
