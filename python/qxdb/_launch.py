"""The qxdb and qxdb-sim commands of the prebuilt wheels: each runs the
executable of its name shipped in this package's _bin folder, with the same
arguments, standard streams and exit status. Installed from source, the
package has no _bin folder, and the commands are not made."""

import os
import subprocess
import sys

_BIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_bin")


def _run(name: str) -> None:
    exe = os.path.join(_BIN, name + (".exe" if os.name == "nt" else ""))
    if not os.path.isfile(exe):
        sys.exit("%s: not part of this install of QxDBAccess" % name)
    env = dict(os.environ)
    if name == "qxdb-sim":
        env.setdefault("QXDB_SIM_PROJECT", os.path.join(_BIN, "project"))
    args = [exe] + sys.argv[1:]
    if os.name != "nt":
        # The executable takes this process's place: streams, signals and
        # exit status are its own.
        os.execve(exe, args, env)
    child = subprocess.Popen(args, env=env)
    while True:
        try:
            sys.exit(child.wait())
        except KeyboardInterrupt:
            pass  # the console gave the child its Ctrl+C too


def qxdb() -> None:
    _run("qxdb")


def qxdb_sim() -> None:
    _run("qxdb-sim")
