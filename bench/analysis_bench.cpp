// Analysing the largest image we can lay out (near 64 KB) against plain
// `bzip2 -dc` of its compressed stream: the analyser's own cost (deciphering,
// decoding, checks, disassembly, printing) on top of decompression. Both run
// as processes; the in-process decode is measured too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/analysis/image_fixture.hpp"
#include "kivo_compiler/analysis/kvi_to_dict.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/envelope/bzip.hpp"
#include "kivo_compiler/envelope/envelope.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kivo::test;

const fs::path BINARY_DIR = KIVO_BINARY_DIR;

int run_quiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Strings, tuples, byte lists and functions that use them, up to just
// below the 16-bit limit of the image.
Bytes largest_image() {
  ImageParts p;
  std::vector<int> strings, tuples, lists;
  auto next_string = [&](int i) {
    char s[32];
    std::snprintf(s, sizeof s, "configuration text %05d", i);
    strings.push_back(static_cast<int>(p.blob.size()));
    p.blob.push_back(static_cast<std::uint8_t>(std::string(s).size()));
    p.blob.insert(p.blob.end(), s, s + std::string(s).size());
  };
  for (int i = 0; i < 1680; ++i) next_string(i);
  for (int i = 0; i < 500; ++i) {
    tuples.push_back(static_cast<int>(p.blob.size()));
    const auto s = triple(66, strings[static_cast<std::size_t>(i)]);
    const auto n = triple(1, i);
    p.blob.push_back(2);
    p.blob.insert(p.blob.end(), s.begin(), s.end());
    p.blob.insert(p.blob.end(), n.begin(), n.end());
  }
  for (int i = 0; i < 300; ++i) {
    lists.push_back(static_cast<int>(p.blob.size()));
    p.blob.push_back(10);
    for (int k = 0; k < 10; ++k) p.blob.push_back(static_cast<std::uint8_t>(i + k));
  }
  const int functions = 200;
  for (int f = 0; f < functions; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", f);
    p.names.push_back(name);
  }
  // Exported functions come first in the constants table.
  const std::size_t code_len = 1 + 8 * 4 + 1;
  for (int f = 0; f < functions; ++f) p.constants.push_back(triple(3, static_cast<int>(f * code_len)));
  for (int s : strings) p.constants.push_back(triple(66, s));
  for (int t : tuples) p.constants.push_back(triple(70, t));
  for (int l : lists) p.constants.push_back(triple(72, l));
  for (int f = 0; f < functions; ++f) {
    p.functions.push_back(2);
    for (int k = 0; k < 8; ++k) {
      const int c = functions + (f * 8 + k) % static_cast<int>(p.constants.size() - functions);
      p.functions.insert(p.functions.end(),
                         {0x7C, static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c), 0x01});
    }
    p.functions.push_back(0x53);
  }
  return build_image(p);
}

struct Files {
  Bytes image;
  fs::path dir, kvi, bz2;
  Files()
      : image(largest_image()),
        dir(fs::temp_directory_path() / ("kivo_analysis_bench_" + std::to_string(getpid()))) {
    fs::create_directories(dir);
    kvi = dir / "large.kvi";
    bz2 = dir / "large.bz2";
    const Bytes sealed = kivo::envelope::seal_image(image);
    const Bytes packed = kivo::envelope::bzip2_compress(image);
    std::ofstream(kvi, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    std::ofstream(bz2, std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  }
  ~Files() { fs::remove_all(dir); }
};

Files& files() {
  static Files f;
  return f;
}

void BM_AnalyseLargestImage(benchmark::State& state) {
  const auto program = (BINARY_DIR / "bin" / "kvi_analysis").string();
  if (run_quiet({program, files().kvi.string()}) != 0) {
    state.SkipWithError("kvi_analysis failed on the image");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_quiet({program, files().kvi.string()}));
  state.counters["image_bytes"] = static_cast<double>(files().image.size());
}
BENCHMARK(BM_AnalyseLargestImage)->Unit(benchmark::kMillisecond);

void BM_Bzip2DecompressFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run_quiet({"bzip2", "-dc", files().bz2.string()}));
}
BENCHMARK(BM_Bzip2DecompressFloor)->Unit(benchmark::kMillisecond);

void BM_DecodeAndPrintInProcess(benchmark::State& state) {
  for (auto _ : state) {
    const auto d = kivo::analysis::image_to_dict(files().image);
    benchmark::DoNotOptimize(kivo::analysis::pformat(d));
  }
}
BENCHMARK(BM_DecodeAndPrintInProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
