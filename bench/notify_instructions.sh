#!/usr/bin/env bash
# Instructions per change of the notification path, counted by callgrind
# (deterministic, unlike times): each benchmark runs at two round counts and
# the difference, divided by the changes of the extra rounds, is the cost of
# one change alone, setup excluded. BM_RawReceive measures the same records
# only received; its cost (the sender's share with it) is taken out.
#
# usage: bench/notify_instructions.sh TAGS_BENCH [OUT.json]
set -euo pipefail
bench=$1
out=${2:-}
lo=2
hi=6
changes=200000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

count() {  # filter rounds -> total instructions of the process
  QXDB_NOTIFY_ROUNDS=$2 valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" \
    "$bench" --benchmark_filter="^$1\$" >/dev/null 2>"$tmp/log"
  sed -n 's/^summary: //p; s/^totals: //p' "$tmp/cg.out" | head -1
}

per_change() {  # filter -> marginal instructions a change
  local a b
  a=$(count "$1" $lo)
  b=$(count "$1" $hi)
  python3 -c "print(($b - $a) / (($hi - $lo) * $changes))"
}

declare -A ir
for kind in 0 1 2; do
  ir[raw$kind]=$(per_change "BM_RawReceive/$kind/iterations:[0-9]+")
  ir[hook$kind]=$(per_change "BM_NotifyToHook/$kind/1000/iterations:[0-9]+")
done
for tags in 1 50000; do
  ir[tags$tags]=$(per_change "BM_NotifyToHook/0/$tags/iterations:[0-9]+")
done

python3 - "$out" <<PY
import json, sys
ir = {k: float(v) for k, v in dict(
    raw0=${ir[raw0]}, raw1=${ir[raw1]}, raw2=${ir[raw2]},
    hook0=${ir[hook0]}, hook1=${ir[hook1]}, hook2=${ir[hook2]},
    tags1=${ir[tags1]}, tags50000=${ir[tags50000]}).items()}
print("instructions a change (callgrind, rounds $lo and $hi), beyond a raw receive of the same bytes:")
rows = {}
for kind, label in ((0, "I4"), (1, "R8"), (2, "text")):
    raw, hook = ir["raw%d" % kind], ir["hook%d" % kind]
    rows[label] = dict(raw=raw, hook=hook, beyond=hook - raw)
    print("  %-5s %7.1f  (path %7.1f, raw receive %6.1f)" % (label, hook - raw, hook, raw))
for tags in (1, 1000, 50000):
    hook = ir["hook0"] if tags == 1000 else ir["tags%d" % tags]
    rows["I4/%d tags" % tags] = dict(hook=hook, beyond=hook - ir["raw0"])
    print("  I4 over %5d tags: %7.1f beyond" % (tags, hook - ir["raw0"]))
if sys.argv[1]:
    json.dump(rows, open(sys.argv[1], "w"), indent=1)
PY
