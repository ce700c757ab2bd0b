"""One figure of a benchmark run, for scripts/bench.sh --json: when
QXDB_BENCH_JSON names a file, each figure is appended to it as a line of
JSON; otherwise nothing is written.

A figure is a value with its unit and, where it has one, the baseline
measured in the same run and their ratio. better says which way is good
("higher" for rates, "lower" for times), so that a plot can show it.
"""

import json
import os


def record(group, name, value, unit, baseline=None, baseline_name=None, better="higher"):
    path = os.environ.get("QXDB_BENCH_JSON")
    if not path:
        return
    row = {"group": group, "name": name, "value": value, "unit": unit, "better": better}
    if baseline is not None:
        row.update(baseline=baseline, baseline_name=baseline_name, ratio=value / baseline)
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(row) + "\n")
