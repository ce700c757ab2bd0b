#!/usr/bin/env bash
# The Python module for Windows, 32-bit (win32) and 64-bit (win_amd64), on the
# limited API of 3.8: one QxDBAccess.pyd per architecture that every CPython
# from 3.8 on loads. Fetches CPython's headers from Debian's source package,
# makes import libraries of python3.dll from its export list, cross-builds
# both modules with warnings as errors and packs each into a wheel, with
# qxdb.exe and qxdb-sim.exe of the same architecture:
#   dist/QxDBAccess-VERSION-cp38-abi3-win32.whl
#   dist/QxDBAccess-VERSION-cp38-abi3-win_amd64.whl
# No Windows Python runs here: the modules are built and inspected, not run.
# Installs what it needs with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QX_JOBS:-2}
py=/usr/bin/python3  # the Debian Python, which has wheel

need=()
for triplet in x86_64-w64-mingw32 i686-w64-mingw32; do
  arch=${triplet%%-*}
  [ "$arch" = x86_64 ] && pkg=x86-64 || pkg=i686
  command -v "$triplet-g++-posix" >/dev/null || need+=("g++-mingw-w64-$pkg-posix")
  command -v "$triplet-dlltool" >/dev/null || need+=("binutils-mingw-w64-$pkg")
done
$py -c "import wheel" 2>/dev/null || need+=(python3-wheel)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi

# CPython's Include/ and PC/ (pyconfig.h, which has a section for GCC on
# Windows, and python3dll.c, the export list of python3.dll), from the
# source package of Debian's python3.11.
src=build/cpython
if [ ! -e "$src/PC/python3dll.c" ]; then
  # A source entry for the main archive, as its binary entry names it (the
  # first one); the orig tarball, with Include/ and PC/, is all that is used.
  list=/etc/apt/sources.list.d/qxdb-deb-src
  if [ -e /etc/apt/sources.list.d/debian.sources ]; then
    sed '/^$/q' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types: deb$/Types: deb-src/' >"$list.sources"
  else
    grep -m1 '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$list.list"
  fi
  apt-get update -qq
  rm -rf build/cpython-download && mkdir -p build/cpython-download
  (cd build/cpython-download && apt-get source --download-only -qq python3.11 2>&1 || true) |
    grep -v 'unsandboxed as root' || true
  tarball=$(ls build/cpython-download/python3.11_*.orig.tar.* 2>/dev/null) ||
    { echo "build-win-python: CPython's sources could not be fetched" >&2; exit 1; }
  rm -rf "$src.tmp" && mkdir -p "$src.tmp"
  tar xf "$tarball" -C "$src.tmp" --strip-components=1 --wildcards \
    '*/Include/*' '*/PC/pyconfig.h' '*/PC/python3dll.c'
  rm -rf "$src" build/cpython-download && mv "$src.tmp" "$src"
fi

# python3.def: every export of python3.dll, data marked as such.
def=build/python3.def
{
  echo "LIBRARY python3.dll"
  echo "EXPORTS"
  sed -n 's/^EXPORT_FUNC(\([A-Za-z0-9_]*\))$/\1/p; s/^EXPORT_DATA(\([A-Za-z0-9_]*\))$/\1 DATA/p' \
    "$src/PC/python3dll.c"
} >"$def"

mkdir -p dist
for target in win_amd64:x86_64-w64-mingw32:mingw64 win32:i686-w64-mingw32:mingw32; do
  IFS=: read -r plat triplet toolchain <<<"$target"
  dir=build/pyd-$plat
  implib=$root/$dir/libpython3.a
  mkdir -p "$dir"
  "$triplet-dlltool" -d "$def" -l "$implib" -D python3.dll
  echo "== win python: QxDBAccess.pyd for $plat"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" -DQX_WERROR=ON \
    -DCMAKE_BUILD_TYPE=Release -DQX_PYTHON=OFF -DQX_NODE=OFF -DQX_BUILD_TESTS=OFF \
    -DQX_BUILD_BENCH=OFF -DQX_PYTHON_WIN_SOURCE="$root/$src" -DQX_PYTHON_WIN_IMPLIB="$implib" \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j"$jobs" --target QxDBAccess_pyd qxdb qxdb-sim
  $py scripts/pack_wheel.py --module "$dir/python/QxDBAccess.pyd" --tag "cp38-abi3-$plat" \
    --bin "$dir/cli/qxdb.exe" --bin "$dir/sim/qxdb-sim.exe" --strip "$triplet-strip"
done
