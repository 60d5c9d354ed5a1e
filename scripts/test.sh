#!/usr/bin/env bash
# Builds everything and runs every test: once in a normal build, once more
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz targets
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings fail the test builds.
scripts/setup.sh build -DKIVO_WERROR=ON
(cd build && ctest --output-on-failure -j "$(nproc)")

scripts/setup.sh build-asan -DKIVO_SANITIZE=ON -DKIVO_BENCH=OFF -DKIVO_WERROR=ON
(cd build-asan && ctest --output-on-failure -j "$(nproc)")

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
