#include <map>

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/values/catalogue.hpp"

namespace kivo::sim {

const BuiltinInfo* builtin_info(int number) {
  static const std::map<int, BuiltinInfo> table = [] {
    std::map<int, BuiltinInfo> t;
    for (const auto& b : C_FUNCS()) {
      BuiltinInfo::Default d = BuiltinInfo::Default::NotRecorded;
      switch (b->return_value()) {
        case DefaultResult::NotRecorded: d = BuiltinInfo::Default::NotRecorded; break;
        case DefaultResult::Nothing: d = BuiltinInfo::Default::Nothing; break;
        case DefaultResult::Zero: d = BuiltinInfo::Default::Zero; break;
        case DefaultResult::EmptyText: d = BuiltinInfo::Default::EmptyText; break;
        case DefaultResult::False: d = BuiltinInfo::Default::False; break;
      }
      t.emplace(b->func_num(), BuiltinInfo{b->name(), d});
    }
    return t;
  }();
  const auto it = table.find(number);
  return it == table.end() ? nullptr : &it->second;
}

int builtin_number(std::string_view name) {
  const auto b = lookup_builtin(name);
  return b ? b->func_num() : -1;
}

}  // namespace kivo::sim
