#include "kivo_compiler/values/catalogue.hpp"

#include <array>
#include <map>

#include "kivo_compiler/values/builtin_object.hpp"
#include "kivo_compiler/values/compile_time_calls.hpp"

namespace kivo {

namespace {
using D = DefaultResult;
using G = BuiltinGroup;

struct Row {
  const char* name;
  int number;
  const char* kind;
  DefaultResult return_value;
  BuiltinGroup group;  // smallest group holding the name
  BuiltinFunc::Evaluator evaluator;
};

// The one table of built-ins, in binding order.
constexpr std::array<Row, 78> ROWS{{
    // Stubs without a result.
    {"resetVm", 27, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"eraseImage", 28, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"initVm", 30, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"bist", 38, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"setPinDir", 5, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"setPinPullup", 6, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"setPinSlew", 8, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"writePin", 9, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"monitorPin", 10, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"pulsePin", 11, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"initUart", 14, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"flowControl", 15, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"crossConnect", 16, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"uniConnect", 17, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"ucastSerial", 18, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"mcastSerial", 19, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"setChannel", 23, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"reboot", 25, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"writeChunk", 29, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"setSegments", 31, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"sleep", 33, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"rx", 34, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"setNetId", 36, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"stdinMode", 44, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"setRate", 46, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"cbusWr", 49, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"txPwr", 52, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"i2cInit", 53, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"i2cWrite", 54, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"spiInit", 57, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"spiWrite", 58, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"lcdPlot", 65, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"pokeRadio", 68, "StubFunc", D::Nothing, G::DEBUG, nullptr},
    {"setRadioRate", 69, "StubFunc", D::Nothing, G::COMMON, nullptr},
    {"updateDmxBuf", 70, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"daliInit", 76, "StubFunc", D::Nothing, G::ALL, nullptr},
    {"daliTransaction", 77, "StubFunc", D::Nothing, G::ALL, nullptr},
    // Stubs returning 0.
    {"getMs", 4, "StubFunc", D::Zero, G::DEBUG, nullptr},
    {"readAdc", 12, "StubFunc", D::Zero, G::COMMON, nullptr},
    {"getLq", 20, "StubFunc", D::Zero, G::DEBUG, nullptr},
    {"getChannel", 24, "StubFunc", D::Zero, G::COMMON, nullptr},
    {"getNetId", 37, "StubFunc", D::Zero, G::COMMON, nullptr},
    {"errno", 40, "StubFunc", D::Zero, G::DEBUG, nullptr},
    {"call", 41, "StubFunc", D::Zero, G::ALL, nullptr},
    {"vmStat", 42, "StubFunc", D::Zero, G::COMMON, nullptr},
    {"getEnergy", 50, "StubFunc", D::Zero, G::DEBUG, nullptr},
    {"getI2cResult", 56, "StubFunc", D::Zero, G::COMMON, nullptr},
    {"getStat", 63, "StubFunc", D::Zero, G::COMMON, nullptr},
    {"getDmxBuf", 71, "StubFunc", D::Zero, G::ALL, nullptr},
    {"peekRadio", 67, "StubFunc", D::Zero, G::DEBUG, nullptr},
    // Stubs returning an empty text.
    {"scanEnergy", 51, "StubFunc", D::EmptyText, G::DEBUG, nullptr},
    {"spiRead", 59, "StubFunc", D::EmptyText, G::COMMON, nullptr},
    {"cbusRd", 48, "StubFunc", D::EmptyText, G::ALL, nullptr},
    // Entries of their own kind.
    {"rpc", 2, "Rpc", D::NotRecorded, G::COMMON, nullptr},
    {"mcastRpc", 3, "McastRpc", D::NotRecorded, G::COMMON, nullptr},
    {"readPin", 7, "StubFunc", D::False, G::COMMON, nullptr},
    {"localAddr", 13, "LocalAddr", D::NotRecorded, G::DEBUG, nullptr},
    {"rpcSourceAddr", 32, "RpcSourceAddr", D::NotRecorded, G::DEBUG, nullptr},
    {"getInfo", 61, "GetInfo", D::NotRecorded, G::COMMON, nullptr},
    {"i2cRead", 55, "I2cRead", D::NotRecorded, G::COMMON, nullptr},
    {"spiXfer", 60, "SpiXfer", D::NotRecorded, G::COMMON, nullptr},
    {"ord", 26, "Ord", D::NotRecorded, G::ALL, compile_time::ord},
    {"len", 35, "Len", D::NotRecorded, G::ALL, compile_time::len},
    {"random", 43, "Random", D::NotRecorded, G::DEBUG, compile_time::random},
    {"int", 45, "Int", D::NotRecorded, G::ALL, compile_time::int_},
    {"chr", 47, "Chr", D::NotRecorded, G::ALL, compile_time::chr},
    {"str", 64, "Str", D::NotRecorded, G::ALL, compile_time::str},
    {"range", 73, "Range", D::NotRecorded, G::ALL, compile_time::range},
    {"callback", 62, "Callback", D::NotRecorded, G::COMMON, nullptr},
    {"callout", 66, "Callout", D::NotRecorded, G::COMMON, nullptr},
    {"loadNvParam", 21, "LoadNvParam", D::NotRecorded, G::COMMON, nullptr},
    {"saveNvParam", 22, "SaveNvParam", D::NotRecorded, G::COMMON, nullptr},
    {"peek", 0, "Peek", D::NotRecorded, G::COMMON, nullptr},
    {"poke", 1, "Poke", D::NotRecorded, G::COMMON, nullptr},
    {"dmcastRpc", 74, "DmcastRpc", D::NotRecorded, G::COMMON, nullptr},
    {"imageName", 39, "ImageName", D::NotRecorded, G::COMMON, nullptr},
    {"type", 72, "TypeClass", D::NotRecorded, G::ALL, compile_time::type},
    {"dmCallout", 75, "DmCallout", D::NotRecorded, G::ALL, nullptr},
}};

// Kinds that derive from another kind rather than from KivoCFunc directly.
std::string_view parent_kind(std::string_view kind) {
  if (kind == "Callout") return "Callback";
  if (kind == "DmCallout") return "Callout";
  return "KivoCFunc";
}

struct Catalogue {
  std::vector<BuiltinPtr> entries;
  std::map<std::string, BuiltinPtr, std::less<>> by_name;
  std::array<BuiltinPtr, ROWS.size()> by_number;

