// The node's built-in functions as plain data: name, function number, kind,
// default result, smallest API group and argument count, in binding order. Needs nothing but
// the standard library, so programs that only read images can use it.
#pragma once
#include <cstddef>
#include <string_view>

namespace kivo {

// The constant result a stub entry stands for (never read by the compiler).
enum class DefaultResult { NotRecorded, Nothing, Zero, EmptyText, False };

// API groups of built-ins. COMMON is inside DEBUG, DEBUG inside ALL.
enum class BuiltinGroup { COMMON, DEBUG, ALL };

// How many arguments a built-in takes, from `least` to `most`. ANY_COUNT
// stands for built-ins whose count varies with their use or is not pinned
// down; calls of those are not counted.
struct ArgCount {
  int least;
  int most;  // -1: no upper limit
  constexpr bool fixed() const { return least == most; }
  constexpr bool admits(int n) const { return n >= least && (most < 0 || n <= most); }
};
inline constexpr ArgCount ANY_COUNT{0, -1};

struct BuiltinRow {
  std::string_view name;
  int number;             // function number, as a built-in reference holds it
  std::string_view kind;  // class of the entry
  DefaultResult return_value;
  BuiltinGroup group;  // smallest group holding the name
  ArgCount args;
};

// The one table of built-ins, in binding order.
inline constexpr BuiltinRow BUILTINS[] = {
    // Stubs without a result.
    {"resetVm", 27, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"eraseImage", 28, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"initVm", 30, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"bist", 38, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"setPinDir", 5, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"setPinPullup", 6, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"setPinSlew", 8, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"writePin", 9, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, {2, 2}},
    {"monitorPin", 10, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"pulsePin", 11, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"initUart", 14, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"flowControl", 15, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"crossConnect", 16, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"uniConnect", 17, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"ucastSerial", 18, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"mcastSerial", 19, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"setChannel", 23, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"reboot", 25, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"writeChunk", 29, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"setSegments", 31, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"sleep", 33, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"rx", 34, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"setNetId", 36, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"stdinMode", 44, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"setRate", 46, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"cbusWr", 49, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"txPwr", 52, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"i2cInit", 53, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"i2cWrite", 54, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"spiInit", 57, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"spiWrite", 58, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"lcdPlot", 65, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"pokeRadio", 68, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG, ANY_COUNT},
    {"setRadioRate", 69, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON, ANY_COUNT},
    {"updateDmxBuf", 70, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"daliInit", 76, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    {"daliTransaction", 77, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL, ANY_COUNT},
    // Stubs returning 0.
    {"getMs", 4, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG, {0, 0}},
    {"readAdc", 12, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON, {1, 1}},
    {"getLq", 20, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG, ANY_COUNT},
    {"getChannel", 24, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON, ANY_COUNT},
    {"getNetId", 37, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON, ANY_COUNT},
    {"errno", 40, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG, ANY_COUNT},
    {"call", 41, "StubFunc", DefaultResult::Zero, BuiltinGroup::ALL, ANY_COUNT},
    {"vmStat", 42, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON, ANY_COUNT},
    {"getEnergy", 50, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG, ANY_COUNT},
    {"getI2cResult", 56, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON, ANY_COUNT},
    {"getStat", 63, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON, ANY_COUNT},
    {"getDmxBuf", 71, "StubFunc", DefaultResult::Zero, BuiltinGroup::ALL, ANY_COUNT},
    {"peekRadio", 67, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG, ANY_COUNT},
    // Stubs returning an empty text.
    {"scanEnergy", 51, "StubFunc", DefaultResult::EmptyText, BuiltinGroup::DEBUG, ANY_COUNT},
    {"spiRead", 59, "StubFunc", DefaultResult::EmptyText, BuiltinGroup::COMMON, ANY_COUNT},
    {"cbusRd", 48, "StubFunc", DefaultResult::EmptyText, BuiltinGroup::ALL, ANY_COUNT},
    // Entries of their own kind.
    {"rpc", 2, "Rpc", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"mcastRpc", 3, "McastRpc", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"readPin", 7, "StubFunc", DefaultResult::False, BuiltinGroup::COMMON, {1, 1}},
    {"localAddr", 13, "LocalAddr", DefaultResult::NotRecorded, BuiltinGroup::DEBUG, {0, 0}},
    {"rpcSourceAddr", 32, "RpcSourceAddr", DefaultResult::NotRecorded, BuiltinGroup::DEBUG, {0, 0}},
    {"getInfo", 61, "GetInfo", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"i2cRead", 55, "I2cRead", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"spiXfer", 60, "SpiXfer", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"ord", 26, "Ord", DefaultResult::NotRecorded, BuiltinGroup::ALL, {1, 1}},
    {"len", 35, "Len", DefaultResult::NotRecorded, BuiltinGroup::ALL, {1, 1}},
    {"random", 43, "Random", DefaultResult::NotRecorded, BuiltinGroup::DEBUG, {0, 0}},
    {"int", 45, "Int", DefaultResult::NotRecorded, BuiltinGroup::ALL, {1, 1}},
    {"chr", 47, "Chr", DefaultResult::NotRecorded, BuiltinGroup::ALL, {1, 1}},
    {"str", 64, "Str", DefaultResult::NotRecorded, BuiltinGroup::ALL, {1, 1}},
    {"range", 73, "Range", DefaultResult::NotRecorded, BuiltinGroup::ALL, {1, 3}},
    {"callback", 62, "Callback", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"callout", 66, "Callout", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"loadNvParam", 21, "LoadNvParam", DefaultResult::NotRecorded, BuiltinGroup::COMMON, {1, 1}},
    {"saveNvParam", 22, "SaveNvParam", DefaultResult::NotRecorded, BuiltinGroup::COMMON, {2, 2}},
    {"peek", 0, "Peek", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"poke", 1, "Poke", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"dmcastRpc", 74, "DmcastRpc", DefaultResult::NotRecorded, BuiltinGroup::COMMON, ANY_COUNT},
    {"imageName", 39, "ImageName", DefaultResult::NotRecorded, BuiltinGroup::COMMON, {0, 0}},
    {"type", 72, "TypeClass", DefaultResult::NotRecorded, BuiltinGroup::ALL, {1, 1}},
    {"dmCallout", 75, "DmCallout", DefaultResult::NotRecorded, BuiltinGroup::ALL, ANY_COUNT},
};

// The row with function number `number`, or null.
constexpr const BuiltinRow* builtin_row(int number) {
  for (const auto& r : BUILTINS)
    if (r.number == number) return &r;
  return nullptr;
}

// The row named `name`, or null.
constexpr const BuiltinRow* builtin_row(std::string_view name) {
  for (const auto& r : BUILTINS)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace kivo
