"""The Python module's tag-change callback rate built two ways, in one run:
on the full C API (the Linux module) and on the limited API of 3.8 (the
stable ABI that the Windows modules use). Rounds alternate between the two,
each in a process of its own against one simulator, so that both meet the
same machine; each figure is also given as a ratio to a C loop calling the
same callback, measured in the same process.

usage: python_abi_bench.py QXDB_SIM FULL_DIR LIMITED_DIR
"""

import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from record import record  # noqa: E402

ROUNDS = 5  # each the median of python_bench's own rounds

CHILD = r"""
import json, os, sys
sys.path.insert(0, os.path.join(%(here)r, "..", "tests", "QxDBAccess", "python"))
sys.path.insert(0, %(here)r)
sys.argv[1:] = [%(sim)r]
import QxDBAccess, python_bench
from simproc import Sim, make_project
project = make_project()
sim = Sim(project.name)
try:
    db = QxDBAccess.DBCore()
    assert db.Connect(sim.host, "operator", "op123") == 0
    rate, base = python_bench.callbacks(sim, db)
    print(json.dumps({"rate": rate, "base": base, "file": QxDBAccess.__file__}))
    del db
finally:
    sim.stop()
    project.cleanup()
"""


def one_round(sim, path):
    code = CHILD % {"here": HERE, "sim": os.path.abspath(sim)}
    env = dict(os.environ, PYTHONPATH=path)
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True,
                         capture_output=True, text=True, timeout=300).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    sim, full, limited = sys.argv[1:4]
    runs = {"full": [], "limited": []}
    for _ in range(ROUNDS):
        for name, path in (("full", full), ("limited", limited)):
            runs[name].append(one_round(sim, path))
    med = {name: statistics.median(r["rate"] for r in rs) for name, rs in runs.items()}
    for name, rs in runs.items():
        rates = sorted(r["rate"] for r in rs)
        ratio = statistics.median(r["rate"] / r["base"] for r in rs)
        print("python %-7s API: callbacks %10.0f /s (min %.0f, max %.0f)   %5.2fx a C loop  [%s]"
              % (name, med[name], rates[0], rates[-1], ratio, os.path.basename(rs[0]["file"])))
    print("python: limited / full callback rate %.3f (medians of %d alternating rounds)"
          % (med["limited"] / med["full"], ROUNDS))
    record("python", "callbacks, limited API", med["limited"], "/s", med["full"],
           "callbacks, full API")


if __name__ == "__main__":
    main()
