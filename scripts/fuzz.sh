#!/usr/bin/env bash
# Fuzzes the image analyser's decoder and the simulator with libFuzzer and
# AddressSanitizer, each for a bounded time (FUZZ_SECONDS, default 60, and
# SIM_FUZZ_SECONDS, default 30) from the seed corpus: the hand-built images
# in fuzz/corpus plus, when the compiler works, images it writes for the
# examples. Fails if either fuzzer finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
sim_seconds="${SIM_FUZZ_SECONDS:-30}"

cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kvi_decoder_fuzz kvi_sim_fuzz kvi_fuzz_open_image -j2 >/dev/null

corpus="$build/corpus"
rm -rf "$corpus" "$build/findings"
mkdir -p "$corpus" "$build/findings"
cp fuzz/corpus/* "$corpus/"

# Real images: the examples as the compiler writes them (run from each
# script's own folder, where its imports lie), deciphered and decompressed.
generator="$PWD/${KIVO_BUILD_DIR:-build}/bin/kvi_generator"
if [ -x "$generator" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  while IFS= read -r script; do
    out="$work/$(basename "$(dirname "$script")")_$(basename "$script" .py).kvi"
    (cd "$(dirname "$script")" && "$generator" "$(basename "$script")" "$out") >/dev/null 2>&1 || rm -f "$out"
  done < <(find examples -name '*.py' ! -name 'test_*.py' | sort)
  if compgen -G "$work/*.kvi" >/dev/null; then
    "$build/fuzz/kvi_fuzz_open_image" "$corpus" "$work"/*.kvi || true
  fi
fi
echo "fuzz: $(ls "$corpus" | wc -l) seeds"

# fuzz TARGET SECONDS: runs one target on its own copy of the corpus.
fuzz() {
  local target="$1" secs="$2" work="$build/corpus-$1" log="$build/$1.log" status=0
  rm -rf "$work"
  cp -r "$corpus" "$work"
  echo "fuzz: $target, ${secs}s"
  "$build/fuzz/$target" \
    -max_total_time="$secs" -max_len=65537 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/" "$work" \
    >"$log" 2>&1 || status=$?
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" || true
  if [ "$status" -ne 0 ] || compgen -G "$build/findings/*" >/dev/null; then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED, inputs kept in $build/findings" >&2
    return 1
  fi
}

fuzz kvi_decoder_fuzz "$seconds"
fuzz kvi_sim_fuzz "$sim_seconds"
echo "fuzz: nothing found"
