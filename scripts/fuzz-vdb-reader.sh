#!/usr/bin/env bash
# Fuzzes the VDB reader: scripts/fuzz-vdb-reader.sh [SECONDS] [libFuzzer flags...]
# Besides the files of our own writer, the first run seeds the corpus with
# small fog volumes that OpenVDB writes (blosc and active-mask compression,
# half and full floats, tiles, negative origins) when python3-openvdb and
# vdb_tool are installed.
set -euo pipefail
seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT
if /usr/bin/python3 -c 'import pyopenvdb' 2>/dev/null && command -v vdb_tool >/dev/null; then
  /usr/bin/python3 - "$seeds/base.vdb" <<'PY'
import sys
import pyopenvdb as vdb
d = vdb.FloatGrid(); d.name = "density"; d.gridClass = vdb.GridClass.FOG_VOLUME
a = d.getAccessor()
for (x, y, z, v) in [(1, 2, 3, 0.5), (-100, 2, 3, 1.5), (700, -9, 5, 3.0)]:
    a.setValueOn((x, y, z), v)
d.fill((8, 8, 8), (23, 23, 15), 2.0)
v = vdb.Vec3SGrid(); v.name = "velocity"
v.getAccessor().setValueOn((5, 6, 7), (1.0, 2.0, 3.0))
vdb.write(sys.argv[1], grids=[d, v])
PY
  for codec in blosc active; do
    for bits in 16 32; do
      vdb_tool -read "$seeds/base.vdb" -write codec=$codec bits=$bits "$seeds/openvdb-$codec-$bits.vdb" >/dev/null 2>&1 || true
    done
  done
  rm -f "$seeds/base.vdb"
fi
# The reader runs with its default budget (a few bytes of tiles can ask for
# as much memory as the budget allows), under libFuzzer's 2 GiB memory limit.
# Inputs full of tiles make hundreds of thousands of leaf records: allocation
# stacks of one frame keep AddressSanitizer's share of that small.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=1}"
PYR_FUZZ_EXTRA_SEEDS="$seeds" PYR_FUZZ_MAX_LEN="${PYR_FUZZ_MAX_LEN:-131072}" \
  bash "$(dirname "${BASH_SOURCE[0]}")/fuzz-reader.sh" vdb_reader_fuzz "$@"
