"""Benchmarks of the asyncio package qxdb, each rate a ratio to a baseline
taken in the same run:

- changes a second through a watch (overflow "block", so that none is
  given up), consumed one at a time with `async for` and a batch at a time
  with batch(), against the native module's callback rate into a trivial
  callback, in alternating rounds;
- the time from the server coming back (it refused logins until then) to
  the first change delivered on a watch after the reconnect.

usage: python_async_bench.py QXDB_SIM   (with QxDBAccess and qxdb importable)
"""

import asyncio
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "QxDBAccess", "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ["QXDB_SIM"] = sys.argv[1]

import QxDBAccess  # noqa: E402
import qxdb  # noqa: E402
from record import record  # noqa: E402
from simproc import Sim, make_project  # noqa: E402

N_CHANGES = 1_000_000
ROUNDS = 5


def storm(sim):
    sim.cmd("storm PLC1 count %d" % N_CHANGES, timeout=120)


class NativeRounds:
    """Rounds of the native module's callback rate into a trivial callback."""

    def __init__(self, sim):
        self.sim = sim
        self.db = QxDBAccess.DBCore()
        if self.db.Connect(sim.host, "operator", "op123") != 0:
            raise SystemExit("connect failed")
        drv = self.db.GetDriver("PLC1")
        self.done = threading.Event()
        last = N_CHANGES - 1

        def cb(d, t, v):
            if v == last:
                self.done.set()

        drv.SetTagNotify(cb)
        drv.ConnectTag("count")

    def round(self):
        self.done.clear()
        start = time.perf_counter()
        storm(self.sim)
        if not self.done.wait(120):
            raise SystemExit("the changes did not all arrive")
        return N_CHANGES / (time.perf_counter() - start)


async def watch_round(sim, drv, whole):
    """One round through a fresh watch (overflow "block": none given up),
    read an item at a time or a batch at a time."""
    loop = asyncio.get_running_loop()
    last = N_CHANGES - 1
    watch = drv.watch("count", maxsize=10000, overflow="block")
    await watch.ready()
    start = time.perf_counter()
    storming = loop.run_in_executor(None, storm, sim)
    n = 0
    if whole:
        while True:
            got = await watch.batch()
            n += len(got)
            if got[-1].value == last:
                break
    else:
        async for change in watch:
            n += 1
            if change.value == last:
                break
    rate = n / (time.perf_counter() - start)
    await storming
    watch.close()
    return rate


async def rates(native_sim, sim):
    """Medians of alternating rounds, so that the machine's drift shows in
    all three alike; each side has a simulator of its own, since a storm
    goes to every client."""
    native = NativeRounds(native_sim)
    base, one, batched = [], [], []
    async with qxdb.connect(sim.host, "operator", "op123") as db:
        drv = db.driver("PLC1")
        for _ in range(ROUNDS):
            base.append(native.round())
            one.append(await watch_round(sim, drv, False))
            batched.append(await watch_round(sim, drv, True))
    native.db.Disconnect()
    return statistics.median(base), statistics.median(one), statistics.median(batched)


async def reconnect_times(sim):
    times = []
    async with qxdb.connect(sim.host, "operator", "op123", initial_delay=0.02,
                            max_delay=0.1) as db:
        watch = db.driver("PLC1").watch("count")
        await watch.ready()
        loop = asyncio.get_running_loop()
        for _ in range(5):
            sim.cmd("refuse 1000000")
            sim.cmd("drop")
            await asyncio.sleep(0.3)  # attempts refused meanwhile
            while len(watch):
                await watch.get()
            back = time.perf_counter()
            await loop.run_in_executor(None, sim.cmd, "refuse 0")
            await asyncio.wait_for(watch.get(), 10)  # the resynchronised value
            times.append(time.perf_counter() - back)
    return statistics.median(times), max(times)


def main():
    project = make_project()
    sim = Sim(project.name)
    native_sim = Sim(project.name)
    try:
        native, one, batched = asyncio.run(rates(native_sim, sim))
        print("python qxdb: async for change  %10.0f /s   %5.2fx the native callback rate "
              "(%.0f /s)" % (one, one / native, native))
        print("python qxdb: await batch()     %10.0f /s   %5.2fx the native callback rate"
              % (batched, batched / native))
        record("python qxdb", "async for change", one, "/s", native, "native callback rate")
        record("python qxdb", "await batch()", batched, "/s", native, "native callback rate")
        median, worst = asyncio.run(reconnect_times(sim))
        print("python qxdb: server back to first change after reconnect: median %.0f ms, "
              "worst %.0f ms (pauses 20 ms doubling to 100 ms)" % (median * 1e3, worst * 1e3))
        record("python qxdb", "server back to first change", median * 1e3, "ms", better="lower")
    finally:
        sim.stop()
        native_sim.stop()
        project.cleanup()


if __name__ == "__main__":
    main()
