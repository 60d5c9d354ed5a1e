// kvi_generator: compiles a Kivoscript file into a .kvi image.
#include "kivo_compiler/driver/driver.hpp"
#include "kivo_compiler/driver/process_memory.hpp"

int main(int argc, char** argv) {
  kivo::driver::prepare_process_memory();
  return kivo::driver::kvi_generator_main(argc, argv);
}
