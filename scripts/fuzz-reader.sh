#!/usr/bin/env bash
# Builds one of the readers' libFuzzer targets (fuzz/) with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) in its own build
# directory and runs it for a fixed time. Not part of CI.
#
#   scripts/fuzz-reader.sh TARGET [SECONDS] [extra libFuzzer flags...]
#
# TARGET is project_reader_fuzz, vdb_reader_fuzz, obj_reader_fuzz, fga_reader_fuzz,
# fbx_reader_fuzz, abc_reader_fuzz, technique_reader_fuzz or predicate_fuzz;
# SECONDS defaults to 60.
# The corpus (seeded with valid files on the first run) lives in
# build-fuzz/corpus/TARGET, next to the committed seeds in fuzz/corpus/<reader>;
# PYR_FUZZ_MAX_LEN sets the largest input (default 64 KiB); crashes are written to build-fuzz/artifacts/TARGET.
# Reproduce one with: build-fuzz/TARGET build-fuzz/artifacts/TARGET/<file>
set -euo pipefail

target="${1:?usage: fuzz-reader.sh TARGET [SECONDS] [libFuzzer flags...]}"
shift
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
cmake --build "$build" --target "$target" -j "${JOBS:-$(nproc)}"

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
if [ -z "$(ls -A "$corpus")" ]; then
  PYR_FUZZ_SEED_DIR="$corpus" "$build/$target" -runs=0 "$corpus" >/dev/null 2>&1
  if [ -n "${PYR_FUZZ_EXTRA_SEEDS:-}" ]; then cp "$PYR_FUZZ_EXTRA_SEEDS"/* "$corpus"/ 2>/dev/null || true; fi
fi
# Committed seeds (fuzz/corpus/<reader>) are read alongside the working corpus.
seeds="$root/fuzz/corpus/${target%_fuzz}"
[ -d "$seeds" ] || seeds=""
exec "$build/$target" "$corpus" $seeds -max_total_time="$seconds" -max_len="${PYR_FUZZ_MAX_LEN:-65536}" \
  -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
