"""What the packages of dist/ hold: everything a user's install needs, for
the right machine, and nothing that does not belong (build folders, tests,
fuzz corpora, object files).

    QXDB_ROOT=. python3 -m unittest test_contents
"""
import glob
import json
import os
import re
import struct
import tarfile
import unittest
import zipfile

ROOT = os.environ.get("QXDB_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))
with open(os.path.join(ROOT, "package.json")) as f:
    VERSION = json.load(f)["version"]

FOREIGN = re.compile(r"(^|/)(build|tests?|fuzz|corpus|\.git|__pycache__|CMakeFiles)(/|$)"
                     r"|\.(o|obj|a|lib|pyc|log)$")
# ELF e_machine, PE machine.
MACHINES = {"linux-x64": ("elf", 62), "linux-arm": ("elf", 40), "win32-x64": ("pe", 0x8664),
            "linux_x86_64": ("elf", 62), "linux_armv7l": ("elf", 40),
            "win_amd64": ("pe", 0x8664), "win32": ("pe", 0x14C)}


def machine(data):
    if data[:4] == b"\x7fELF":
        return "elf", struct.unpack_from("<H", data, 18)[0]
    if data[:2] == b"MZ":
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] == b"PE\0\0":
            return "pe", struct.unpack_from("<H", data, pe + 4)[0]
    return None


class NpmPackage(unittest.TestCase):
    def setUp(self):
        self.tgz = tarfile.open(os.path.join(ROOT, "dist", "qxdbaccess-%s.tgz" % VERSION))
        self.members = {m.name[len("package/"):]: m for m in self.tgz.getmembers()}

    def tearDown(self):
        self.tgz.close()

    def test_holds_what_an_install_needs(self):
        for name in ("package.json", "index.js", "index.d.ts", "lib/client.js", "lib/launch.js",
                     "bin/qxdb.js", "bin/qxdb-sim.js", "scripts/install.js", "binding.gyp",
                     "src/QxDBAccess/DBCore.cpp", "examples/project/project.txt",
                     "node_modules/node-gyp-build/index.js"):
            self.assertIn(name, self.members)
        pkg = json.load(self.tgz.extractfile("package/package.json"))
        self.assertEqual(pkg["version"], VERSION)
        self.assertEqual(set(pkg["bin"]), {"qxdb", "qxdb-sim"})
        self.assertEqual(set(pkg["dependencies"]), {"node-gyp-build"})
        self.assertEqual(pkg["bundleDependencies"], ["node-gyp-build"])

    def test_prebuilds_are_for_their_platform(self):
        for plat in ("linux-x64", "linux-arm", "win32-x64"):
            exe = ".exe" if plat.startswith("win") else ""
            for name in ("QxDBAccess.napi.node", "qxdb" + exe, "qxdb-sim" + exe):
                with self.subTest(plat=plat, name=name):
                    m = self.members["prebuilds/%s/%s" % (plat, name)]
                    self.assertTrue(m.mode & 0o100, "executable")
                    self.assertEqual(machine(self.tgz.extractfile(m).read()), MACHINES[plat])

    def test_nothing_foreign(self):
        for name in self.members:
            self.assertNotRegex(name, FOREIGN)
            if name.startswith("node_modules/"):
                self.assertTrue(name.startswith("node_modules/node-gyp-build/"), name)


class Wheels(unittest.TestCase):
    def test_each_wheel(self):
        for plat, (kind, _) in MACHINES.items():
            if "-" in plat:
                continue  # an npm platform
            with self.subTest(plat=plat):
                found = glob.glob(os.path.join(ROOT, "dist", "QxDBAccess-%s-*-%s.whl"
                                               % (VERSION, plat)))
                self.assertEqual(len(found), 1)
                with zipfile.ZipFile(found[0]) as whl:
                    names = set(whl.namelist())
                    exe = ".exe" if kind == "pe" else ""
                    module = [n for n in names if re.match(r"QxDBAccess\..*(so|pyd)$", n)]
                    self.assertEqual(len(module), 1)
                    for name in module + ["qxdb/_bin/qxdb" + exe, "qxdb/_bin/qxdb-sim" + exe]:
                        self.assertEqual(machine(whl.read(name)), MACHINES[plat], name)
                        mode = whl.getinfo(name).external_attr >> 16
                        if kind == "elf" and "_bin" in name:
                            self.assertTrue(mode & 0o100, name + " executable")
                    for name in ("QxDBAccess.pyi", "QxDBAccess-stubs/__init__.pyi",
                                 "qxdb/__init__.py", "qxdb/_launch.py", "qxdb/py.typed",
                                 "qxdb/_bin/project/project.txt"):
                        self.assertIn(name, names)
                    info = "QxDBAccess-%s.dist-info/" % VERSION
                    entry = whl.read(info + "entry_points.txt").decode()
                    self.assertIn("qxdb = qxdb._launch:qxdb", entry)
                    self.assertIn("qxdb-sim = qxdb._launch:qxdb_sim", entry)
                    for name in names:
                        self.assertNotRegex(name, FOREIGN)


if __name__ == "__main__":
    unittest.main()
