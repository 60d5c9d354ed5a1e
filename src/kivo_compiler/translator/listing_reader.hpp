// Reading a recorded 3.7 disassembler listing back into instruction records.
#pragma once
#include <string_view>
#include <vector>

#include "kivo_compiler/listing/record.hpp"

namespace kivo::translator {

// Every instruction line: [line number] spaces or ">>", the offset, one
// space, the opcode name, [spaces, the argument number], [" (details)"],
// the details running to the line's last ')'. Header and blank lines are
// passed over. One scan per line, however long its details are. Fails with
// InternalError on an opcode name the 3.7 set lacks or a number too large.
std::vector<listing::Record> read_listing(std::string_view text);

}  // namespace kivo::translator
