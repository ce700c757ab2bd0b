"""A wheel as a user installs it: run with the python of an environment
where the wheel was installed (`pip install QxDBAccess-...whl`). It imports
the module and qxdb, starts the packaged qxdb-sim through the command pip
put beside that python, connects, reads a tag, receives a change, and checks
that the qxdb and qxdb-sim commands pass arguments and exit statuses
through. With HOST it uses that running simulator instead and skips the
commands (under qemu-arm the emulated python cannot start an ARM program);
the armhf stage runs it so against its own build, on PYTHONPATH.

    python smoke.py [HOST]
"""

import os
import platform
import re
import subprocess
import sys
import threading

import QxDBAccess
import qxdb

WHERE = "%s-%s" % (sys.platform, platform.machine())
BIN = os.path.dirname(sys.executable)


def fail(why):
    sys.exit("python smoke (%s): %s" % (WHERE, why))


def command(name):
    path = os.path.join(BIN, name + (".exe" if os.name == "nt" else ""))
    if not os.path.isfile(path):
        fail("no %s command beside %s" % (name, sys.executable))
    return path


def run(name, *args, password="op123"):
    env = dict(os.environ, QXDB_PASSWORD=password)
    return subprocess.run([command(name)] + list(args), capture_output=True, text=True,
                          timeout=30, env=env)


def start_sim():
    """The packaged simulator on a free port; it stops when its input ends."""
    sim = subprocess.Popen([command("qxdb-sim"), "--port", "0", "--commands"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    found = []
    reader = threading.Thread(target=lambda: found.append(sim.stdout.readline()), daemon=True)
    reader.start()
    reader.join(20)
    m = re.search(r"listening on (\S+)", found[0] if found else "")
    if not m:
        sim.kill()
        fail("the simulator did not start")
    return sim, m.group(1)


def check_commands(host):
    bad = run("qxdb-sim", "--port", "x")
    if bad.returncode != 2 or "bad port 'x'" not in bad.stderr:
        fail("qxdb-sim --port x: status %d, %s" % (bad.returncode, bad.stderr))
    helped = run("qxdb", "--help")
    if helped.returncode != 0 or "Usage: qxdb" not in helped.stdout:
        fail("qxdb --help: status %d" % helped.returncode)
    info = run("qxdb", "-u", "operator", "info", host)
    if info.returncode != 0 or "WaterWorks" not in info.stdout:
        fail("qxdb info: status %d, %s%s" % (info.returncode, info.stdout, info.stderr))
    refused = run("qxdb", "-u", "operator", "info", host, password="wrong")
    if refused.returncode != 1:
        fail("qxdb info with a wrong password: status %d" % refused.returncode)


def read_and_watch(host):
    db = QxDBAccess.DBCore()
    code = db.Connect(host, "operator", "op123")
    if code != 0:
        fail("connect failed: %d" % code)
    plc = db.GetDriver("PLC1")
    speed = plc.GetTagValue("Pump1.Speed")
    if not isinstance(speed, int) or not 1400 <= speed <= 1500:
        fail("bad read: %r" % (speed,))
    changed = threading.Event()
    plc.SetTagNotify(lambda d, t, v: changed.set())
    plc.ConnectTag("Tank1.Level")
    if not changed.wait(10):
        fail("no change arrived")
    db.Disconnect()
    return "Pump1.Speed %d, a change of Tank1.Level" % speed


def main():
    if not hasattr(qxdb, "connect"):
        fail("no qxdb.connect")
    sim = None
    if len(sys.argv) > 1:
        host = sys.argv[1]
    else:
        sim, host = start_sim()
        check_commands(host)
    what = read_and_watch(host)
    if sim is not None:
        sim.stdin.close()
        sim.wait(10)
    print("python smoke (%s): ok (%s%s)" % (WHERE, what, "; commands" if sim else ""))


if __name__ == "__main__":
    main()
