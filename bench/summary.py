#!/usr/bin/env python3
"""The summary table at the end of `make bench` (scripts/run-benchmarks).

Each benchmark adds its headline figures to the file named by BLORP_BENCH_SUMMARY, one row per
figure, tab-separated: figure, value, unit, reference (a figure measured beside it in the same
run, or "-"), reference's name, goal. A goal is one of
  "<= 2x" / ">= 0.8x"   the ratio value / reference
  "<= 5"                the value itself, in its unit
  "<= ref"              the value against the reference
  "-"                   no goal: shown for reading
  summary.py add FIGURE VALUE UNIT REFERENCE REFNAME GOAL   adds a row (from a script)
  summary.py print [FILE]                                   prints the table
Without BLORP_BENCH_SUMMARY, `add` does nothing, so a benchmark run alone prints only its own
figures.
"""
import operator
import os
import sys

OPS = {"<=": operator.le, ">=": operator.ge, "<": operator.lt, ">": operator.gt, "==": operator.eq}


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def judge(value, reference, goal):
    """(ratio text, met text) for one row."""
    v, r = number(value), number(reference)
    ratio = v / r if v is not None and r not in (None, 0.0) else None
    ratio_text = "×%.2f" % ratio if ratio is not None else ""
    if goal == "-":
        return ratio_text, ""
    op_text, _, operand = goal.partition(" ")
    op = OPS.get(op_text)
    if op is None or v is None:
        return ratio_text, "?"
    if operand.endswith("x"):
        met = ratio is not None and op(ratio, float(operand[:-1]))
    elif operand == "ref":
        met = r is not None and op(v, r)
    else:
        met = op(v, float(operand))
    return ratio_text, "met" if met else "NOT MET"


def add(figure, value, unit, reference, refname, goal):
    """One row; numbers may be given as numbers (two decimals) or text, None for none."""
    path = os.environ.get("BLORP_BENCH_SUMMARY")
    if not path:
        return
    text = lambda x: "-" if x is None else ("%.2f" % x if isinstance(x, float) else str(x))
    fields = [figure, text(value), unit, text(reference), refname, goal]
    with open(path, "a", encoding="utf-8") as out:
        out.write("\t".join(f.replace("\t", " ") for f in fields) + "\n")


def show(path):
    rows = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 6:
                rows.append(fields)
    table = [("figure", "value", "reference", "ratio", "goal", "")]
    for figure, value, unit, reference, refname, goal in rows:
        ratio, met = judge(value, reference, goal)
        ref_text = "-" if reference == "-" else "%s %s (%s)" % (reference, unit, refname)
        goal_text = {"-": ""}.get(goal, goal.replace("ref", "reference"))
        table.append((figure, "%s %s" % (value, unit), ref_text, ratio, goal_text, met))
    widths = [max(len(row[i]) for row in table) for i in range(6)]
    for i, row in enumerate(table):
        print("  ".join(cell.ljust(widths[j]) for j, cell in enumerate(row)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    missed = sum(1 for row in table[1:] if row[5] in ("NOT MET", "?"))
    judged = sum(1 for row in table[1:] if row[5])
    print("\n%d of %d goals met" % (judged - missed, judged))


if __name__ == "__main__":
    if len(sys.argv) == 8 and sys.argv[1] == "add":
        add(*sys.argv[2:])
    elif len(sys.argv) >= 2 and sys.argv[1] == "print":
        show(sys.argv[2] if len(sys.argv) > 2 else os.environ["BLORP_BENCH_SUMMARY"])
    else:
        sys.exit(__doc__)
