/*
 * Checks the registry that api and outgoing fill, keyed by function name: api registers a function
 * for sync-only use and, given an ApiOption, records a response function, while outgoing registers
 * without sync-only unless its option says so. Either call can take the function directly or
 * return a decorator for it, and a later registration under the same name replaces the earlier
 * record.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/driver/registration.hpp"

using namespace kivo;

namespace {
// Executes source in a fresh globals dict and returns the object bound to name there; the
// interpreter is started first if needed.
py::Ref define(const char* source, const char* name) {
  py::ensure_started();
  py::Ref globals = py::check(PyDict_New());
  py::check(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
  return py::Ref::borrow(PyDict_GetItemString(globals.get(), name));
}
}  // namespace

TEST(Registration, ApiAndOutgoingRecordsByName) {
  py::Ref ping = define("def ping(): pass\n", "ping");
  py::Ref reply = define("def reply(x): pass\n", "reply");
  py::Ref status = define("def status(): pass\n", "status");

  EXPECT_EQ(api(ping), ping);
  // With an option and no function, api returns a decorator; applying it to status records reply
  // as status's response.
  EXPECT_EQ(api(ApiOption{reply})(status), status);
  EXPECT_EQ(outgoing(reply, OutgoingOption{false}), reply);

  const auto& t = registered_functions();
  ASSERT_TRUE(t.count("ping") && t.count("status") && t.count("reply"));
  EXPECT_EQ(t.at("ping").func, ping);
  EXPECT_TRUE(t.at("ping").sync_only);
  EXPECT_FALSE(t.at("ping").response);
  EXPECT_EQ(t.at("status").response, reply);
  EXPECT_FALSE(t.at("reply").sync_only);
  EXPECT_FALSE(t.at("reply").response);
}

// tick is registered twice, first through api with a response and then through the outgoing
// decorator with true; the record must hold only the second: its function, no response, sync-only.
TEST(Registration, SecondRegistrationReplacesTheFirst) {
  py::Ref first = define("def tick(): pass\n", "tick");
  py::Ref second = define("def tick(): return 1\n", "tick");
  py::Ref resp = define("def resp(): pass\n", "resp");
  api(first, ApiOption{resp});
  outgoing(OutgoingOption{true})(second);
  const Function& f = registered_functions().at("tick");
  EXPECT_EQ(f.func, second);
  EXPECT_FALSE(f.response);
  EXPECT_TRUE(f.sync_only);
}
