#!/usr/bin/env python3
"""Batch find and the batch encoding scan through klctl on a generated tree: literal hit
totals equal ripgrep's count over the tree's UTF-8 files, GBK and UTF-16 files are found too,
and the skip counters and the scan's encodings are those the walk's rules give."""
import json
import os
import re
import subprocess
import sys
import tempfile

KLCTL = sys.argv[1]
fails = []


def check(cond, what):
    if not cond:
        fails.append(what)
        print("FAIL", what)


def invoke(data, name, args):
    p = subprocess.run([KLCTL, "invoke", name, json.dumps(args), "--data-dir", data],
                       capture_output=True, text=True, timeout=300)
    line = json.loads(p.stdout.strip().splitlines()[-1])
    return line, p.stderr


with tempfile.TemporaryDirectory() as work:
    data = os.path.join(work, "data")
    root = os.path.join(work, "tree")
    os.makedirs(data)
    utf8_files = []

    def put(rel, content, utf8=False):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        if utf8:
            utf8_files.append(path)
        return path

    put("docs/readme.md", "needle one\nno\nneedle needle 中文 needle\n".encode(), True)
    put("docs/Notes.txt", "第一行 needle\r\n第二行\r\nneedleneedle\r\n".encode(), True)
    put("src/a/main.c", b"int needle = 1; // needle\n" * 40, True)
    put("src/b.py", "# ünïcode needle\nprint('needle')\n".encode(), True)
    put("empty.txt", b"", True)
    put("gbk.txt", ("中文 needle 测试\nneedle\n" + "这是一个用简体中文写成的文本文件，用来检查编码的识别是否正确。\n" * 3).encode("gbk"))
    put("utf16.txt", "\ufeffneedle 一\nneedle\n".encode("utf-16-le"))
    put(".git/config", b"needle\n")
    put("node_modules/pkg/index.js", b"needle\n")
    put("keep.quorvel-bak-20240101.txt", b"needle\n")
    filler = bytearray(b"abcdefghij" * (8 * 1024 * 1024 // 10 + 1))[: 8 * 1024 * 1024]
    filler[1000:1006] = b"needle"
    filler[8 * 1024 * 1024 - 6:] = b"needle"
    put("big/exact-8mib.txt", bytes(filler), True)
    put("big/over-8mib.txt", bytes(filler) + b"x")
    put("bin/blob.bin", b"needle\x00\x01\x02")
    put("bad/invalid.txt", b"needle \x81\x20\n")
    os.symlink(os.path.join(root, "docs"), os.path.join(root, "docs-link"))
    os.symlink(os.path.join(root, "docs/readme.md"), os.path.join(root, "readme-link.md"))

    # Literal totals: ripgrep over each UTF-8 file the walk searches, plus 3 GBK and 2 UTF-16 hits.
    rg_total = 0
    for path in utf8_files:
        p = subprocess.run(["rg", "-F", "--count-matches", "needle", path], capture_output=True, text=True)
        rg_total += int(p.stdout.strip() or 0)
    line, err = invoke(data, "batch_find", {"root": root, "pattern": "needle", "isRegex": False,
                                            "caseSensitive": True, "wholeWord": False, "maxHits": 20000})
    r = line.get("ok")
    check(r is not None, f"batch_find failed: {line}")
    if r:
        paths = [m["path"] for m in r["matches"]]
        per_file = {p: paths.count(p) for p in set(paths)}
        check(len(r["matches"]) == rg_total + 2 + 2, f"total {len(r['matches'])} vs rg {rg_total} + 4")
        check(per_file.get(os.path.join(root, "gbk.txt")) == 2, f"gbk hits {per_file}")
        check(per_file.get(os.path.join(root, "utf16.txt")) == 2, f"utf16 hits {per_file}")
        # Searched: 5 UTF-8 files + exact 8 MiB, gbk, utf16 = 8; skipped: over 8 MiB, binary, invalid.
        check((r["filesScanned"], r["filesSkipped"], r["truncated"]) == (8, 3, False),
              f"counters {r['filesScanned']} {r['filesSkipped']} {r['truncated']}")
        check(not any(".git" in p or "node_modules" in p or "quorvel" in p or "-link" in p for p in paths),
              f"skipped places searched: {sorted(per_file)}")
        check(paths == sorted(paths, key=lambda s: s.encode()), "walk order")
        big = [m for m in r["matches"] if m["path"].endswith("exact-8mib.txt")]
        check([(m["line"], m["col"]) for m in big] == [(1, 1001), (1, 8 * 1024 * 1024 - 5)], f"8 MiB hits {big}")
        gbk = [m for m in r["matches"] if m["path"].endswith("gbk.txt")]
        check(gbk[0]["col"] == 4 and gbk[0]["preview"] == "中文 needle 测试", f"gbk hit {gbk[0]}")
    check(err.count("[批量搜索] 跳过「" + os.path.join(root, "bad/invalid.txt") + "」：无法按 GBK 解码") == 1,
          f"diagnostic line: {err!r}")

    # Regex totals equal ripgrep's too.
    rg_regex = 0
    for path in utf8_files:
        p = subprocess.run(["rg", "--count-matches", "ne+dle|[中文]+", path], capture_output=True, text=True)
        rg_regex += int(p.stdout.strip() or 0)
    line, _ = invoke(data, "batch_find", {"root": root, "pattern": "ne+dle|[中文]+", "isRegex": True,
                                          "caseSensitive": True, "wholeWord": False, "maxHits": 20000})
    hits = line["ok"]["matches"]
    extra = sum(1 for m in hits if m["path"].endswith(("gbk.txt", "utf16.txt")))
    want_extra = sum(len(re.findall("ne+dle|[中文]+", open(os.path.join(root, n), "rb").read().decode(enc)))
                     for n, enc in (("gbk.txt", "gbk"), ("utf16.txt", "utf-16")))
    check(len(hits) - extra == rg_regex and extra == want_extra,
          f"regex total {len(hits)} - {extra} vs rg {rg_regex}, {want_extra}")

    # x* on "ab" gives three empty hits.
    put("regex/ab.txt", b"ab")
    line, _ = invoke(data, "batch_find", {"root": os.path.join(root, "regex"), "pattern": "x*", "isRegex": True,
                                          "caseSensitive": True, "wholeWord": False})
    check([(m["col"], m["matchText"]) for m in line["ok"]["matches"]] == [(1, ""), (2, ""), (3, "")], f"x*: {line}")
    put("words/w.txt", "中文 abc".encode())
    line, _ = invoke(data, "batch_find", {"root": os.path.join(root, "words"), "pattern": "\\w+", "isRegex": True,
                                          "caseSensitive": True, "wholeWord": False})
    check([m["matchText"] for m in line["ok"]["matches"]] == ["中文", "abc"], f"\\w+: {line}")

    # Failures are bare strings.
    line, _ = invoke(data, "batch_find", {"root": root + "/nope", "pattern": "x", "isRegex": False,
                                          "caseSensitive": True, "wholeWord": False})
    check(line == {"err": "目录不存在：" + root + "/nope"}, f"missing root: {line}")
    line, _ = invoke(data, "batch_find", {"root": root, "pattern": "", "isRegex": False,
                                          "caseSensitive": True, "wholeWord": False})
    check(line == {"err": "搜索内容不能为空"}, f"empty literal: {line}")

    # The encoding scan of the same tree.
    line, _ = invoke(data, "batch_encoding_scan", {"root": root, "target": "gbk"})
    r = line.get("ok")
    check(r is not None, f"scan failed: {line}")
    if r:
        by = {os.path.relpath(f["path"], root): f for f in r["files"]}
        want = {
            "docs/readme.md": ("utf8", False, 0.6, "lf", True, None),
            "docs/Notes.txt": ("utf8", False, 0.6, "crlf", True, None),
            "src/a/main.c": ("utf8", True, 1.0, "lf", True, None),
            "empty.txt": ("utf8", True, 1.0, "lf", True, None),
            "gbk.txt": ("gbk", False, 0.6, "lf", True, None),
            "utf16.txt": ("utf16le", True, 1.0, "lf", True, None),
            "big/exact-8mib.txt": ("utf8", True, 1.0, "lf", True, None),
            "regex/ab.txt": ("utf8", True, 1.0, "lf", True, None),
        }
        for rel, w in want.items():
            f = by.get(rel)
            got = f and (f["encoding"], f["detected"], f["confidence"], f["eol"], f["convertible"], f["error"])
            check(got == w, f"scan {rel}: {got} != {w}")
        bad = by.get("bad/invalid.txt")
        check(bad and bad["encoding"] == "gbk" and not bad["convertible"] and bad["eol"] == "lf"
              and bad["error"].startswith("无法按 GBK 解码："), f"scan invalid: {bad}")
        check(list(by["docs/readme.md"].keys()) ==
              ["path", "encoding", "detected", "confidence", "size", "eol", "convertible", "error"], "scan keys")
        # Over 8 MiB and the binary file are counted as skipped, not listed.
        check(r["filesScanned"] == len(r["files"]) + r["filesSkipped"] and r["filesSkipped"] == 2,
              f"scan counters {r['filesScanned']} {len(r['files'])} {r['filesSkipped']}")
        check(not any(".git" in p or "node_modules" in p or "quorvel" in p or "-link" in p for p in by),
              f"scan skipped places: {sorted(by)}")
    # An emoji cannot be written in GBK: line 2, column 5.
    put("emoji/e.txt", "first\nabcd😀\n".encode())
    line, _ = invoke(data, "batch_encoding_scan", {"root": os.path.join(root, "emoji"), "target": "gbk"})
    check(line["ok"]["files"][0]["error"] == "第 2 行第 5 列的字符「😀」无法用 GBK 表示", f"emoji: {line}")
    line, _ = invoke(data, "batch_encoding_scan", {"root": os.path.join(root, "nope"), "target": "utf8"})
    check(line == {"ok": {"files": [], "filesScanned": 0, "filesSkipped": 0, "truncated": False}}, f"missing: {line}")

sys.exit(1 if fails else 0)
