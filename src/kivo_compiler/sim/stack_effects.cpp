/*
 * Gives, for each node instruction kind, how many values it takes from the value stack and how
 * many it puts back when execution falls through to the next instruction. Fixed kinds return
 * constant pairs, while DupTopX, BuildList and CallFunction compute theirs from the operand. The
 * kinds grouped at the end of the switch, and any value outside it, get {0, 0}.
 */
#include "kivo_compiler/sim/stack_effects.hpp"

namespace kivo::sim {

using instructions::Kind;

// The result depends only on the kind, plus the operand for the three operand-sized kinds, so it
// holds for every occurrence of an instruction.
StackEffect stack_effect(Kind kind, unsigned operand) {
  switch (kind) {
    case Kind::Nop:
    case Kind::PrintNewLine:
    case Kind::BreakLoop:
    case Kind::PopBlock:
    case Kind::SetupLoop:
    case Kind::JumpForward:
    case Kind::JumpAbsolute:
    case Kind::DeleteGlobal:
    case Kind::DeleteFast:
      return {0, 0};
    case Kind::PopTop:
    case Kind::PrintItem:
    case Kind::StoreFast:
    case Kind::StoreGlobal:
    case Kind::ReturnValue:
      return {1, 0};
    case Kind::LoadConst:
    case Kind::LoadCString:
    case Kind::LoadGlobal:
    case Kind::LoadFast:
      return {0, 1};
    // A rotation only reorders the top values, so it takes and puts back the same number and the
    // stack depth stays the same.
    case Kind::RotTwo:
      return {2, 2};
    case Kind::RotThree:
      return {3, 3};
    case Kind::RotFour:
      return {4, 4};
    case Kind::DupTop:
      return {1, 2};
    case Kind::DupTopX:
      // Takes the top `operand` values and puts them back followed by their copies: an operand of
      // 3 gives {3, 6}, three values deeper.
      return {operand, 2 * operand};
    case Kind::UnaryNegative:
    case Kind::UnaryNot:
    case Kind::UnaryInvert:
    case Kind::GetIter:
    case Kind::Slice0:
    // The conditional jumps that keep their condition leave it on the stack, so here it counts as
    // taken and put back.
    case Kind::JumpIfTrue:
    case Kind::JumpIfFalse:
      return {1, 1};
    case Kind::BinaryPower:
    case Kind::BinaryMultiply:
    case Kind::BinaryDivide:
    case Kind::BinaryModulo:
    case Kind::BinaryAdd:
    case Kind::BinarySubtract:
    case Kind::BinarySubscr:
    case Kind::BinaryLeftShift:
    case Kind::BinaryRightShift:
    case Kind::BinaryAnd:
    case Kind::BinaryXor:
    case Kind::BinaryOr:
    case Kind::CompareOp:
    // Slice1 and Slice2 take the sequence and their one bound, against Slice3's two bounds.
    case Kind::Slice1:
    case Kind::Slice2:
      return {2, 1};
    case Kind::Slice3:
      return {3, 1};
    // The value, the sequence, then the bounds that are present.
    case Kind::StoreSlice0:
      return {2, 0};
    case Kind::StoreSlice1:
    case Kind::StoreSlice2:
      return {3, 0};
    case Kind::StoreSlice3:
      return {4, 0};
    case Kind::DeleteSlice0:
      return {1, 0};
    case Kind::DeleteSlice1:
    case Kind::DeleteSlice2:
      return {2, 0};
    case Kind::DeleteSlice3:
      return {3, 0};
    case Kind::StoreSubscr:  // value, container, index
      return {3, 0};
    case Kind::DeleteSubscr:
      return {2, 0};
    case Kind::BuildList:
      // An operand of 0 gives {0, 1}, an empty list pushed.
      return {operand, 1};
    case Kind::CallFunction:  // the callee and its arguments
      // With two arguments this gives {3, 1}: the callee and both arguments are taken and the
      // result is pushed.
      return {operand + 1, 1};
    case Kind::ForIter:
      return {1, 2};
    // These kinds are named only so that the switch covers the enum; they leave it through the
    // break and reach the final return.
    case Kind::PopJumpIfFalse:
    case Kind::PopJumpIfTrue:
    case Kind::JumpIfTrueOrPop:
    case Kind::JumpIfFalseOrPop:
    case Kind::Count_:
      break;
  }
  return {0, 0};  // not node instructions: they never come out of decoding
}

}  // namespace kivo::sim
