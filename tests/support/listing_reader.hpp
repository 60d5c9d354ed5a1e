// Reading a recorded 3.7 disassembler listing back into instruction records,
// for tests that translate listing texts.
#pragma once
#include <string_view>
#include <vector>

#include "kivo_compiler/listing/record.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"

namespace kivo::test {

// Every instruction line: [line number] spaces or ">>", the offset, one
// space, the opcode name, [spaces, the argument number], [" (details)"],
// the details running to the line's last ')'. Header and blank lines are
// passed over. One scan per line, however long its details are. A
// LOAD_CONST's details are read back into the constant (none for a code
// object). Fails with InternalError on an opcode name the 3.7 set lacks or a
// number too large.
std::vector<listing::Record> read_listing(std::string_view text);

// KivoFunc::from_listing of input.text read as above.
std::shared_ptr<KivoFunc> from_listing(const ListingInput& input);

}  // namespace kivo::test
