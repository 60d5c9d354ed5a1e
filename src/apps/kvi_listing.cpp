// kvi_listing: prints the 3.7 instruction listing of every function of the
// given Python files, without running them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/standard_output.hpp"
#include "kivo_compiler/core/usage_problem.hpp"
#include "kivo_compiler/listing/listing.hpp"

namespace {

// Printed whole for -h or --help; usage_lines cuts its Usage block for error messages.
constexpr const char* HELP =
    "kvi_listing: print the 3.7 instruction listing of every function of Python files,\n"
    "without running them.\n"
    "\n"
    "Usage:\n"
    "  kvi_listing FILE.py...\n"
    "  kvi_listing -h|--help\n"
    "\n"
    "Options:\n"
    "  -h --help  show this text\n"
    "\n"
    "A file whose name starts with - follows -- (kvi_listing -- -f.py).\n";

// Returns the text from "Usage:" up to the first blank line after it plus a newline, i.e. the two
// usage lines.
std::string usage_lines() {
  const std::string text = HELP;
  const auto start = text.find("Usage:");
  return text.substr(start, text.find("\n\n", start) - start) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0] when there is one.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> files;
  bool options_ended = false, bad = false;
  for (const auto& a : args) {
    // A lone "-" or any word not starting with '-' is a file name, and after "--" every word is
    // one.
    if (options_ended || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      options_ended = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(HELP, stdout);
      return kivo::finish_standard_output("kvi_listing", 0);
    } else {
      // An unknown option does not stop the scan; it is reported after the loop, like a missing
      // file list.
      bad = true;
    }
  }
  if (bad || files.empty()) {
    const std::string text = kivo::usage_error_text(
        "kvi_listing", kivo::usage_problem(HELP, args, {{"FILE.py"}, {}, true}), usage_lines());
    std::fputs(text.c_str(), stderr);
    // Status 2 marks a usage error, apart from status 1 for a file that cannot be read or listed.
    return 2;
  }
  int status = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kvi_listing: cannot read %s\n", file.c_str());
      status = 1;
      // An unreadable file sets status 1 but the remaining files are still listed.
      continue;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
      std::string out;
      // Each function's block is headed by "### qualname @firstlineno".
      for (const auto& f : kivo::listing::listings_of_source(text.str(), "<string>")) {
        out += "### " + f.qualname + " @" + std::to_string(f.firstlineno) + "\n";
        out += f.text;
        out += "\n";
      }
      // The output is built in full before writing, so a file that throws partway prints none of
      // its listings.
      std::fwrite(out.data(), 1, out.size(), stdout);
    } catch (const std::exception& e) {
      // Flushes earlier files' listings so they appear before this error line.
      std::fflush(stdout);
      std::fprintf(stderr, "kvi_listing: %s: %s\n", file.c_str(), e.what());
      status = 1;
    }
  }
  return kivo::finish_standard_output("kvi_listing", status);
}
