#!/usr/bin/env python3
"""Writes a generated log for the probe's tests and benchmarks.

gen_probe_corpus.py OUT MEGABYTES [--crlf] [--block MEGABYTES]
Lines mix ASCII, CJK, astral characters and tabs; dates, levels and numbers vary so that
literals, case-insensitive literals and date regexes hit some lines and miss others.
--block writes a log of that size once and then repeats it until the file is MEGABYTES long
(for tests that need the size, not the variety: ten times quicker to write).
"""
import random
import sys

out, megabytes = sys.argv[1], float(sys.argv[2])
eol = "\r\n" if "--crlf" in sys.argv[3:] else "\n"
rng = random.Random(42)
levels = ["INFO", "info", "WARN", "Error", "DEBUG", "ERROR"]
words = ["alpha", "Beta", "gamma", "请求", "完成", "数据库", "Ωmega", "Straße", "😀", "𝔘nicode", "tab\there", "ÄÖÜ"]
args = sys.argv[3:]
block = float(args[args.index("--block") + 1]) if "--block" in args else 0
target = int(megabytes * 1048576)
whole = target
if 0 < block < megabytes:
    target = int(block * 1048576)
chunk = []
size = 0
n = 0
with open(out, "w", encoding="utf-8", newline="") as f:
    while size < target:
        n += 1
        r = rng.random()
        day = f"2026-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}" if r < 0.7 else f"day{rng.randint(1, 99)}"
        body = " ".join(rng.choice(words) for _ in range(rng.randint(2, 9)))
        rare = " NEEDLE-Ω7" if n % 5003 == 0 else ""
        line = f"{day} {rng.choice(levels)} [w{rng.randint(1, 64)}] req={rng.randint(0, 10**6)} {body}{rare}{eol}"
        chunk.append(line)
        size += len(line.encode("utf-8"))
        if len(chunk) >= 10000:
            f.write("".join(chunk))
            chunk = []
    f.write("".join(chunk))
if target < whole:
    # Whole copies of the block (each ends on a line feed) until the size is reached.
    with open(out, "rb") as f:
        data = f.read()
    with open(out, "ab") as f:
        for _ in range(-(-(whole - len(data)) // len(data))):
            f.write(data)
