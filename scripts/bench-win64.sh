#!/usr/bin/env bash
# The Node benchmark (bench/node_bench.js) on Linux and, in the same run, on
# the Windows build under Wine: tag-change deliveries a second against raw
# thread-safe deliveries of the same records, and a one-tag read against a
# raw request/reply of the same sizes, each with its baseline of that
# platform. Wine is not a benchmark platform: its figures are figures only.
# Run scripts/test-win64.sh once first (it builds build/win64 and fetches
# the Windows node.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QX_JOBS:-2}
node_version=22.23.3
nodedir=build/winnode-$node_version
[ -e "$nodedir/package/bin/node.exe" ] || { echo "run scripts/test-win64.sh first" >&2; exit 2; }

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/bench -j"$jobs" --target qxdb-sim QxDBAccess_node tsfn_baseline >/dev/null
cmake --build build/win64 -j"$jobs" --target qxdb-sim QxDBAccess_node tsfn_baseline >/dev/null

echo "== Linux x86-64, node $(node --version)"
QXDB_ADDON=$root/build/bench/node/QxDBAccess.node \
  node bench/node_bench.js build/bench/sim/qxdb-sim build/bench/node/tsfn_baseline.node

echo "== Windows x64 under wine64, node $node_version"
unset WINEPATH
export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export NODE_SKIP_PLATFORM_CHECK=1 LC_ALL=zh_CN.UTF-8  # the test project holds Chinese text
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }
out=build/win64/node-bench.out
QXDB_ADDON=$(winpath build/win64/node/QxDBAccess.node) /usr/lib/wine/wine64 \
  "$nodedir/package/bin/node.exe" bench/node_bench.js "$(winpath build/win64/sim/qxdb-sim.exe)" \
  "$(winpath build/win64/node/tsfn_baseline.node)" >"$out" 2>&1 || { cat "$out"; exit 1; }
cat "$out"
