// The kvi_generator program: command line, the disassembly and compile
// paths, and how their failures end the program.
#pragma once

namespace kivo::driver {

// Runs the program; returns its exit status.
int kvi_generator_main(int argc, char** argv);

}  // namespace kivo::driver
