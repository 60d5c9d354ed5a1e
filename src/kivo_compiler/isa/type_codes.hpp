// The node's type codes and modifier bits (the type byte of a value triple).
#pragma once

namespace kivo {

inline constexpr int TC_NONE = 0;
inline constexpr int TC_INT = 1;
inline constexpr int TC_STRING = 2;
inline constexpr int TC_FUNC = 3;
inline constexpr int TC_CFUNC = 4;
inline constexpr int TC_BOOL = 5;
inline constexpr int TC_TUPLE = 6;
inline constexpr int TC_ITER = 7;  // run-time only; never written by the compiler
inline constexpr int TC_BYTE_LIST = 8;
inline constexpr int TC_UNBOUND = 63;

inline constexpr int TCM_NVPARAM = 32;
// The 16-bit value is an offset into the image's data blob.
inline constexpr int TCM_BLOBOFS = 64;
// The 16-bit value is a RAM address (strings and byte lists returned by native code).
inline constexpr int TCM_DYNAMIC = 128;

}  // namespace kivo
