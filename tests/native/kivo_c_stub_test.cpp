/*
 * Checks the bytecode that KivoCStub produces to forward a script call to a native function. A
 * fake ScanContext gives the global and the named constant fixed indices and records which names
 * were asked for. The helper compiled() first scans every instruction record against that context,
 * then compiles. The expected bytes are a leading fast-space count equal to the argument count, a
 * load of the global "call", a load of the constant _wrapped_<name>, one LOAD_FAST per argument,
 * CALL_FUNCTION and RETURN_VALUE.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/native/kivo_c_stub.hpp"

namespace kivo::native {
namespace {

// Hands out constants and globals with fixed indices and records the names
// the stub asked for.
class Context : public ScanContext {
 public:
  // Stubs should ask only for a named constant and a global; any literal request fails the test
  // but still returns a value, so compiling can go on and report more.
  std::shared_ptr<KivoValue> get_constant(const listing::Literal&, const std::string& text,
                                          const std::optional<std::string>&) override {
    ADD_FAILURE() << "native stubs load no literal: " << text;
    return with_index(0);
  }
  std::shared_ptr<KivoValue> get_named_constant(const std::string& text,
                                                const std::optional<std::string>& file) override {
    constants.push_back(text);
    EXPECT_FALSE(file) << "native stubs have no source file";
    // 0x0102 and 0x0304 differ in both bytes, so the expected output shows the operand byte order:
    // 0x01, 0x02 after LOAD_CONST.
    return with_index(0x0102);
  }
  std::shared_ptr<KivoValue> get_global(const std::string& name) override {
    globals.push_back(name);
    return with_index(0x0304);
  }
  // The value type is irrelevant to the stub, which reads only the index; KivoBool just carries
  // it.
  static std::shared_ptr<KivoValue> with_index(int index) {
    auto v = std::make_shared<KivoBool>(true);
    v->index = index;
    return v;
  }
  std::vector<std::string> constants, globals;
};

std::vector<std::uint8_t> compiled(KivoCStub& stub, Context& context) {
  // Scanning must come before compile, because each record resolves its constant and global
  // indices through the context during the scan.
  for (auto& [key, record] : stub.instructions) record->scan(context, stub, key);
  return stub.compile();
}

TEST(KivoCStub, ThreeParameters) {
  KivoCStub stub("crc", 3);
  EXPECT_EQ(stub.name, "crc");
  EXPECT_EQ(stub.describe(), "<KivoCStub crc>");
  EXPECT_EQ(stub.num_arguments, 3);
  EXPECT_EQ(stub.num_locals, 0);
  std::vector<int> keys;
  for (const auto& [key, record] : stub.instructions) keys.push_back(key);
  // Seven records for three parameters: global, constant, three fast loads, call and return, keyed
  // 3 apart.
  EXPECT_EQ(keys, (std::vector<int>{0, 3, 6, 9, 12, 15, 18}));

  Context context;
  // The call count is 4 because the wrapped constant is passed along with the three parameters; in
  // all, 1 + 3 + 3 + 3×2 + 3 + 1 = 17 bytes.
  EXPECT_EQ(compiled(stub, context), (std::vector<std::uint8_t>{3,                  // fast space
                                                                 0x74, 0x03, 0x04,   // LOAD_GLOBAL call
                                                                 0x7C, 0x01, 0x02,   // LOAD_CONST _wrapped_crc
                                                                 0x6E, 0, 0x6E, 1, 0x6E, 2,  // LOAD_FAST 0..2
                                                                 0x83, 0x00, 0x04,   // CALL_FUNCTION 4
                                                                 0x53}));            // RETURN_VALUE
  EXPECT_EQ(context.globals, std::vector<std::string>{"call"});
  EXPECT_EQ(context.constants, std::vector<std::string>{"_wrapped_crc"});
}

TEST(KivoCStub, NoParameters) {
  KivoCStub stub("ready", 0);
  Context context;
  // With no parameters, no LOAD_FAST is emitted and the call takes just the constant: 1 + 3 + 3 +
  // 3 + 1 = 11 bytes.
  EXPECT_EQ(compiled(stub, context),
            (std::vector<std::uint8_t>{0, 0x74, 0x03, 0x04, 0x7C, 0x01, 0x02, 0x83, 0x00, 0x01, 0x53}));
}

}  // namespace
}  // namespace kivo::native
