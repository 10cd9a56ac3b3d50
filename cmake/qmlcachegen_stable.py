#!/usr/bin/env python3
"""Runs qmlcachegen, then puts its register declarations in a fixed order.

qmlcachegen declares each compiled binding's registers ("QObject *r2_1;") in
an order that follows heap addresses, so the same QML gives another file in
every run and every build tree, and the compiler cache never reuses an
object made from one. Sorting each unbroken run of such declarations changes
nothing in the code: they are uninitialised locals declared together at the
top of one lambda.

    qmlcachegen_stable.py QMLCACHEGEN ARGS...
"""
import os
import re
import subprocess
import sys

DECLARATION = re.compile(r"^[^;()={}]*[ *&]r\d+_\d+;$")


def stable(lines):
    out, run = [], []
    for line in lines:
        if DECLARATION.match(line):
            run.append(line)
            continue
        out.extend(sorted(run))
        run = []
        out.append(line)
    out.extend(sorted(run))
    return out


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: qmlcachegen_stable.py QMLCACHEGEN ARGS...\n")
        return 2
    status = subprocess.call(argv[1:])
    if status != 0 or "-o" not in argv:
        return status
    output = argv[argv.index("-o") + 1]
    with open(output, encoding="utf-8", newline="") as f:
        text = f.read()
    lines = text.split("\n")
    ordered = stable(lines)
    if ordered != lines:
        temporary = output + ".stable"
        with open(temporary, "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(ordered))
        os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
