"""The Windows programs and the addon need no DLL that a Windows machine lacks.

mingw's C++ runtime, libgcc and winpthreads are linked in statically; what is
left are the system's DLLs (and, for the addon, node.exe itself). Reads the
import and export tables with mingw's objdump. Never run with WINEPATH set:
Wine would find mingw's DLLs there and hide a missing one.

    QXDB_WIN_BINARIES="a.exe b.node" python3 -m unittest test_pe_imports
"""
import os
import re
import subprocess
import unittest

OBJDUMP = os.environ.get("QXDB_OBJDUMP", "x86_64-w64-mingw32-objdump")
SYSTEM = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "iphlpapi.dll", "ole32.dll",
          "shell32.dll", "user32.dll", "advapi32.dll"}


def pe_info(path):
    # objdump's own words in English, whatever the run's locale.
    env = dict(os.environ, LC_ALL="C")
    text = subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True,
                          env=env).stdout
    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", text)}
    exports = set()
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) == 2:
        exports = set(re.findall(r"\[\s*\d+\] (\S+)", table[1].split("\n\n", 1)[0]))
    machine = re.search(r"file format (\S+)", text)
    return dlls, exports, machine.group(1) if machine else ""


class PeImports(unittest.TestCase):
    def test_only_system_dlls(self):
        binaries = os.environ["QXDB_WIN_BINARIES"].split()
        self.assertTrue(binaries)
        for path in binaries:
            dlls, exports, machine = pe_info(path)
            with self.subTest(path=os.path.basename(path)):
                self.assertIn("x86-64", machine)
                allowed = SYSTEM | ({"node.exe"} if path.endswith(".node") else set())
                self.assertEqual(dlls - allowed, set(), "DLLs a Windows machine lacks")
                self.assertIn("kernel32.dll", dlls)
                if path.endswith(".node"):
                    self.assertIn("node.exe", dlls)
                    self.assertEqual(exports, {"napi_register_module_v1",
                                               "node_api_module_get_api_version_v1"})


if __name__ == "__main__":
    unittest.main()
