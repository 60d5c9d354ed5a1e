// The embedded interpreter buffers its own stdout and stderr; they are
// flushed before the compiler writes to the same streams or ends, so that a
// script's prints keep their place and are not lost.
#pragma once

namespace kivo::driver {

void flush_interpreter_streams();

}  // namespace kivo::driver
