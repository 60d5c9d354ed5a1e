// kvi_generator: compiles a Kivoscript file into a .kvi image.
#include "kivo_compiler/driver/driver.hpp"

int main(int argc, char** argv) { return kivo::driver::kvi_generator_main(argc, argv); }
