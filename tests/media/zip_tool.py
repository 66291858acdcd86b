#!/usr/bin/env python3
"""Independent ZIP maker and checker for the media tests (Python's zipfile).

  zip_tool.py make OUT   reads [{"name", "data" (base64), "symlink"?}] on stdin, writes OUT
  zip_tool.py inspect IN prints {"bad": testzip(), "entries": [{"name", "compress_type",
                         "date_time", "is_dir", "data" (base64)}]}
"""
import base64
import json
import sys
import zipfile


def make(out):
    entries = json.load(sys.stdin)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 5, 6, 7, 8, 10))
            info.compress_type = zipfile.ZIP_DEFLATED
            if entry.get("symlink"):
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
            elif entry["name"].endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, base64.b64decode(entry.get("data", "")))


def inspect(path):
    with zipfile.ZipFile(path) as archive:
        result = {"bad": archive.testzip(), "entries": []}
        for info in archive.infolist():
            result["entries"].append({
                "name": info.filename,
                "compress_type": info.compress_type,
                "date_time": list(info.date_time),
                "is_dir": info.is_dir(),
                "data": base64.b64encode(archive.read(info)).decode(),
            })
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    {"make": make, "inspect": inspect}[sys.argv[1]](sys.argv[2])
