#!/usr/bin/python3
"""Writes an update package for the updater tests.

usage: make_zip.py OUT.zip LAYOUT.json

LAYOUT is a JSON object:
  entries  a list of {"name", "data", "mode", "link", "dir"}:
             data  "elf:N" (an x86-64 program of N bytes), "elf-arm64:N", "elf32:N",
                   "elf386:N", "zeros:N", "file:PATH" (that file's bytes), or "text:..."
                   (the default is empty text)
             mode  the Unix mode bits (e.g. 493 for 0755); files default to 0644
             link  a symbolic link to this target instead of a file
             dir   true: a folder entry
  many     {"prefix": "App/f", "count": N}: N more small text files
  stored   true: no compression
  lie      {"name": ..., "declared": N}: patch that entry's declared size in both headers
  method   {"name": ..., "method": M}: patch that entry's compression method in both headers
  password encrypt every entry with zip(1) -P instead of writing with zipfile
"""
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile


def elf(size, cls=2, machine=62):
    h = bytearray(64)
    h[0:4] = b"\x7fELF"
    h[4] = cls
    h[5] = 1  # little-endian
    h[6] = 1
    struct.pack_into("<HHI", h, 16, 2, machine, 1)  # ET_EXEC
    struct.pack_into("<Q", h, 32, 64)  # e_phoff
    body = bytes(h) + bytes((i * 7) % 251 for i in range(4096))
    return (body * (size // len(body) + 1))[:size]


def data_of(layout):
    kind, _, arg = layout.partition(":")
    if kind == "elf":
        return elf(int(arg))
    if kind == "elf-arm64":
        return elf(int(arg), machine=183)
    if kind == "elf32":
        return elf(int(arg), cls=1, machine=3)
    if kind == "elf386":
        return elf(int(arg), machine=3)
    if kind == "zeros":
        return bytes(int(arg))
    if kind == "text":
        return arg.encode("utf-8")
    if kind == "file":
        with open(arg, "rb") as f:
            return f.read()
    raise SystemExit("unknown data " + layout)


def patch(path, name, local_off, central_off, fmt, value):
    """Sets a field of the named entry in its local header and its central record."""
    with open(path, "r+b") as f:
        raw = bytearray(f.read())
        with zipfile.ZipFile(path) as z:
            info = z.getinfo(name)
        struct.pack_into(fmt, raw, info.header_offset + local_off, value)
        sig = b"PK\x01\x02"
        pos = raw.find(sig)
        while pos >= 0:
            n = struct.unpack_from("<H", raw, pos + 28)[0]
            if raw[pos + 46:pos + 46 + n].decode("utf-8", "replace") == name:
                struct.pack_into(fmt, raw, pos + central_off, value)
            pos = raw.find(sig, pos + 4)
        f.seek(0)
        f.write(raw)


def write_with_zipfile(out, layout):
    method = zipfile.ZIP_STORED if layout.get("stored") else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w", method) as z:
        for e in layout.get("entries", []):
            name = e["name"]
            if e.get("dir"):
                info = zipfile.ZipInfo(name if name.endswith("/") else name + "/")
                info.external_attr = (stat.S_IFDIR | 0o755) << 16
                z.writestr(info, b"")
                continue
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            if "link" in e:
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                info.create_system = 3
                z.writestr(info, e["link"])
                continue
            info.external_attr = (stat.S_IFREG | e.get("mode", 0o644)) << 16
            info.create_system = 3
            z.writestr(info, data_of(e.get("data", "text:")))
        many = layout.get("many")
        if many:
            for i in range(many["count"]):
                info = zipfile.ZipInfo("%s%05d.txt" % (many["prefix"], i))
                info.external_attr = (stat.S_IFREG | 0o644) << 16
                info.create_system = 3
                z.writestr(info, b"x")
    lie = layout.get("lie")
    if lie:
        patch(out, lie["name"], 22, 24, "<I", lie["declared"])
    m = layout.get("method")
    if m:
        patch(out, m["name"], 8, 10, "<H", m["method"])


def write_with_zip_tool(out, layout):
    tmp = tempfile.mkdtemp()
    try:
        names = []
        for e in layout.get("entries", []):
            p = os.path.join(tmp, e["name"])
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data_of(e.get("data", "text:")))
            os.chmod(p, e.get("mode", 0o644))
            names.append(e["name"])
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["zip", "-q", "-P", layout["password"], os.path.abspath(out)] + names,
                       cwd=tmp, check=True)
    finally:
        shutil.rmtree(tmp)


def main():
    out, layout_path = sys.argv[1], sys.argv[2]
    with open(layout_path) as f:
        layout = json.load(f)
    if layout.get("password"):
        write_with_zip_tool(out, layout)
    else:
        write_with_zipfile(out, layout)


if __name__ == "__main__":
    main()
