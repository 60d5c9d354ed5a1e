// kvi_analysis: decodes, checks and prints a .kvi image.
#include <filesystem>

#include "kivo_compiler/analysis/command_line.hpp"
#include "kivo_compiler/analysis/heap_reservation.hpp"
#include "kivo_compiler/core/standard_output.hpp"

// Reserves heap, runs the analyser, then passes its status to finish_standard_output with the
// program's file name, or "kvi_analysis" when argv is empty.
int main(int argc, char** argv) {
  kivo::analysis::reserve_heap();
  const int status = kivo::analysis::run_kvi_analysis(argc, argv);
  return kivo::finish_standard_output(
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "kvi_analysis", status);
}
