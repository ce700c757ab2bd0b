#!/usr/bin/python3
"""A page of plots from one or more runs of scripts/bench.sh --json.

    bench/report.py OUT.png RUN.json [RUN.json ...]   (the Debian Python, with
                                                       python3-matplotlib)

One panel per group of figures. A figure measured against a baseline of
its own run is drawn as its ratio to that baseline (the dashed line at 1 is
the baseline), one bar per run, so that runs of different days compare at a
glance; the label says which way is better. Figures without a baseline
(instruction counts, stalls, times) are drawn as their values. The output
format follows OUT's extension (png, svg, pdf).
"""

import argparse
import json
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def load(paths):
    runs = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            run = json.load(f)
        run["label"] = "%s %s" % (run.get("commit", "?"), run.get("date", os.path.basename(path)))
        runs.append(run)
    return runs


def panels(runs):
    """group -> kind ("ratio" or unit) -> figure name -> [value or None per run],
    in first-seen order."""
    out = {}
    for i, run in enumerate(runs):
        for row in run["figures"]:
            kind = "ratio" if "ratio" in row else row.get("unit", "")
            key = (row["group"], kind)
            names = out.setdefault(key, {})
            label = row["name"]
            if "ratio" in row:
                label += "\n(%s is better; to %s)" % (row["better"], row.get("baseline_name", ""))
            else:
                label += "\n(%s is better)" % row["better"]
            vals = names.setdefault(label, [None] * len(runs))
            vals[i] = row["ratio"] if "ratio" in row else row["value"]
    return out


def draw(out_path, runs):
    groups = panels(runs)
    n = len(groups)
    cols = 2 if n > 1 else 1
    rows = math.ceil(n / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(8 * cols, 0.5 + 2.6 * rows), squeeze=False)
    width = 0.8 / max(1, len(runs))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for ax, ((group, kind), names) in zip(axes.flat, groups.items()):
        labels = list(names)
        for i, run in enumerate(runs):
            ys = [-1 if names[label][i] is None else names[label][i] for label in labels]
            xs = [k + (i - (len(runs) - 1) / 2) * width for k in range(len(labels))]
            ax.barh(xs, [max(y, 0) for y in ys], height=width, color=colors[i % len(colors)],
                    label=run["label"])
            for x, y in zip(xs, ys):
                if y >= 0:
                    ax.text(y, x, " %.3g" % y, va="center", fontsize=7)
        if kind == "ratio":
            ax.axvline(1.0, color="black", linestyle="--", linewidth=1)
            ax.set_xlabel("ratio to the baseline of the same run")
        else:
            ax.set_xlabel(kind)
        ax.set_yticks(range(len(labels)))
        ax.set_yticklabels(labels, fontsize=7)
        ax.invert_yaxis()
        ax.set_title(group if kind == "ratio" else "%s (%s)" % (group, kind), fontsize=10)
    for ax in list(axes.flat)[n:]:
        ax.axis("off")
    handles, legend = axes.flat[0].get_legend_handles_labels()
    fig.legend(handles, legend, loc="upper center", ncol=min(3, len(runs)), fontsize=8)
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.35 / rows))
    fig.savefig(out_path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="the page to write: .png, .svg or .pdf")
    parser.add_argument("runs", nargs="+", help="files written by scripts/bench.sh --json")
    args = parser.parse_args()
    draw(args.out, load(args.runs))
    print("wrote", args.out)


if __name__ == "__main__":
    main()
