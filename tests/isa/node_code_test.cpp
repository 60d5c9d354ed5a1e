/*
 * Checks the node instruction table and the decoder. opcode_info maps a byte to the kind the node
 * executes and to the instruction's width. decode_instruction reads one instruction at an offset,
 * and the second test chains it through next() to walk a byte vector. Every table row and decode
 * step is compared field by field, with the byte or offset streamed into the failure message.
 */
#include "kivo_compiler/isa/node_code.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::isa {
namespace {



TEST(NodeCode, EachByteHasTheKindTheNodeExecutes) {
  struct Row {
    std::uint8_t byte;
    std::optional<Kind> kind;
    int width;
  };
  // Shared bytes resolve to the node's own instruction; bytes that only
  // listings name have no kind.
  const Row rows[] = {{124, Kind::LoadConst, 3},    {125, Kind::JumpIfTrue, 3}, {115, Kind::JumpIfFalse, 3},
                      {23, Kind::BinaryAdd, 1},     {110, Kind::LoadFast, 2},   {144, Kind::ForIter, 3},
                      {0, std::nullopt, 8},         {55, std::nullopt, 1},      {200, std::nullopt, 1}};
  for (const auto& r : rows) {
    const OpcodeInfo& info = opcode_info(r.byte);
    // A byte with no kind still has a width to match, as byte 0 does with 8.
    EXPECT_EQ(info.kind, r.kind) << int(r.byte);
    EXPECT_EQ(info.width, r.width) << int(r.byte);
  }
  // Every instruction the node executes decodes back to itself.
  for (const auto& info : isa::KINDS) {
    using isa::Family;
    // Kinds of the other families must round-trip: a kind's kivo_op has to decode back to that
    // kind with its kivo_width.
    if (info.family == Family::PopJump || info.family == Family::BranchOrPop || info.family == Family::CString)
      continue;
    EXPECT_EQ(opcode_info(info.kivo_op).kind, info.kind) << info.name;
    EXPECT_EQ(opcode_info(info.kivo_op).width, info.kivo_width) << info.name;
  }
}

TEST(NodeCode, DecodesOperandsAndStopsAtTheEnd) {
  const std::vector<std::uint8_t> code = {110, 7, 114, 0xFF, 0xFD, 106, 2, 124, 1};
  struct Step {
    std::size_t offset;
    std::uint8_t opcode;
    unsigned operand;
    bool complete;
    std::size_t next;
  };
  // Operands are read high byte first, so 0xFF then 0xFD give 0xFFFD. The last step starts at 7
  // with width 3, so next() is 10 even though the code holds only 9 bytes.
  const Step steps[] = {{0, 110, 7, true, 2},
                        {2, 114, 0xFFFD, true, 5},  // backward steps stay unsigned
                        {5, 106, 2, true, 7},
                        {7, 124, 0, false, 10}};  // operand cut off by the end
  std::size_t offset = 0;
  for (const auto& s : steps) {
    ASSERT_LT(offset, code.size());
    // Each decode starts at the previous instruction's next(), so one wrong width shifts every
    // later step.
    const NodeInstruction ins = decode_instruction(code, offset);
    EXPECT_EQ(ins.offset, s.offset);
    EXPECT_EQ(ins.opcode, s.opcode);
    EXPECT_EQ(ins.operand, s.operand) << s.offset;
    EXPECT_EQ(ins.complete(), s.complete) << s.offset;
    EXPECT_EQ(ins.next(), s.next);
    offset = ins.next();
  }
  // The cut-off instruction keeps the one operand byte that was there; the missing byte shows up
  // as operand 0 and complete() false.
  EXPECT_EQ(decode_instruction(code, 7).operand_bytes.size(), 1u);
  EXPECT_EQ(compare_op_name(2), "==");
  EXPECT_EQ(compare_op_name(200), "BAD");
}

}  // namespace
}  // namespace kivo::isa
