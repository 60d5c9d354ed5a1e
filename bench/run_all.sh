#!/usr/bin/env bash
# Runs every benchmark of bench/ once, then prints one line per ratio with
# its target. Usage: bench/run_all.sh [build-dir] [benchmark options...]
# (build the benchmarks first: cmake --build <build-dir> --target
# compile_bench analysis_bench listing_bench startup_bench sim_bench).
set -uo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
shift || true
benches=(compile_bench analysis_bench listing_bench startup_bench sim_bench mesh_bench python_call_bench)

results=$(mktemp)
trap 'rm -f "$results"' EXIT
status=0
for b in "${benches[@]}"; do
  exe="$build/bench/$b"
  # The binding's benchmark is a script over the build's kivo package.
  [ "$b" = python_call_bench ] && exe="bench/$b.py"
  if [ ! -x "$exe" ]; then
    echo "$b: $exe is missing" >&2
    status=1
    continue
  fi
  echo "=== $b"
  args=("$@")
  [ "$b" = python_call_bench ] && args=("$build")
  if ! "$exe" "${args[@]}" | tee -a "$results"; then
    echo "$b: failed" >&2
    status=1
  fi
done

# The target of each ratio the benchmarks print, kept here only (the README
# points here): "<= limit" or "< limit".
target_of() {
  case "$1" in
    "ratio compile/functions_300 / "*) echo "<= 1.10" ;;
    "ratio time per function 3000 / 300"*) echo "<= 1.30" ;;
    "peak memory compile/functions_3000"*) echo "< 250 MB" ;;
    "ratio BM_AnalyseLargestImage / "*) echo "<= 1.50" ;;
    "ratio BM_OurListings/"*) echo "<= 0.50" ;;
    "ratio BM_KviSimCall / "*) echo "<= 0.35" ;;
    "ratio coverage on / off"*) echo "<= 1.20" ;;
    "ratio interpreter time per instruction in the mesh / "*) echo "<= 1.30" ;;
    "binding overhead per call"*) echo "< 5" ;;
    *) echo "" ;;
  esac
}

# Whether the figure at the end of the line meets the target.
verdict() {
  local line="$1" target="$2"
  [ -z "$target" ] && { echo "no target"; return; }
  local value limit op
  value=$(sed -E 's/.*: ([0-9.]+)( MB| us)?$/\1/' <<<"$line")
  op=$(awk '{print $1}' <<<"$target")
  limit=$(awk '{print $2}' <<<"$target")
  if awk -v v="$value" -v l="$limit" -v op="$op" 'BEGIN { exit !((op == "<=" && v <= l) || (op == "<" && v < l)) }'; then
    echo "met (target $target)"
  else
    echo "MISSED (target $target)"
  fi
}

echo
echo "=== summary"
missing=0
while IFS= read -r line; do
  case "$line" in
    "ratio "* | "peak memory "* | "binding overhead "*)
      printf '%-70s %s\n' "$line" "$(verdict "$line" "$(target_of "$line")")"
      ;;
  esac
done <"$results"
grep -qE '^(ratio|peak memory|binding overhead) ' "$results" || missing=1
[ "$missing" -eq 0 ] || { echo "no ratios were printed" >&2; status=1; }
exit "$status"
