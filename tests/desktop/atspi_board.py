#!/usr/bin/python3
"""atspi_board.py PROGRAM: starts the program on the X display of the environment and reads
its board over AT-SPI as a screen reader would: roles, names and states of the 16 cells of
page 1, the seven page buttons, the action buttons and the footer's controls, the server
switch's state after it is pressed through its action, and the now-playing title as text.
Needs a D-Bus session bus (the accessibility bus is started from it)."""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PAGE_ONE = [
    "Boing", "Bloop bloop", "Squirk", "Kazoo fanfare", "Wobble wobble", "Rubber duck",
    "Slide whistle up", "Slide whistle down", "Pop", "Sad trombone", "Grand finale",
    "close call", "Near miss", "Slow motion", "Chipmunk", "Echo echo",
]
BUTTON_ROLES = ("push button", "toggle button")
CONTROL_ROLES = BUTTON_ROLES + ("check box", "link")


class Failure(Exception):
    pass


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def describe(node, depth=0):
    states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
    line = "%s%s %r %s" % ("  " * depth, node.getRoleName(), node.name, ",".join(sorted(states)))
    lines = [line]
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            lines.append(describe(child, depth + 1))
    return "\n".join(lines)


def has(node, state):
    return node.getState().contains(state)


def pump():
    # Events from the accessibility bus arrive through GLib's main context.
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, find, timeout):
    deadline = time.monotonic() + timeout
    while True:
        pump()
        found = find()
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.25)


def main(program):
    env = dict(os.environ)
    env.update({
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "BLORP_AUDIO_OUTPUT": "silent",
        # No DNS-SD advertisement leaves this test, whatever the machine runs.
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/blorptastic-test-bus",
    })
    # Listening before the program starts: the program learns of listeners asynchronously, and a
    # listener added just before a key press may not be known to it yet when the focus moves.
    focused = []

    def on_focus(event):
        if event.detail1 == 1:
            focused.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    app_process = subprocess.Popen([program], env=env)
    try:
        check_board(app_process, focused)
    finally:
        app_process.terminate()
        app_process.wait(timeout=10)
        pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")


def check_board(app_process, focused):
    desktop = pyatspi.Registry.getDesktop(0)

    def application():
        if app_process.poll() is not None:
            raise Failure("the program exited with %s" % app_process.returncode)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == app_process.pid:
                return app
        return None

    app = wait_for("the program on the accessibility bus", application, 60)

    def fresh():
        app.clear_cache()
        return list(walk(app))

    def cells():
        # The clip matrix: the one container of sixteen buttons.
        for node in fresh():
            kids = [node.getChildAtIndex(i) for i in range(node.childCount)]
            if len(kids) == 16 and all(k.getRoleName() in BUTTON_ROLES for k in kids):
                return kids
        return None

    def named(name):
        return next((n for n in fresh() if n.name == name and has(n, pyatspi.STATE_SHOWING)), None)

    try:
        grid = wait_for("the board's sixteen cells", cells, 180)
    except Failure:
        print(describe(app))
        raise

    if os.environ.get("BLORP_ATSPI_DUMP"):
        print(describe(app))

    frames = [app.getChildAtIndex(i) for i in range(app.childCount)]
    if not any(f.getRoleName() == "frame" and f.name == "Blorptastic" for f in frames):
        raise Failure("no frame named 'Blorptastic'")
    # The board itself, which holds the keyboard, is named too.
    if named("Soundboard") is None:
        raise Failure("no board named 'Soundboard'")

    # The cells of page 1: buttons named by their clips, the first one selected.
    names = [cell.name for cell in grid]
    if names != PAGE_ONE:
        raise Failure("cells are named %r" % names)
    if not has(grid[0], pyatspi.STATE_SELECTED) or has(grid[1], pyatspi.STATE_SELECTED):
        raise Failure("the selected cell is not the first")

    # The board keeps the keyboard; Right moves the selection and the screen reader is told
    # that the next cell has the focus.
    del focused[:]
    right = 0xFF53  # XK_Right
    pyatspi.Registry.generateKeyboardEvent(right, None, pyatspi.KEY_SYM)
    wait_for("the next cell to read focused and selected",
             lambda: has(cells()[1], pyatspi.STATE_FOCUSED) and has(cells()[1], pyatspi.STATE_SELECTED), 10)
    wait_for("a focus event for the next cell", lambda: "Bloop bloop" in focused, 20)
    if has(cells()[0], pyatspi.STATE_SELECTED):
        raise Failure("the first cell is still selected")

    # The seven page buttons: "Page N", page 1 checked as the page shown.
    for n in range(1, 8):
        button = named("Page %d" % n)
        if button is None or button.getRoleName() not in BUTTON_ROLES:
            raise Failure("no page button 'Page %d'" % n)
        if has(button, pyatspi.STATE_CHECKED) != (n == 1):
            raise Failure("Page %d checked is %s" % (n, has(button, pyatspi.STATE_CHECKED)))

    for name, roles in (("Replay", BUTTON_ROLES), ("Random", BUTTON_ROLES), ("About", BUTTON_ROLES),
                        ("Help", BUTTON_ROLES), ("Share", BUTTON_ROLES), ("blorptastic.app", ("link",))):
        node = named(name)
        if node is None or node.getRoleName() not in roles:
            raise Failure("no %s named %r" % ("/".join(roles), name))

    # Nothing the user can see is an unnamed control or a nameless filler.
    for node in fresh():
        if not has(node, pyatspi.STATE_SHOWING):
            continue
        role = node.getRoleName()
        if role in CONTROL_ROLES and not node.name:
            raise Failure("an unnamed %s" % role)
        if role == "filler" and node.childCount == 0:
            raise Failure("a painted filler without a role of its own")

    # The switch: a check box, off; its press action turns the server on, then off.
    switch = named("Server")
    if switch is None or switch.getRoleName() != "check box":
        raise Failure("no check box named 'Server'")
    if has(switch, pyatspi.STATE_CHECKED):
        raise Failure("the server switch starts on")
    switch.queryAction().doAction(0)
    wait_for("the switch to read on", lambda: has(named("Server"), pyatspi.STATE_CHECKED), 20)
    named("Server").queryAction().doAction(0)
    wait_for("the switch to read off", lambda: not has(named("Server"), pyatspi.STATE_CHECKED), 20)

    # Pressing a cell through its action plays it; the now-playing title reads its label.
    named("Squirk").queryAction().doAction(0)

    def title():
        for node in fresh():
            if node.getRoleName() == "label" and node.name == "Squirk":
                text = node.queryText()
                return text.getText(0, -1) == "Squirk"
        return False

    wait_for("the now-playing title 'Squirk' as text", title, 20)

    # A page button's action shows its page: it becomes the checked one, the cells follow.
    named("Page 2").queryAction().doAction(0)
    wait_for("Page 2 to be checked", lambda: has(named("Page 2"), pyatspi.STATE_CHECKED), 20)
    if has(named("Page 1"), pyatspi.STATE_CHECKED):
        raise Failure("Page 1 still checked")
    wait_for("page 2's clips in the cells", lambda: named("Boing") is None, 20)
    print("AT-SPI board OK")


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        sys.exit(1)
