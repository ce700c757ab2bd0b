#!/usr/bin/env bash
# The packages of dist/ (scripts/package.sh) installed as a user installs
# them, each from the artifact and nothing else, and smoke-tested
# (tests/package/smoke.js and smoke.py: load, start the packaged qxdb-sim
# through its command, connect, read, receive a change, the launchers'
# arguments and exit statuses):
#   Linux x86-64: npm install of the tarball with --ignore-scripts, so that no
#                 build can hide a missing prebuild; pip install of the wheel
#                 into a fresh virtual environment, and qxdb from its bin
#   armhf:        the linux-arm prebuild and the armv7l wheel installed into
#                 the armhf sysroot, run under qemu-arm
#   Windows x64:  the win32-x64 prebuild, qxdb.exe and qxdb-sim.exe under
#                 Wine with the Windows node.exe, through the package's loader
# Needs the armhf sysroot and the Windows node.exe that scripts/test-armhf.sh
# and scripts/test-win64.sh fetch.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
py=/usr/bin/python3
version=$(node -p 'require("./package.json").version')
tgz=$root/dist/qxdbaccess-$version.tgz
whl() { ls "$root"/dist/QxDBAccess-"$version"-*-"$1".whl; }
sysroot=$root/build/armhf-sysroot
winnode=$root/build/winnode-22.23.3/package/bin/node.exe
tmp=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$tmp" "$sysroot/opt/qxdbaccess"
}
trap cleanup EXIT
# The time a user's install takes, in seconds.
timed() {  # label, command...
  local label=$1 start ms
  shift
  start=$(date +%s%N)
  "$@"
  ms=$((($(date +%s%N) - start) / 1000000))
  printf '   %s took %d.%03d s\n' "$label" $((ms / 1000)) $((ms % 1000))
}

echo "== packages: what they hold"
(cd tests/package && QXDB_ROOT=$root PYTHONDONTWRITEBYTECODE=1 $py -m unittest test_contents)

echo "== packages: Linux x86-64"
# Each install goes into a project of its own, as a user's would (without
# one, npm would take the nearest package.json above for the project).
project() { mkdir -p "$1" && echo '{"name": "smoke", "private": true}' >"$1/package.json"; }
project "$tmp/npm"
(cd "$tmp/npm" && timed "npm install of the tarball" \
  npm install --ignore-scripts --no-audit --no-fund --loglevel=error "$tgz")
(cd "$tmp/npm" && node "$root/tests/package/smoke.js")
$py -m venv "$tmp/venv"
timed "pip install of the wheel" "$tmp/venv/bin/pip" install -q --no-index \
  --disable-pip-version-check "$(whl linux_x86_64)"
(cd "$tmp" && "$tmp/venv/bin/python" "$root/tests/package/smoke.py")

echo "== packages: armhf under qemu-arm"
opt=$sysroot/opt/qxdbaccess
project "$opt/npm"
(cd "$opt/npm" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error "$tgz")
"$tmp/venv/bin/pip" install -q --no-deps --no-index --disable-pip-version-check \
  --target "$opt/wheel" --platform linux_armv7l --only-binary=:all: "$(whl linux_armv7l)"
# The emulated interpreters cannot start an ARM program themselves: the
# packaged simulator is started here, under qemu-arm too.
QXDB_SIM_PROJECT=$opt/wheel/qxdb/_bin/project qemu-arm -L "$sysroot" \
  "$opt/wheel/qxdb/_bin/qxdb-sim" --port 0 >"$tmp/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q listening "$tmp/sim.out" && break; sleep 0.1; done
host=$(grep -o '127\.0\.0\.1:[0-9]*' "$tmp/sim.out") ||
  { cat "$tmp/sim.out"; echo "armhf: the packaged simulator did not start" >&2; exit 1; }
PYTHONPATH=$opt/wheel timeout 120 qemu-arm -L "$sysroot" "$sysroot/usr/bin/python3.11" \
  tests/package/smoke.py "$host"
(cd "$opt/npm" && timeout 120 qemu-arm -L "$sysroot" "$sysroot/usr/bin/node" \
  "$root/tests/package/smoke.js" "$host")
kill "$sim" && wait "$sim" 2>/dev/null || true
sim=

echo "== packages: Windows x64 under Wine"
unset WINEPATH
export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export NODE_SKIP_PLATFORM_CHECK=1 LC_ALL=zh_CN.UTF-8
# Under Wine node.exe fails to write to a pipe: its output goes to files.
status=0
(cd "$tmp/npm" && timeout 300 /usr/lib/wine/wine64 "$winnode" \
  "Z:$(echo "$root/tests/package/smoke.js" | tr / '\\')" >"$tmp/win.out" 2>"$tmp/win.err") ||
  status=1
cat "$tmp/win.out"
[ $status = 0 ] || { cat "$tmp/win.err"; exit 1; }
