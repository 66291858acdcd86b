#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

Usage: check_layers.py SRC_DIR

Each folder of SRC_DIR may include headers of the folders listed for it (and its own). A folder
not in the table is a layer of its own over core. main.cpp may include anything.

Inside core the audio rooms have rules of their own: the mixer (real-time code) includes nothing
of the rest, each server's folder includes only the mixer, the output interface, the call
microphone's interface and the core folder itself, and only the choice of server includes a
server's folder.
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

# Rooms of core that may include only the rooms listed (and their own); "core" here is the core
# folder itself, without its rooms.
CORE_ROOMS = {
    "core/audio/mix": [],
    "core/audio/pipewire": ["core", "core/audio/mix", "core/audio/output", "core/audio/callmic"],
    "core/audio/pulse": ["core", "core/audio/mix", "core/audio/output", "core/audio/callmic"],
}
SERVERS = {"core/audio/pipewire", "core/audio/pulse"}
# The files that pick a server, and so may include its folder.
SERVER_CHOICE = {"core/audio/output/sound_server.cpp", "core/midi/midi_backend.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The table's folder that a path under src (or an include name) belongs to."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) < 2:
        return None
    if parts[0] == "ui":
        return "/".join(parts[:2]) if len(parts) > 2 else None
    return parts[0]


def room_of(path):
    """The room of core a path is in: its folder under core/audio, else "core" for the rest."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) > 3 and parts[:2] == ("core", "audio"):
        return "/".join(parts[:3])
    return "core"


def fault_of(relative, name):
    """Why `relative` may not include `name`, or None when it may."""
    own, target = folder_of(relative), folder_of(name)
    if target is None:
        return None
    if target not in {own, *LOWER.get(own, ["core"])}:
        return f"{target} is above {own}"
    if target != "core":
        return None
    to_room = room_of(name)
    from_room = room_of(relative) if own == "core" else None
    if from_room in CORE_ROOMS and to_room != from_room and to_room not in CORE_ROOMS[from_room]:
        return f"{from_room} includes only {', '.join(CORE_ROOMS[from_room]) or 'itself'}"
    if to_room in SERVERS and to_room != from_room and relative not in SERVER_CHOICE:
        return f"only the choice of server includes {to_room}"
    return None


def main(src):
    root = pathlib.Path(src)
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        if folder_of(relative) is None:
            continue  # main.cpp
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if not (root / name).exists():
                continue
            fault = fault_of(relative, name)
            if fault:
                faults.append(f"{relative}: includes {name} ({fault})")
    for fault in faults:
        print(fault)
    print(f"layers: {len(faults)} include(s) of a higher layer" if faults else "layers: every include goes down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
