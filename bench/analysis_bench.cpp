// Analysing the largest image we can lay out (near 64 KB) against plain
// `bzip2 -dc` of its compressed stream: the analyser's own cost (deciphering,
// decoding, checks, disassembly, printing) on top of decompression. Both run
// as processes; the in-process decode is measured too.
#include <cstdio>
#include <fstream>

#include "../tests/analysis/image_fixture.hpp"
#include "kivo_compiler/analysis/kvi_to_dict.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/envelope/bzip.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "bench_support.hpp"

namespace {

using namespace kivo::test;

using namespace kivo_bench;

// Strings, tuples, byte lists and functions that use them, up to just
// below the 16-bit limit of the image.
Bytes largest_image() {
  ImageParts p;
  std::vector<int> strings, tuples, lists;
  // Each string goes into blob as one length byte followed by its text, with its offset kept in
  // strings; "configuration text 00042" is 24 characters, so each entry takes 25 bytes and the
  // 1,680 strings fill 42,000 bytes.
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
    // Tuple i pairs the constant of string i with the number i, so only the first 500 strings are
    // used by tuples.
    const auto s = triple(66, strings[static_cast<std::size_t>(i)]);
    const auto n = triple(1, i);
    // The count 2 comes before the two entries, as the count 10 comes before each list's ten
    // bytes.
    p.blob.push_back(2);
    p.blob.insert(p.blob.end(), s.begin(), s.end());
    p.blob.insert(p.blob.end(), n.begin(), n.end());
  }
  for (int i = 0; i < 300; ++i) {
    lists.push_back(static_cast<int>(p.blob.size()));
    p.blob.push_back(10);
    // The cast wraps values past 255, so list 299 holds 43 through 52.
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
      // Indexes skip the 200 function constants. The 2,680 constants less 200 leave 2,480, and f *
      // 8 + k never exceeds 1,599, so the modulo never wraps and c stays within 200..1,799, which
      // are all string constants.
      const int c = functions + (f * 8 + k) % static_cast<int>(p.constants.size() - functions);
      // The index is written high byte first, so c = 1,799 gives 0x07, 0x07.
      p.functions.insert(p.functions.end(),
                         {0x7C, static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c), 0x01});
    }
    p.functions.push_back(0x53);
  }
  return build_image(p);
}

// Builds the image once and writes it twice under a per-process temporary directory: sealed by the
// envelope as the analyser's input, and as a bare bzip2 stream of the unsealed image for the
// decompression floor.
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

// A function-local static builds the files on first use and removes them at exit through ~Files.
Files& files() {
  static Files f;
  return f;
}

// The work happens in child processes, so iterations are counted in real time.
void BM_AnalyseLargestImage(benchmark::State& state) {
  time_program(state, {(BINARY_DIR / "bin" / "kvi_analysis").string(), files().kvi.string()}, true);
  state.counters["image_bytes"] = static_cast<double>(files().image.size());
}
BENCHMARK(BM_AnalyseLargestImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Bzip2DecompressFloor(benchmark::State& state) {
  // A bare program name skips time_program's existence check and is looked up on PATH; if bzip2
  // cannot be run, the benchmark is skipped through its exit status.
  time_program(state, {"bzip2", "-dc", files().bz2.string()}, true);
}
BENCHMARK(BM_Bzip2DecompressFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Decodes the raw image directly, with no envelope and no decompression; DoNotOptimize keeps the
// formatted text from being discarded.
void BM_DecodeAndPrintInProcess(benchmark::State& state) {
  for (auto _ : state) {
    const auto d = kivo::analysis::image_to_dict(files().image);
    benchmark::DoNotOptimize(kivo::analysis::pformat(d));
  }
}
// Without UseRealTime, this benchmark reports this thread's processor time.
BENCHMARK(BM_DecodeAndPrintInProcess)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed only when both benchmarks ran without error and the floor's time is above zero.
  print_ratio(reporter.times, "BM_AnalyseLargestImage", "BM_Bzip2DecompressFloor", "bzip2 -dc");
  benchmark::Shutdown();
  return 0;
}
