#!/usr/bin/env python3
"""make_text.py FILE MIB: UTF-8 text of MIB mebibytes, mixed Chinese and ASCII lines, LF endings."""
import sys

path, mib = sys.argv[1], int(sys.argv[2])
lines = [
    "The quick brown fox jumps over the lazy dog 0123456789\n",
    "中文文本的一行，夹杂 ASCII words and numbers 2026-12-14\n",
    "\t缩进的一行 \"quoted\" and back\\slash\n",
    "Ещё одна строка по-русски, для разнообразия\n",
]
block = "".join(lines * 64).encode("utf-8")
target = mib * 1024 * 1024
with open(path, "wb") as f:
    written = 0
    while written + len(block) <= target:
        f.write(block)
        written += len(block)
    rest = target - written
    tail = ("x" * (rest - 1) + "\n").encode() if rest else b""
    f.write(tail)
