// The node's built-in functions as plain data: name, function number, kind,
// default result and smallest API group, in binding order. Needs nothing but
// the standard library, so programs that only read images can use it.
#pragma once
#include <cstddef>
#include <string_view>

namespace kivo {

// The constant result a stub entry stands for (never read by the compiler).
enum class DefaultResult { NotRecorded, Nothing, Zero, EmptyText, False };

// API groups of built-ins. COMMON is inside DEBUG, DEBUG inside ALL.
enum class BuiltinGroup { COMMON, DEBUG, ALL };

// One row per built-in, as constexpr data, so the table can be read at compile time and without
// the interpreter. The catalogue turns each row into a BuiltinFunc in table order, and that order
// becomes the binding order. Across the 78 rows each name occurs once, and each number occurs once
// with no gap from 0 through 77. The catalogue relies on this when it indexes an array of the
// table's size by number.
struct BuiltinRow {
  // The name scripts call the built-in by, and the key for name lookup and group lists. The
  // catalogue also matches it against its evaluator list, so only the rows named ord, len, random,
  // int, chr, str, range and type are callable at compile time.
  std::string_view name;
  // Unique and within 0 to 77, so lookup_builtin(int) can index an array directly and
  // builtin_row's first match is the only one.
  int number;             // function number, as a built-in reference holds it
  // Compared as text. The catalogue's is_kind_of walks from this kind through its parents, Callout
  // to Callback and DmCallout to Callout. As a result the callout row also counts as a Callback,
  // and the dmCallout row as both a Callout and a Callback.
  std::string_view kind;  // class of the entry
  // Every StubFunc row records a result: Nothing, Zero, EmptyText, or False for readPin. Every row
  // of any other kind has NotRecorded. The catalogue only stores this value and hands it out
  // through return_value().
  DefaultResult return_value;
  // Membership goes by enum order: a row belongs to every group at or above this one. So writePin
  // (COMMON) is listed for COMMON, DEBUG and ALL, sleep (DEBUG) for DEBUG and ALL, and eraseImage
  // (ALL) only for ALL. Reordering the enumerators would change every group's list.
  BuiltinGroup group;  // smallest group holding the name
};

// The one table of built-ins, in binding order.
inline constexpr BuiltinRow BUILTINS[] = {
    // Stubs without a result.
    {"resetVm", 27, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"eraseImage", 28, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"initVm", 30, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"bist", 38, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"setPinDir", 5, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"setPinPullup", 6, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"setPinSlew", 8, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"writePin", 9, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"monitorPin", 10, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"pulsePin", 11, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"initUart", 14, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"flowControl", 15, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"crossConnect", 16, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"uniConnect", 17, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"ucastSerial", 18, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"mcastSerial", 19, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"setChannel", 23, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"reboot", 25, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"writeChunk", 29, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"setSegments", 31, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"sleep", 33, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"rx", 34, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"setNetId", 36, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"stdinMode", 44, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"setRate", 46, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"cbusWr", 49, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"txPwr", 52, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"i2cInit", 53, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"i2cWrite", 54, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"spiInit", 57, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"spiWrite", 58, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"lcdPlot", 65, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"pokeRadio", 68, "StubFunc", DefaultResult::Nothing, BuiltinGroup::DEBUG},
    {"setRadioRate", 69, "StubFunc", DefaultResult::Nothing, BuiltinGroup::COMMON},
    {"updateDmxBuf", 70, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"daliInit", 76, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    {"daliTransaction", 77, "StubFunc", DefaultResult::Nothing, BuiltinGroup::ALL},
    // Stubs returning 0.
    {"getMs", 4, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG},
    {"readAdc", 12, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON},
    {"getLq", 20, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG},
    {"getChannel", 24, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON},
    {"getNetId", 37, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON},
    {"errno", 40, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG},
    {"call", 41, "StubFunc", DefaultResult::Zero, BuiltinGroup::ALL},
    {"vmStat", 42, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON},
    {"getEnergy", 50, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG},
    {"getI2cResult", 56, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON},
    {"getStat", 63, "StubFunc", DefaultResult::Zero, BuiltinGroup::COMMON},
    {"getDmxBuf", 71, "StubFunc", DefaultResult::Zero, BuiltinGroup::ALL},
    {"peekRadio", 67, "StubFunc", DefaultResult::Zero, BuiltinGroup::DEBUG},
    // Stubs returning an empty text.
    {"scanEnergy", 51, "StubFunc", DefaultResult::EmptyText, BuiltinGroup::DEBUG},
    {"spiRead", 59, "StubFunc", DefaultResult::EmptyText, BuiltinGroup::COMMON},
    {"cbusRd", 48, "StubFunc", DefaultResult::EmptyText, BuiltinGroup::ALL},
    // Entries of their own kind.
    {"rpc", 2, "Rpc", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"mcastRpc", 3, "McastRpc", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"readPin", 7, "StubFunc", DefaultResult::False, BuiltinGroup::COMMON},
    {"localAddr", 13, "LocalAddr", DefaultResult::NotRecorded, BuiltinGroup::DEBUG},
    {"rpcSourceAddr", 32, "RpcSourceAddr", DefaultResult::NotRecorded, BuiltinGroup::DEBUG},
    {"getInfo", 61, "GetInfo", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"i2cRead", 55, "I2cRead", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"spiXfer", 60, "SpiXfer", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"ord", 26, "Ord", DefaultResult::NotRecorded, BuiltinGroup::ALL},
    {"len", 35, "Len", DefaultResult::NotRecorded, BuiltinGroup::ALL},
    {"random", 43, "Random", DefaultResult::NotRecorded, BuiltinGroup::DEBUG},
    {"int", 45, "Int", DefaultResult::NotRecorded, BuiltinGroup::ALL},
    {"chr", 47, "Chr", DefaultResult::NotRecorded, BuiltinGroup::ALL},
    {"str", 64, "Str", DefaultResult::NotRecorded, BuiltinGroup::ALL},
    {"range", 73, "Range", DefaultResult::NotRecorded, BuiltinGroup::ALL},
    {"callback", 62, "Callback", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"callout", 66, "Callout", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"loadNvParam", 21, "LoadNvParam", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"saveNvParam", 22, "SaveNvParam", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"peek", 0, "Peek", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"poke", 1, "Poke", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"dmcastRpc", 74, "DmcastRpc", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"imageName", 39, "ImageName", DefaultResult::NotRecorded, BuiltinGroup::COMMON},
    {"type", 72, "TypeClass", DefaultResult::NotRecorded, BuiltinGroup::ALL},
    {"dmCallout", 75, "DmCallout", DefaultResult::NotRecorded, BuiltinGroup::ALL},
};

// The row with function number `number`, or null.
constexpr const BuiltinRow* builtin_row(int number) {
  // A linear scan over the 78 rows. Being constexpr it can run at compile time, and a number
  // outside 0 to 77 walks the whole table.
  for (const auto& r : BUILTINS)
    if (r.number == number) return &r;
  // Null for an unknown number such as -1 or 78, so callers must check before dereferencing.
  return nullptr;
}

}  // namespace kivo
