#!/usr/bin/env python3
"""Packs a prebuilt QxDBAccess wheel from built files: the extension module,
its stubs, the qxdb package, and the qxdb and qxdb-sim executables of the
platform with the sample project, which the wheel's qxdb and qxdb-sim
commands run.

usage: pack_wheel.py --module FILE --tag PY-ABI-PLATFORM --bin EXE [--bin EXE]
                     [--strip TOOL] [--out DIR]

The version is package.json's. Packing uses Debian's python3-wheel
(`python3 -m wheel pack`), which writes the RECORD.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def copy_tree(src, dst):
    shutil.copytree(src, dst, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--module", required=True)
    ap.add_argument("--tag", required=True, help="e.g. cp311-cp311-linux_x86_64")
    ap.add_argument("--bin", action="append", default=[])
    ap.add_argument("--strip", help="the strip program of the platform")
    ap.add_argument("--out", default=os.path.join(ROOT, "dist"))
    a = ap.parse_args()

    with open(os.path.join(ROOT, "package.json"), encoding="utf-8") as f:
        version = json.load(f)["version"]
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "QxDBAccess-" + version)
        info = os.path.join(tree, "QxDBAccess-%s.dist-info" % version)
        os.makedirs(info)
        shutil.copy(a.module, tree)
        stubs = os.path.join(ROOT, "python", "QxDBAccess.pyi")
        shutil.copy(stubs, tree)
        os.makedirs(os.path.join(tree, "QxDBAccess-stubs"))
        shutil.copy(stubs, os.path.join(tree, "QxDBAccess-stubs", "__init__.pyi"))
        shutil.copy(os.path.join(ROOT, "python", "py.typed"),
                    os.path.join(tree, "QxDBAccess-stubs"))
        pkg = os.path.join(tree, "qxdb")
        copy_tree(os.path.join(ROOT, "python", "qxdb"), pkg)
        bindir = os.path.join(pkg, "_bin")
        copy_tree(os.path.join(ROOT, "examples", "project"), os.path.join(bindir, "project"))
        for exe in a.bin:
            dst = os.path.join(bindir, os.path.basename(exe))
            shutil.copy2(exe, dst)
            os.chmod(dst, 0o755)
        for path in [os.path.join(tree, os.path.basename(a.module))] + [
                os.path.join(bindir, os.path.basename(e)) for e in a.bin]:
            if a.strip:
                subprocess.run([a.strip, "--strip-unneeded", path], check=True)

        with open(os.path.join(info, "METADATA"), "w") as f:
            f.write("Metadata-Version: 2.1\nName: QxDBAccess\nVersion: %s\n"
                    "Summary: Client of a real-time process database server: tag values, "
                    "subscriptions and alarms\nRequires-Python: >=3.8\n" % version)
        with open(os.path.join(info, "WHEEL"), "w") as f:
            f.write("Wheel-Version: 1.0\nGenerator: scripts/pack_wheel.py\n"
                    "Root-Is-Purelib: false\nTag: %s\n" % a.tag)
        with open(os.path.join(info, "top_level.txt"), "w") as f:
            f.write("QxDBAccess\nQxDBAccess-stubs\nqxdb\n")
        with open(os.path.join(info, "entry_points.txt"), "w") as f:
            f.write("[console_scripts]\nqxdb = qxdb._launch:qxdb\n"
                    "qxdb-sim = qxdb._launch:qxdb_sim\n")
        os.makedirs(a.out, exist_ok=True)
        name = "QxDBAccess-%s-%s.whl" % (version, a.tag)
        if os.path.exists(os.path.join(a.out, name)):
            os.remove(os.path.join(a.out, name))
        subprocess.run([sys.executable, "-m", "wheel", "pack", tree, "-d", a.out], check=True,
                       stdout=subprocess.DEVNULL)
        print(os.path.join(a.out, name))


if __name__ == "__main__":
    main()
