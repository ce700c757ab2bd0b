#!/usr/bin/env bash
# Builds every artifact into dist/, and prints a table of them (size, SHA-256):
#   qxdbaccess-VERSION.tgz    the npm package, with prebuilt addons, qxdb and
#                             qxdb-sim for linux-x64, linux-arm and win32-x64
#   QxDBAccess-VERSION-*.whl  wheels for linux_x86_64, linux_armv7l, win32 and
#                             win_amd64, each with qxdb and qxdb-sim
# It reuses the builds that scripts/test.sh makes (build/plain, build/armhf,
# build/win64, build/pyd-*), making any that is missing; on a clean clone it
# builds them all.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QX_JOBS:-2}
py=/usr/bin/python3  # the Debian Python, which has wheel
version=$(node -p 'require("./package.json").version')
pytag=$($py -c 'import sys; print("cp%d%d" % sys.version_info[:2])')

scripts/deps.sh
[ -e node_modules/node-gyp-build/package.json ] ||
  npm ci --no-audit --no-fund --loglevel=error --ignore-scripts

# Linux x86-64.
if [ ! -e build/plain/CMakeCache.txt ]; then
  mkdir -p build
  cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=$py \
    >build/plain.configure.log 2>&1 || { cat build/plain.configure.log; exit 1; }
fi
cmake --build build/plain -j"$jobs" --target QxDBAccess QxDBAccess_node qxdb qxdb-sim
# armhf and Windows: their stages build what they test (the armhf module
# and addon are built by scripts/test-armhf.sh itself); the programs are
# brought up to date here.
[ -e build/armhf/node/QxDBAccess.node ] || scripts/test-armhf.sh
[ -e build/win64/node/QxDBAccess.node ] || scripts/test-win64.sh
cmake --build build/armhf -j"$jobs" --target qxdb qxdb-sim
cmake --build build/win64 -j"$jobs" --target qxdb qxdb-sim QxDBAccess_node
scripts/build-win-python.sh >/dev/null  # the Windows wheels (and their builds, when missing)

mkdir -p dist
rm -f dist/qxdbaccess-*.tgz dist/QxDBAccess-*linux*.whl

echo "== packages: wheels"
$py scripts/pack_wheel.py --tag "$pytag-$pytag-linux_x86_64" --strip strip \
  --module "$(ls build/plain/python/QxDBAccess.cpython-*-x86_64-linux-gnu.so)" \
  --bin build/plain/cli/qxdb --bin build/plain/sim/qxdb-sim >/dev/null
$py scripts/pack_wheel.py --tag "$pytag-$pytag-linux_armv7l" --strip arm-linux-gnueabihf-strip \
  --module "$(ls build/armhf/python/QxDBAccess.cpython-*-arm-linux-gnueabihf.so)" \
  --bin build/armhf/cli/qxdb --bin build/armhf/sim/qxdb-sim >/dev/null

echo "== packages: npm"
# The package is packed from a staging folder of its own, so that the
# prebuilds never lie in the checkout, where they would shadow its builds.
stage=build/npm-package
rm -rf "$stage" && mkdir -p "$stage/node_modules"
cp -r package.json README.md index.js index.d.ts lib bin binding.gyp src "$stage/"
mkdir -p "$stage/scripts" "$stage/examples"
cp scripts/install.js scripts/build-addon.js scripts/core-sources.js "$stage/scripts/"
cp -r examples/project "$stage/examples/"
cp -r node_modules/node-gyp-build "$stage/node_modules/"
prebuild() {  # platform-arch, strip, addon, qxdb, qxdb-sim
  local dir=$stage/prebuilds/$1
  mkdir -p "$dir"
  cp "$3" "$dir/QxDBAccess.napi.node"
  cp "$4" "$5" "$dir/"
  "$2" --strip-unneeded "$dir"/*
}
prebuild linux-x64 strip build/plain/node/QxDBAccess.node build/plain/cli/qxdb \
  build/plain/sim/qxdb-sim
prebuild linux-arm arm-linux-gnueabihf-strip build/armhf/node/QxDBAccess.node \
  build/armhf/cli/qxdb build/armhf/sim/qxdb-sim
prebuild win32-x64 x86_64-w64-mingw32-strip build/win64/node/QxDBAccess.node \
  build/win64/cli/qxdb.exe build/win64/sim/qxdb-sim.exe
(cd "$stage" && npm pack --silent --pack-destination "$root/dist" >/dev/null)

echo
printf '%-46s %10s  %s\n' artifact bytes sha256
for f in dist/qxdbaccess-"$version".tgz dist/QxDBAccess-"$version"-*.whl; do
  printf '%-46s %10s  %s\n' "$(basename "$f")" "$(stat -c %s "$f")" \
    "$(sha256sum "$f" | cut -d' ' -f1)"
done
