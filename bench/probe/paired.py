#!/usr/bin/env python3
"""Runs ours and one or more peers in turn (A B C A B C ...), checks that they all give the same
answer, and prints one JSON line: per side the median wall and CPU seconds, and per peer the
median of the per-round ratios ours / peer (wall and CPU), with the load average (1 minute)
before and after the rounds.

paired.py ROUNDS ANSWER_A ANSWER_B -- CMD_A... -- CMD_B... [-- CMD_C...]
ANSWER_A names how ours is read from its output, ANSWER_B how every peer is: "rg" (the number
ripgrep -c prints), "wc" (the first number `wc -l` prints), "hits" (our "hitLines N"), "lines"
(our line count).
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time


def run(cmd):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read().decode("utf-8", "replace")
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) not in (0, 1):  # rg answers 1 for no match
        sys.exit(f"{cmd[0]} failed: {status}")
    return wall, ru.ru_utime + ru.ru_stime, out


def answer(kind, out):
    if kind == "hits":
        return int(re.search(r"hitLines (\d+)", out).group(1))
    m = re.search(r"\d+", out)
    return int(m.group(0)) if m else 0


def main():
    rounds, kind_a, kind_b = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    rest = sys.argv[4:]
    cmds, cur = [], None
    for arg in rest:
        if arg == "--" and (cur is None or cur):
            cur = []
            cmds.append(cur)
        else:
            cur.append(arg)
    kinds = [kind_a] + [kind_b] * (len(cmds) - 1)
    walls = [[] for _ in cmds]
    cpus = [[] for _ in cmds]
    answers = set()
    load_before = os.getloadavg()[0]
    for _ in range(rounds):
        got = []
        for i, cmd in enumerate(cmds):
            w, c, out = run(cmd)
            walls[i].append(w)
            cpus[i].append(c)
            got.append(answer(kinds[i], out))
        if len(set(got)) != 1:
            sys.exit(f"answers differ: {got}")
        answers.add(got[0])
    med = statistics.median
    sides = []
    for i in range(len(cmds)):
        side = {"wall": med(walls[i]), "cpu": med(cpus[i])}
        if i > 0:
            r = [a / b for a, b in zip(walls[0], walls[i])]
            rc = [a / b for a, b in zip(cpus[0], cpus[i])]
            side.update(ratio=med(r), ratio_min=min(r), ratio_max=max(r), cpu_ratio=med(rc))
        sides.append(side)
    print(json.dumps({"answer": answers.pop(), "sides": sides, "rounds": rounds,
                      "load_before": load_before, "load_after": os.getloadavg()[0]}))


main()
