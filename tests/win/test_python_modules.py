"""The Windows Python modules and their wheels, as built by
scripts/build-win-python.sh. No Windows Python runs here, so the modules are
read, not loaded: each is a DLL of its machine that exports its init function
alone, needs no DLL but python3.dll (the stable ABI) and the system's, imports
from python3.dll only what it exports, and carries the method names that it
writes in at initialisation as UTF-16 text. Each wheel installs with pip for
its platform, into an empty folder, for the oldest and a recent CPython.

    QXDB_ROOT=. python3 -m unittest test_python_modules
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest
import venv

from test_pe_imports import OBJDUMP, SYSTEM, pe_info

ROOT = os.environ.get("QXDB_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))
TARGETS = {"win32": "i386", "win_amd64": "x86-64"}
WIDE_NAMES = ["取驱动模块", "调试输出", "_取变量值", "_设变量值"]


def python3_exports():
    with open(os.path.join(ROOT, "build", "cpython", "PC", "python3dll.c")) as f:
        return set(re.findall(r"^EXPORT_(?:FUNC|DATA)\((\w+)\)", f.read(), re.M))


def python3_imports(path):
    """The names that the module imports from python3.dll."""
    text = subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C")).stdout
    block = text.split("DLL Name: python3.dll", 1)[1].split("DLL Name:", 1)[0]
    return set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", block, re.M))


def pip_python(tmp):
    """A python that has pip: this one, or a fresh virtual environment's."""
    try:
        import pip  # noqa: F401
        return sys.executable
    except ImportError:
        venv.create(os.path.join(tmp, "venv"), with_pip=True)
        return os.path.join(tmp, "venv", "bin", "python")


class WindowsModules(unittest.TestCase):
    def test_modules(self):
        exports = python3_exports()
        for plat, machine in TARGETS.items():
            with self.subTest(plat=plat):
                path = os.path.join(ROOT, "build", "pyd-" + plat, "python", "QxDBAccess.pyd")
                dlls, names, fmt = pe_info(path)
                self.assertEqual(fmt, "pei-" + machine)
                self.assertEqual(names, {"PyInit_QxDBAccess"})
                self.assertIn("python3.dll", dlls)
                self.assertEqual(dlls - SYSTEM - {"python3.dll"}, set(),
                                 "DLLs a Windows machine lacks")
                used = python3_imports(path)
                self.assertIn("PyModule_Create2", used)
                self.assertIn("PyType_FromSpec", used)
                self.assertEqual(used - exports, set(), "not in python3.dll")
                with open(path, "rb") as f:
                    data = f.read()
                for name in WIDE_NAMES:
                    self.assertIn(name.encode("utf-16-le") + b"\0\0", data, name)

    def test_wheels_install(self):
        with tempfile.TemporaryDirectory() as tmp:
            py = pip_python(tmp)
            for plat in TARGETS:
                wheels = glob.glob(os.path.join(ROOT, "dist", "QxDBAccess-*-cp38-abi3-%s.whl" % plat))
                self.assertEqual(len(wheels), 1, plat)
                for version in ("3.8", "3.13"):
                    with self.subTest(plat=plat, python=version):
                        target = os.path.join(tmp, plat + version)
                        subprocess.run(
                            [py, "-m", "pip", "install", "-q", "--no-deps", "--no-index",
                             "--disable-pip-version-check", "--target", target,
                             "--platform", plat, "--python-version", version,
                             "--only-binary=:all:", wheels[0]],
                            check=True, capture_output=True)
                        for rel in ("QxDBAccess.pyd", "QxDBAccess.pyi",
                                    "QxDBAccess-stubs/__init__.pyi", "QxDBAccess-stubs/py.typed",
                                    "qxdb/__init__.py", "qxdb/_client.py", "qxdb/py.typed"):
                            self.assertTrue(os.path.isfile(os.path.join(target, rel)), rel)
                        with open(os.path.join(target, "QxDBAccess.pyi"), encoding="utf-8") as f:
                            stubs = f.read()
                        for name in WIDE_NAMES:
                            self.assertIn("def %s(" % name, stubs)
                        record = glob.glob(os.path.join(target, "QxDBAccess-*.dist-info",
                                                        "RECORD"))
                        self.assertEqual(len(record), 1)
                # A wheel of the other platform is refused.
                other = "win_amd64" if plat == "win32" else "win32"
                res = subprocess.run(
                    [py, "-m", "pip", "install", "-q", "--no-deps", "--no-index",
                     "--disable-pip-version-check", "--target", os.path.join(tmp, "no"),
                     "--platform", other, "--only-binary=:all:", wheels[0]],
                    capture_output=True)
                self.assertNotEqual(res.returncode, 0)


if __name__ == "__main__":
    unittest.main()
