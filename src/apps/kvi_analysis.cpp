// kvi_analysis: decodes, checks and prints a .kvi image.
#include "kivo_compiler/analysis/command_line.hpp"

int main(int argc, char** argv) { return kivo::analysis::run_kvi_analysis(argc, argv); }
