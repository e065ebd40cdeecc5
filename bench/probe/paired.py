#!/usr/bin/env python3
"""Runs two commands in turn (A B A B ...), checks that they give the same answer, and prints
one JSON line: median wall and CPU seconds of each side and the median of the per-pair ratios.

paired.py PAIRS ANSWER_A ANSWER_B -- CMD_A... -- CMD_B...
ANSWER_x names how the answer is read from the output: "rg" (the number ripgrep -c prints),
"wc" (the first number `wc -l` prints), "hits" (our "hitLines N"), "lines" (our line count).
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
    pairs, kind_a, kind_b = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    rest = sys.argv[4:]
    i = rest.index("--", 1)
    cmd_a, cmd_b = rest[1:i], rest[i + 1:]
    a_wall, a_cpu, b_wall, b_cpu, ratios = [], [], [], [], []
    answers = set()
    for _ in range(pairs):
        wa, ca, oa = run(cmd_a)
        wb, cb, ob = run(cmd_b)
        ans_a, ans_b = answer(kind_a, oa), answer(kind_b, ob)
        if ans_a != ans_b:
            sys.exit(f"answers differ: {ans_a} against {ans_b}")
        answers.add(ans_a)
        a_wall.append(wa); a_cpu.append(ca); b_wall.append(wb); b_cpu.append(cb)
        ratios.append(wa / wb)
    med = statistics.median
    print(json.dumps({"answer": answers.pop(), "a_wall": med(a_wall), "a_cpu": med(a_cpu),
                      "b_wall": med(b_wall), "b_cpu": med(b_cpu), "ratio": med(ratios),
                      "ratio_min": min(ratios), "ratio_max": max(ratios), "pairs": pairs}))


main()
