#include "kivo_compiler/native/kivo_c_stub.hpp"

#include "kivo_compiler/core/errors.hpp"

namespace kivo::native {

namespace {

instructions::InstructionPtr make(InstructionOwner* owner, listing::Op op,
                                  std::optional<long long> number, std::string details = "") {
  const auto* cls = KivoFunc::instruction_class(op);
  if (!cls) throw InternalError("opcode map lacks " + std::string(listing::op_name(op)));
  return cls->make(owner, std::nullopt, std::string(listing::op_name(op)), number,
                   std::move(details), 0);
}

}  // namespace

// Laid out in interpreter-offset space as a translated call would be:
//   0 LOAD_GLOBAL call, 3 LOAD_CONST _wrapped_<symbol>, 6 + 3i LOAD_FAST i,
//   3N + 6 CALL_FUNCTION N + 1, 3N + 9 RETURN_VALUE.
KivoCStub::KivoCStub(const std::string& symbol, int num_arguments_) {
  name = symbol;
  num_arguments = num_arguments_;
  num_locals = 0;
  const int n = num_arguments_;
  instructions[0] = make(this, listing::LOAD_GLOBAL, 0, "call");
  instructions[3] = Instruction::LoadCString(this, symbol);
  for (int i = 0; i < n; ++i) instructions[6 + 3 * i] = make(this, listing::LOAD_FAST, i);
  instructions[3 * n + 6] = make(this, listing::CALL_FUNCTION, n + 1);
  instructions[3 * n + 9] = make(this, listing::RETURN_VALUE, std::nullopt);
}

}  // namespace kivo::native
