// Loaders built from hand-written function descriptions instead of a script.
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/instructions/instruction.hpp"
#include "kivo_compiler/listing/record.hpp"
#include "kivo_compiler/loader/interop.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/values/catalogue.hpp"

namespace kivo {

namespace {
const std::string* text_item(const DescriptionItem& item) { return std::get_if<std::string>(&item); }

bool is_label(const DescriptionItem& item) {
  const std::string* t = text_item(item);
  return t && !t->empty() && t->back() == ':';
}

// The details of a described argument: a built-in's name stands for the
// catalogue entry, anything else gives its printable form.
std::string details_of(const DescriptionItem& arg) {
  if (const std::string* t = text_item(arg)) return lookup_builtin(*t) ? *t : text_repr(*t);
  if (const long long* n = std::get_if<long long>(&arg)) return std::to_string(*n);
  return "None";
}
// The constant a described LOAD_CONST loads; none for a built-in's name,
// which is loaded by name.
listing::Literal literal_of(const DescriptionItem& arg) {
  py::ensure_started();
  py::Ref value;
  if (const std::string* t = text_item(arg)) {
    if (lookup_builtin(*t)) return {};
    value = py::str_obj(*t);
  } else if (const long long* n = std::get_if<long long>(&arg)) {
    value = py::int_obj(*n);
  } else {
    value = py::none();
  }
  return {value, listing::constant_key(value.get())};
}
}  // namespace

void KivoCompiler::build_descriptions(const std::vector<FunctionDescription>& specifics) {
  for (const FunctionDescription& fd : specifics) {
    api.push_back(ApiDeclaration{{fd.name}, ApiOptions{}, std::nullopt, 0});
    InstructionMap instructions;
    std::map<std::string, int> labels;
    std::vector<std::pair<instructions::InstructionPtr, std::string>> references;
    int offset = 0;
    for (const InstructionDescription& desc : fd.instructions) {
      size_t first = 0;
      if (!desc.empty() && is_label(desc.front())) {
        labels[*text_item(desc.front())] = offset;
        first = 1;
      }
      size_t count = desc.size() - first;
      const std::string* op = count >= 1 ? text_item(desc[first]) : nullptr;
      if (!op || count > 2)
        throw InternalError("function " + fd.name +
                            ": an instruction description is ([label:], opcode, [argument])");
      const auto* cls = instructions::find_instruction_class(*op);
      if (!cls) throw NotFoundError(*op);
      DescriptionItem arg = count == 2 ? desc[first + 1] : DescriptionItem{};
      const long long* n = std::get_if<long long>(&arg);
      auto record = (*cls)(nullptr, "", *op, std::to_string(n ? *n : 0), details_of(arg), 0);
      if (cls->kind() == isa::Kind::LoadConst) record->constant = literal_of(arg);
      // A trailing "name:" always refers to a label, even when meant as a constant.
      if (is_label(desc.back())) references.emplace_back(record, *text_item(desc.back()));
      instructions[offset] = record;
      offset += record->WIDTH;
    }
    for (auto& [record, label] : references) {
      auto it = labels.find(label);
      if (it == labels.end()) throw NotFoundError(label);
      record->number = it->second;
    }
    function_dict.set(fd.name, KivoFunc::from_description(fd.name, fd.num_arguments,
                                                          fd.num_locals, std::move(instructions)));
  }
}

}  // namespace kivo
