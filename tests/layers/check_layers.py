#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

Usage: check_layers.py SRC_DIR

Each folder of SRC_DIR may include headers of the folders listed for it (and its own). A folder
not in the table is a layer of its own over core. main.cpp may include anything.
"""
import pathlib
import re
import sys

LOWER = {
    "core": [],
    "remote": ["core"],
    "media": ["core"],
    "shortcuts": ["core"],
    "ui/widgets": ["core"],
    "ui/dialogs": ["core", "shortcuts", "ui/widgets"],
    "ui/devmode": ["core", "media", "ui/widgets", "ui/dialogs"],
    "ui/board": ["core", "remote", "media", "shortcuts", "ui/widgets", "ui/dialogs"],
    "ui/app": ["core", "remote", "media", "shortcuts", "ui/widgets", "ui/dialogs", "ui/devmode", "ui/board"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The table's folder that a path under src (or an include name) belongs to."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) < 2:
        return None
    if parts[0] == "ui":
        return "/".join(parts[:2]) if len(parts) > 2 else None
    return parts[0]


def main(src):
    root = pathlib.Path(src)
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        own = folder_of(relative)
        if own is None:
            continue  # main.cpp
        allowed = {own, *LOWER.get(own, ["core"])}
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = folder_of(name)
            if target is not None and (root / name).exists() and target not in allowed:
                faults.append(f"{relative}: includes {name} ({target} is above {own})")
    for fault in faults:
        print(fault)
    print(f"layers: {len(faults)} include(s) of a higher layer" if faults else "layers: every include goes down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
