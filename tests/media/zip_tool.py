#!/usr/bin/env python3
"""Independent ZIP maker and checker for the media tests (Python's zipfile).

  zip_tool.py make OUT   reads [{"name", "data" (base64), "symlink"?, "stored"?, "zeros"?, "lie"?}]
                         on stdin and writes OUT. "zeros": N adds N zero bytes after the data,
                         compressed piece by piece. "lie" alters the written headers afterwards:
                         "encrypted" (sets the encryption flag), "method" (an unknown compression
                         method), "crc" (a wrong checksum) or {"size": N} (a false unpacked size).
  zip_tool.py inspect IN prints {"bad": testzip(), "entries": [{"name", "compress_type",
                         "date_time", "is_dir", "data" (base64)}]}
"""
import base64
import json
import struct
import sys
import zipfile

UNKNOWN_METHOD = 97  # WavPack: no ZIP library here reads it


def write_entries(out, entries):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 5, 6, 7, 8, 10))
            info.compress_type = zipfile.ZIP_STORED if entry.get("stored") else zipfile.ZIP_DEFLATED
            if entry.get("symlink"):
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
            elif entry["name"].endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            data = base64.b64decode(entry.get("data", ""))
            zeros = entry.get("zeros", 0)
            if not zeros:
                archive.writestr(info, data)
                continue
            with archive.open(info, "w", force_zip64=zeros > 0x7FFFFFFF) as stream:
                stream.write(data)
                piece = bytes(1 << 20)
                while zeros > 0:
                    stream.write(piece[:min(zeros, len(piece))])
                    zeros -= len(piece)


def patch(out, entries):
    """Alters the local and central headers of the entries that ask for a lie."""
    with open(out, "rb") as f:
        data = bytearray(f.read())
    with zipfile.ZipFile(out) as archive:
        infos = archive.infolist()
    end = data.rfind(b"PK\x05\x06")
    central = struct.unpack_from("<I", data, end + 16)[0]
    for entry, info in zip(entries, infos):
        lie = entry.get("lie")
        local = info.header_offset
        record = central
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, central + 28)
        central += 46 + name_len + extra_len + comment_len
        if not lie:
            continue
        # (local offset, central offset) of each field
        if lie == "encrypted":
            for at in (local + 6, record + 8):
                struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] | 1)
        elif lie == "method":
            for at in (local + 8, record + 10):
                struct.pack_into("<H", data, at, UNKNOWN_METHOD)
        elif lie == "crc":
            for at in (local + 14, record + 16):
                struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] ^ 0xFFFFFFFF)
        elif isinstance(lie, dict) and "size" in lie:
            for at in (local + 22, record + 24):
                struct.pack_into("<I", data, at, lie["size"])
        else:
            raise SystemExit("unknown lie: %r" % (lie,))
    with open(out, "wb") as f:
        f.write(data)


def make(out):
    entries = json.load(sys.stdin)
    write_entries(out, entries)
    if any(entry.get("lie") for entry in entries):
        patch(out, entries)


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
