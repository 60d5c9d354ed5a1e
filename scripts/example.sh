#!/usr/bin/env bash
# Builds the tools, compiles an example script into an image and shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
example="${1:-examples/blink/blink.py}"
out="build/examples/$(basename "${example%.py}").kvi"
mkdir -p build/examples
build/bin/kvi_generator -m "$example" "$out"
build/bin/kvi_analysis "$out"
