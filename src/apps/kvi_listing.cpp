// kvi_listing: prints the 3.7 instruction listing of every function of the
// given Python files, without running them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/standard_output.hpp"
#include "kivo_compiler/listing/listing.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kvi_listing FILE.py...\n", stderr);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kvi_listing: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
      std::string out;
      for (const auto& f : kivo::listing::listings_of_source(text.str(), "<string>")) {
        out += "### " + f.qualname + " @" + std::to_string(f.firstlineno) + "\n";
        out += f.text;
        out += "\n";
      }
      std::fwrite(out.data(), 1, out.size(), stdout);
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "kvi_listing: %s: %s\n", argv[i], e.what());
      status = 1;
    }
  }
  return kivo::finish_standard_output("kvi_listing", status);
}
