// The constants package that scripts import, checked from the embedded
// interpreter against the compiler's own tables.
#include <gtest/gtest.h>

#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/isa/type_codes.hpp"

using namespace kivo;

namespace {
// Starts the interpreter on first use, so each test can run alone, then imports the module.
py::Ref module(const char* name) {
  py::ensure_started();
  return py::import(name);
}
long long as_int(const py::Ref& o) { return PyLong_AsLongLong(o.get()); }
// Subscripts a mapping; `check` throws when the key is missing.
py::Ref item(const py::Ref& mapping, const py::Ref& key) {
  return py::check(PyObject_GetItem(mapping.get(), key.get()));
}
}  // namespace

TEST(Kivostack, BuiltinNumbersEqualTheCatalogue) {
  py::Ref cfuncs = module("kivostack.constants.cfuncs");
  py::Ref by_name = py::attr(cfuncs, "CFUNCS_BY_NAME");
  py::Ref by_cfunc = py::attr(cfuncs, "NAMES_BY_CFUNC");
  // Both tables hold 78 entries, so the loop checks the whole mapping in each direction.
  ASSERT_EQ(PyDict_Size(by_name.get()), 78);
  ASSERT_EQ(C_FUNCS().size(), 78u);
  for (const auto& entry : C_FUNCS()) {
    // The package's name keys are bytes objects, not str.
    py::Ref cfunc = item(by_name, py::bytes_obj(entry->name()));
    EXPECT_EQ(as_int(py::attr(cfunc, "func_num")), entry->func_num()) << entry->name();
    // The reverse map is keyed by the record itself and gives back the name as bytes.
    EXPECT_EQ(py::bytes_data(item(by_cfunc, cfunc)), entry->name());
  }
  // A record made afresh finds the same entry.
  py::Ref CFunc = py::attr(module("kivostack.protocol.kivo_types"), "CFunc");
  // A new `CFunc(41)` is a separate object, yet it finds the entry named "call", so lookup goes by
  // value.
  EXPECT_EQ(py::bytes_data(item(by_cfunc, py::call(CFunc, {py::int_obj(41)}))), "call");
  py::Ref again = py::call(CFunc, {py::int_obj(41)});
  // Setting `func_num` fails with -1, so the record cannot be changed after it is built. The error
  // this leaves set is cleared, so it does not leak into later C API calls.
  EXPECT_EQ(PyObject_SetAttrString(again.get(), "func_num", py::int_obj(1).get()), -1);
  PyErr_Clear();
}

TEST(Kivostack, TypeCodesEqualTheCompilers) {
  py::Ref tc = module("kivostack.constants.type_codes");
  const std::vector<std::pair<const char*, int>> codes = {
      {"TC_NONE", TC_NONE},         {"TC_INT", TC_INT},           {"TC_STRING", TC_STRING},
      {"TC_FUNC", TC_FUNC},         {"TC_CFUNC", TC_CFUNC},       {"TC_BOOL", TC_BOOL},
      {"TC_TUPLE", TC_TUPLE},       {"TC_ITER", TC_ITER},         {"TC_BYTE_LIST", TC_BYTE_LIST},
      {"TC_UNBOUND", TC_UNBOUND},   {"TCM_NVPARAM", TCM_NVPARAM}, {"TCM_BLOBOFS", TCM_BLOBOFS},
      {"TCM_DYNAMIC", TCM_DYNAMIC}, {"Uint", 1},                  {"HexAddr", 2}};
  for (const auto& [name, value] : codes) EXPECT_EQ(as_int(py::attr(tc, name)), value) << name;
  // The module-level `Uint` is the member of `CastingTypes`.
  EXPECT_EQ(py::attr(tc, "Uint"), py::attr(py::attr(tc, "CastingTypes"), "Uint"));
}

TEST(Kivostack, ParameterNamesAndSharedValues) {
  py::Ref nv = module("kivostack.constants.nvparams");
  py::Ref names = py::attr(nv, "NV_PARAM_NAME_DICT");
  // Spot checks of the 52 names follow, including ids far apart.
  EXPECT_EQ(PyDict_Size(names.get()), 52);
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{
           {2, "NV_MAC_ADDR_ID"}, {19, "NV_KIVO_MAX_RETRIES_ID"}, {50, "NV_CRYPTO_TYPE"},
           {51, "NV_CRYPTO_KEY"}, {55, "NV_ALT_CRYPTO_KEY"}, {91, "NV_CSMA_TIMESLOT_SETTINGS_ID"}})
    EXPECT_EQ(py::str(item(names, py::int_obj(id))), name);
  // Ids 0, 1, 34, 128 and 254 have no name.
  for (int absent : {1, 128, 254, 0, 34})
    EXPECT_FALSE(PyDict_Contains(names.get(), py::int_obj(absent).get())) << absent;
  // Some constants share a value: two of them are 1, and the AES-128 key id equals the
  // `NV_CRYPTO_KEY` id 51.
  EXPECT_EQ(as_int(py::attr(nv, "NV_RESET_NV_PARAMS")), 1);
  EXPECT_EQ(as_int(py::attr(nv, "NV_NOT_FOUND")), 1);
  EXPECT_EQ(as_int(py::attr(nv, "NV_AES128_KEY_ID")), 51);
}

TEST(Kivostack, EveryModuleImportsAndPlatformStartsUnset) {
  for (const char* name :
       {"kivostack.constants.cpus", "kivostack.constants.feature_bits",
        "kivostack.constants.get_info", "kivostack.constants.mesh", "kivostack.constants.metrics",
        "kivostack.constants.misc", "kivostack.constants.platforms",
        "kivostack.constants.protocol_ids", "kivostack.constants.serial",
        "kivostack.constants.kivo_errors", "kivostack.constants.switchboard",
        "kivostack.constants.tcp", "kivostack.constants.time", "kivostack.constants.vm_status"})
    EXPECT_NO_THROW(module(name)) << name;
  // `PLATFORM` is None and the monotonic resolution is 0 until something sets them.
  EXPECT_EQ(py::attr(module("kivostack.constants"), "PLATFORM").get(), Py_None);
  EXPECT_EQ(as_int(py::attr(module("kivostack.constants.time"), "MONOTONIC_RESOLUTION_MS")), 0);

  py::Ref platforms = module("kivostack.constants.platforms");
  py::Ref ids = py::attr(platforms, "PLATFORM_IDS_BY_NAME");
  py::Ref names = py::attr(platforms, "PLATFORM_NAMES_BY_ID");
  EXPECT_EQ(PyDict_Size(ids.get()), 34);
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // `PyDict_Next` walks the dict from position 0 and hands back borrowed key and value pointers.
  while (PyDict_Next(ids.get(), &pos, &key, &value)) {
    long long id = PyLong_AsLongLong(value);
    // Ids lie in 0 to 35 with 21 and 22 left out, and each one maps back to a name.
    EXPECT_TRUE(id >= 0 && id <= 35 && id != 21 && id != 22) << id;
    EXPECT_TRUE(PyDict_Contains(names.get(), value));
  }

  py::Ref errors = py::attr(module("kivostack.constants.kivo_errors"), "ERROR_MESSAGES");
  // Error code 21 has a message, so the codes do not run from 0 to 20.
  EXPECT_EQ(PyDict_Size(errors.get()), 21);
  EXPECT_EQ(py::str(item(errors, py::int_obj(21))), "Exceeded Maximum Allocation Size");
}
