#!/usr/bin/env python3
"""A source-like tree for batch find: FILES files in nested folders, TOTAL bytes in all, text
lines with the word "needle" on exactly HITS of them (never twice on a line) and "err1234"
style tokens for the expression search. Deterministic."""
import os
import random
import sys

root, files, total, hits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(7)
words = ("alpha beta gamma delta epsilon zeta theta iota kappa lambda mu nu xi omicron pi rho sigma tau "
         "upsilon phi chi psi omega return value static const struct printf buffer length index").split()
line_pool = []
for _ in range(5000):
    n = rng.randint(4, 14)
    line_pool.append(" ".join(rng.choice(words) for _ in range(n)))
per_file = total // files
hit_files = set(rng.sample(range(files), hits))
made = 0
for i in range(files):
    d = os.path.join(root, f"pkg{i % 50:02d}", f"mod{(i // 50) % 20:02d}")
    os.makedirs(d, exist_ok=True)
    out = []
    size = 0
    while size < per_file:
        line = line_pool[rng.randrange(len(line_pool))]
        if rng.random() < 0.0005:
            line += f" err{rng.randint(1000, 9999)} code"
        out.append(line)
        size += len(line) + 1
    if i in hit_files:
        out[rng.randrange(len(out))] += " needle here"
    with open(os.path.join(d, f"file{i:05d}.txt"), "w") as f:
        f.write("\n".join(out) + "\n")
    made += size
print(f"{files} files, {made / 2**30:.2f} GiB")
