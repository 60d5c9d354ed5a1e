#include "kivo_compiler/analysis/command_line.hpp"

#include <docopt/docopt.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/analysis/kvi_to_dict.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/core/usage_problem.hpp"
#include "kivo_compiler/core/version.hpp"

namespace kivo::analysis {

namespace {

constexpr const char* USAGE =
    "KVI analyzer\n"
    "\n"
    "    Usage:\n"
    "        %(prog)s [--help]\n"
    "        %(prog)s [-v] KVI_FILE\n"
    "\n"
    "    Options:\n"
    "    -h --help     Show help\n"
    "    -v --verbose  Verbose output\n";

// The usage lines alone, as shown after a command line that fits neither.
std::string usage_lines(const std::string& text) {
  const auto start = text.find("Usage:");
  const auto end = text.find("\n\n", start);
  return text.substr(start, end - start) + "\n";
}

// docopt.cpp reads an upper-case word as an argument only if every character
// is an upper-case letter, so KVI_FILE is handed to it in angle brackets.
std::string for_parser(std::string text) {
  for (auto at = text.find("KVI_FILE"); at != std::string::npos; at = text.find("KVI_FILE", at + 10))
    text.replace(at, 8, "<KVI_FILE>");
  return text;
}

// The command lines nearly every run has: one file that does not start
// with '-', at most one -v or --verbose. Parsing the usage text costs more
// than analysing a small image, so these skip the parser; they mean the
// same to it. Anything else (options in other spellings, help, version,
// errors) goes to the parser.
struct PlainCommand {
  std::string file;
  bool verbose = false;
};

std::optional<PlainCommand> plain_command(int argc, const char* const* argv) {
  PlainCommand c;
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-v" || arg == "--verbose") {
      if (c.verbose) return std::nullopt;
      c.verbose = true;
    } else if (!arg.empty() && arg[0] != '-' && !have_file) {
      c.file = arg;
      have_file = true;
    } else {
      return std::nullopt;
    }
  }
  if (!have_file) return std::nullopt;
  return c;
}

void write_err(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string usage_text(const std::string& prog) {
  std::string text = USAGE;
  const std::string mark = "%(prog)s";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + prog.size()))
    text.replace(at, mark.size(), prog);
  return text;
}

int run_kvi_analysis(int argc, const char* const* argv) {
  std::string path;
  bool verbose = false;
  if (auto plain = plain_command(argc, argv)) {
    path = std::move(plain->file);
    verbose = plain->verbose;
  } else {
    const std::string prog = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "kvi_analysis";
    const std::string text = usage_text(prog);
    std::map<std::string, docopt::value> args;
    try {
      args = docopt::docopt_parse(for_parser(text),
                                  std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                                  /*help=*/true, /*version=*/true);
    } catch (const docopt::DocoptExitHelp&) {
      std::fputs(text.c_str(), stdout);
      return 0;
    } catch (const docopt::DocoptExitVersion&) {
      std::printf("%s\n", VERSION);
      return 0;
    } catch (const docopt::DocoptArgumentError&) {
      const std::vector<std::string> given(argv + (argc > 0 ? 1 : 0), argv + argc);
      write_err(usage_error_text(prog, usage_problem(text, given, {{"KVI_FILE"}, {}, false}), usage_lines(text)));
      return 1;
    }
    const docopt::value& file = args["<KVI_FILE>"];
    if (!file || !file.isString()) {  // the bare command line: nothing to read
      write_err("no KVI_FILE given\n" + usage_lines(text));
      return 1;
    }
    path = file.asString();
    verbose = args["--verbose"].asBool();
  }

  log::set_threshold(verbose ? log::Level::DEBUG : log::Level::WARNING);
  // Every check is made while decoding: nothing is printed for an image
  // that fails one.
  // The decoded image and the analysis (tens of thousands of small blocks)
  // stay allocated until the process ends, rather than being freed one by
  // one just before it does.
  struct Kept {
    DecodedImage image;
    Value analysis;
  };
  static Kept* kept = nullptr;
  delete kept;
  kept = new Kept;
  try {
    kept->image = read_image(path);
    kept->analysis = image_to_dict(kept->image);
  } catch (const KivoscriptException& e) {
    write_err(std::string(e.what()) + "\n");
    return 1;
  } catch (const std::exception& e) {
    write_err(path + ": " + e.what() + "\n");
    return 1;
  }
  pprint(stdout, kept->analysis);
  return 0;
}

}  // namespace kivo::analysis
