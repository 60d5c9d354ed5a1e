/*
 * Keeps one process-wide table of registered functions by __name__. api and outgoing build the
 * record's flags and response, and enter stores the function itself.
 */
#include "kivo_compiler/driver/registration.hpp"

namespace kivo {

namespace {
std::map<std::string, Function>& table() {
  // Never destroyed: its references must not be released after the
  // interpreter is gone.
  static auto* functions = new std::map<std::string, Function>;
  return *functions;
}

py::Ref enter(const py::Ref& func, Function record) {
  const std::string name = py::str(py::attr(func, "__name__"));
  record.func = func;
  // The record arrives with an empty func, which is filled in above before the record is stored.
  table().insert_or_assign(name, std::move(record));
  return func;
}
}  // namespace

py::Ref api(const py::Ref& func, const ApiOption& option) {
  return enter(func, Function{py::Ref(), true, option.response});
}

Registrar api(const ApiOption& option) {
  // The option is captured by copy, so the registrar stays usable after the caller's option is
  // gone.
  return [option](const py::Ref& func) { return api(func, option); };
}

py::Ref outgoing(const py::Ref& func, const OutgoingOption& option) {
  return enter(func, Function{py::Ref(), option.sync_only, py::Ref()});
}

Registrar outgoing(const OutgoingOption& option) {
  return [option](const py::Ref& func) { return outgoing(func, option); };
}

const std::map<std::string, Function>& registered_functions() { return table(); }

}  // namespace kivo
