#!/usr/bin/env python3
"""file_info through klctl on files made here: an exiftool-tagged JPEG, an H.264 clip, an
mp3, a fake .cr2 with an embedded JPEG preview, a FIFO, Markdown, CSV, a folder and a
missing path."""
import json
import os
import subprocess
import sys
import tempfile
import time

KLCTL = sys.argv[1]
fails = []
KEYS = ["name", "path", "dir", "ext", "size", "created", "modified", "accessed", "readonly", "magicId",
        "magicLabel", "magicCategory", "engine", "pages", "toc", "encoding", "lineEnding", "lines", "chars",
        "archiveEntries", "csvRows", "csvColumns", "imageWidth", "imageHeight", "imageSource", "mediaDurationMs",
        "mediaWidth", "mediaHeight", "mediaCodec", "exif", "sha256", "sha256Note", "elapsedMs"]


def check(cond, what):
    if not cond:
        fails.append(what)
        print("FAIL", what)


def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


with tempfile.TemporaryDirectory() as work:
    data = os.path.join(work, "data")
    os.makedirs(data)

    def info(path, timeout=120):
        t0 = time.monotonic()
        p = subprocess.run([KLCTL, "invoke", "file_info", json.dumps({"path": path}), "--data-dir", data],
                           capture_output=True, text=True, timeout=timeout)
        line = json.loads(p.stdout.strip().splitlines()[-1])
        return line, time.monotonic() - t0

    def f(name):
        return os.path.join(work, name)

    run("convert", "-size", "120x80", "xc:orange", f("photo.jpg"))
    run("exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5", "-FNumber=2.8",
        "-ExposureTime=1/250", "-FocalLength=50", "-ISO=200", "-DateTimeOriginal=2024:05:01 10:20:30",
        "-LensModel=RF50mm F1.8 STM", "-Software= ", f("photo.jpg"))
    line, _ = info(f("photo.jpg"))
    d = line.get("ok", {})
    check(list(d.keys()) == KEYS, f"keys: {list(d.keys())}")
    rows = {r["label"]: r["value"] for r in d.get("exif", [])}
    check([r["label"] for r in d.get("exif", [])] == ["相机厂商", "相机型号", "镜头", "拍摄时间", "光圈", "快门", "ISO", "焦距"],
          f"exif labels: {d.get('exif')}")
    check(rows.get("光圈") == "f/2.8" and rows.get("快门") == "1/250 s" and rows.get("焦距") == "50 mm"
          and rows.get("拍摄时间") == "2024-05-01 10:20:30" and rows.get("相机厂商") == "Canon"
          and rows.get("ISO") == "200", f"exif rows: {rows}")
    check((d.get("imageWidth"), d.get("imageHeight"), d.get("imageSource")) == (120, 80, "原图"), f"jpeg size: {d}")
    check(d.get("engine") == "Image" and d.get("magicCategory") == "Image" and d.get("ext") == "jpg", f"jpeg kind: {d}")
    check(d.get("sha256") and d.get("sha256Note") is None, f"jpeg sha: {d}")

    run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "2", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", f("clip.mp4"))
    line, _ = info(f("clip.mp4"))
    d = line.get("ok", {})
    check(d.get("mediaDurationMs") == 2000 and (d.get("mediaCodec"), d.get("mediaWidth"), d.get("mediaHeight"))
          == ("h264", 320, 240), f"clip: {line}")

    run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-c:a", "libmp3lame",
        f("tone.mp3"))
    line, _ = info(f("tone.mp3"))
    d = line.get("ok", {})
    check(d.get("mediaDurationMs") and 1400 <= d["mediaDurationMs"] <= 1700 and d.get("mediaCodec") is None
          and d.get("mediaWidth") is None and d.get("mediaHeight") is None, f"mp3: {line}")

    # A fake camera RAW: a TIFF header, filler, and a 200 x 150 JPEG preview inside.
    run("convert", "-size", "200x150", "gradient:blue-white", f("preview.jpg"))
    with open(f("preview.jpg"), "rb") as src, open(f("IMG_0001.CR2"), "wb") as out:
        out.write(b"II*\x00\x10\x00\x00\x00CR\x02\x00" + b"\x00" * 4096 + src.read() + b"\x00" * 4096)
    line, _ = info(f("IMG_0001.CR2"))
    d = line.get("ok", {})
    check((d.get("imageWidth"), d.get("imageHeight"), d.get("imageSource"), d.get("ext")) == (200, 150, "内嵌预览", "cr2"),
          f"cr2: {line}")

    # A FIFO without a writer answers at once, read by nobody.
    os.mkfifo(f("pipe"))
    line, took = info(f("pipe"), timeout=20)
    d = line.get("ok", {})
    check(took < 10 and d.get("size") == 0 and d.get("sha256") is None and d.get("sha256Note", "").startswith("未计算：")
          and d.get("engine") is None and d.get("magicId") is None, f"fifo ({took:.1f} s): {line}")

    for name, text, lines, chars in [("empty.md", b"", 0, 0), ("one.md", b"a\n", 1, 2), ("two.md", "这是一段中文文本。\nb".encode(), 2, 11)]:
        with open(f(name), "wb") as out:
            out.write(text)
        d = info(f(name))[0].get("ok", {})
        check((d.get("engine"), d.get("lines"), d.get("chars"), d.get("toc")) == ("Markdown", lines, chars, None)
              and d.get("pages") is not None and d.get("encoding") is not None, f"{name}: {d}")

    with open(f("t.csv"), "w") as out:
        out.write("a,b\n1,2\n3,4\n")
    d = info(f("t.csv"))[0].get("ok", {})
    check((d.get("engine"), d.get("csvRows"), d.get("csvColumns")) == ("Csv", 3, 2), f"csv: {d}")

    os.makedirs(f("folder.d"))
    d = info(f("folder.d"))[0].get("ok", {})
    check(d.get("engine") is None and d.get("magicId") is None and d.get("exif") == [] and d.get("sha256") is None
          and d.get("sha256Note", "").startswith("未计算：") and d.get("ext") == "d" and d.get("modified"), f"folder: {d}")

    line, _ = info(f("missing.txt"))
    e = line.get("err", {})
    check(e.get("kind") == "io" and e.get("message", "").startswith("无法读取文件属性："), f"missing: {line}")

sys.exit(1 if fails else 0)
