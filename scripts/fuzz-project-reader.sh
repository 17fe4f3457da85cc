#!/usr/bin/env bash
# Builds the project reader's libFuzzer target with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer) in its own build directory and runs it for
# a fixed time. Not part of CI.
#
#   scripts/fuzz-project-reader.sh [SECONDS] [extra libFuzzer flags...]
#
# SECONDS defaults to 60. The corpus (seeded with valid images on the first
# run) lives in build-fuzz/corpus; crashes are written to build-fuzz/artifacts.
# Reproduce one with: build-fuzz/project_reader_fuzz build-fuzz/artifacts/<file>
set -euo pipefail

seconds="${1:-60}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

bash "$root/scripts/install-deps.sh"
command -v clang++ >/dev/null || { echo "fuzz: clang++ not found" >&2; exit 1; }

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags="$flags -fsanitize=fuzzer-no-link -include $root/fuzz/source_location_shim.hpp"
cmake -S "$root/fuzz" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target project_reader_fuzz

mkdir -p "$build/corpus" "$build/artifacts"
if [ -z "$(ls -A "$build/corpus")" ]; then
  PYR_FUZZ_SEED_DIR="$build/corpus" "$build/project_reader_fuzz" -runs=0 "$build/corpus" >/dev/null 2>&1
fi
exec "$build/project_reader_fuzz" "$build/corpus" -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$@"
