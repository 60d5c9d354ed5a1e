// kvi_sim: runs a .kvi image on the host with its hooks on a virtual clock.
#include "kivo_compiler/sim/command_line.hpp"

int main(int argc, char** argv) { return kivo::sim::run_kvi_sim(argc, argv); }