  Catalogue() {
    for (const Row& r : ROWS) {
      auto e = std::make_shared<BuiltinFunc>(r.kind, r.name, r.number, r.return_value, r.group,
                                             r.evaluator);
      entries.push_back(e);
      by_name.emplace(r.name, e);
      by_number.at(static_cast<size_t>(r.number)) = e;
    }
  }
};

// Built once and never destroyed: entries may hold interpreter objects, and
// the interpreter outlives every static destructor's chance to release them.
const Catalogue& catalogue() {
  static const Catalogue* c = new Catalogue();
  return *c;
}
}  // namespace

BuiltinFunc::BuiltinFunc(std::string kind, std::string name, int number,
                         DefaultResult return_value, BuiltinGroup smallest_group,
                         Evaluator evaluator)
    : KivoCFunc(std::move(kind), std::move(name), number),
      return_value_(return_value),
      smallest_group_(smallest_group),
      evaluator_(evaluator) {}

bool BuiltinFunc::in_group(BuiltinGroup group) const {
  return static_cast<int>(smallest_group_) <= static_cast<int>(group);
}

bool BuiltinFunc::is_kind_of(std::string_view kind) const {
  const std::string own = class_name();
  for (std::string_view k = own; k != "KivoCFunc"; k = parent_kind(k))
    if (k == kind) return true;
  return kind == "KivoCFunc";
}

PyObject* BuiltinFunc::call(PyObject* args, PyObject* kwargs) const {
  if (!evaluator_)
    return PyErr_Format(PyExc_TypeError, "built-in function %s() is not callable at compile time",
                        name().c_str());
  if (kwargs && PyDict_Size(kwargs) > 0)
    return PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", name().c_str());
  return evaluator_(args);
}

py::Ref BuiltinFunc::object() const {
  if (!object_) object_ = make_builtin_object(func_num());
  return object_;
}

const std::vector<BuiltinPtr>& C_FUNCS() { return catalogue().entries; }

BuiltinPtr lookup_builtin(std::string_view name) {
  const auto& m = catalogue().by_name;
  auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

BuiltinPtr lookup_builtin(int number) {
  const auto& a = catalogue().by_number;
  if (number < 0 || static_cast<size_t>(number) >= a.size()) return nullptr;
  return a[static_cast<size_t>(number)];
}

std::vector<std::string> builtin_group(BuiltinGroup group) {
  std::vector<std::string> out;
  for (const auto& e : C_FUNCS())
    if (e->in_group(group)) out.push_back(e->name());
  return out;
}

BuiltinPtr builtin_from_object(PyObject* object) {
  auto number = builtin_object_number(object);
  return number ? lookup_builtin(*number) : nullptr;
}

}  // namespace kivo
