#!/usr/bin/python3
"""Drives a running application through the accessibility bus, the way a screen reader does.

Used as a module by end-to-end scripts, or from the command line:

  atspi-driver.py dump PID                      the accessible tree of the application
  atspi-driver.py press PID NAME [ROLE]         presses the control of that name
  atspi-driver.py set-text PID NAME|text TEXT   replaces the text of the editable field of that name
                                                (or of the first plain text field)
  atspi-driver.py read-text PID NAME [ROLE]     prints the text of a control
  atspi-driver.py wait-dialog PID TITLE         waits until a window of that title is shown
  atspi-driver.py states PID NAME [ROLE]        prints the control's states ("enabled", "checked" ...)
  atspi-driver.py find-hidden PID NAME [ROLE]   succeeds when a control of that name exists, shown or not
  atspi-driver.py wait-hidden PID NAME [ROLE]   waits until no control of that name is shown
  atspi-driver.py walk [INTERVAL]               reads the whole tree of every application again and again
                                                (every INTERVAL seconds, 0.1 by default) until stopped

The walk is what a screen reader does on every event: it asks each control for its name, role,
states and children while the application changes under it. tests/support/with-test-session.sh
--walk runs one beside the command it runs.

Controls are found by accessible name and, where given, role name ("push button", "text",
"label", "dialog", "check box" ...), breadth first, among the windows that are showing. Every
search waits up to TIMEOUT seconds (10, or $ATSPI_DRIVER_TIMEOUT) for the control to appear.
"""

import os
import signal
import sys
import time

import pyatspi

TIMEOUT = float(os.environ.get("ATSPI_DRIVER_TIMEOUT", "10"))


# The roles of fields whose text can be set.
EDITABLE_ROLES = ("text", "password text")


class NotFound(Exception):
    pass


def _until(what, probe, timeout=None):
    deadline = time.monotonic() + (TIMEOUT if timeout is None else timeout)
    while True:
        found = probe()
        if found is not None:
            return found
        if time.monotonic() > deadline:
            raise NotFound(what)
        time.sleep(0.1)


def application(pid, timeout=None):
    """The application of that process on the accessibility bus."""

    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application going away while we look
                continue
        return None

    return _until("application of process %d" % pid, probe, timeout)


def _children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def _showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _walk(root):
    queue = [root]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        yield node
        queue.extend(child for child in _children(node) if child is not None)


def find(root, name=None, role=None, showing=True, timeout=None):
    """The first control under root with that accessible name and role name (or one of the role
    names, when given several)."""

    def probe():
        for node in _walk(root):
            try:
                if name is not None and node.name != name:
                    continue
                if role is not None and node.getRoleName() not in ((role,) if isinstance(role, str) else role):
                    continue
            except Exception:
                continue
            if node is root:
                continue
            if showing and not _showing(node):
                continue
            return node
        return None

    return _until("%r (%s)" % (name, role or "any role"), probe, timeout)


def press(node):
    """Runs the control's default action (press, click, toggle)."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("press", "click", "Press", "toggle", "Toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    if names:
        action.doAction(0)
        return
    raise NotFound("an action of %r" % node.name)


def states(node):
    """The names of the control's states, such as "enabled", "sensitive", "checked"."""
    return sorted(pyatspi.stateToString(state) for state in node.getState().getStates())


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def read_text(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return node.name


def wait_hidden(root, name=None, role=None, timeout=None):
    """Waits until no control under root with that accessible name and role name is shown."""

    def probe():
        try:
            find(root, name, role, timeout=0)
        except NotFound:
            return True
        return None

    _until("%r (%s) to be hidden" % (name, role or "any role"), probe, timeout)


def wait_dialog(app, title, timeout=None):
    def probe():
        for window in _children(app):
            try:
                if window.name == title and _showing(window):
                    return window
            except Exception:
                continue
        return None

    return _until("window %r" % title, probe, timeout)


def dump(node, depth=0, out=sys.stdout):
    try:
        line = "%s%s %r%s" % ("  " * depth, node.getRoleName(), node.name, "" if _showing(node) else " (hidden)")
    except Exception as error:
        line = "%s<gone: %s>" % ("  " * depth, error)
    print(line, file=out)
    for child in _children(node):
        if child is not None:
            dump(child, depth + 1, out)


def _read_depth_first(node):
    """Reads the node, then each child in turn with all of its own children before the next one,
    so a while passes between reading the child count and asking for the last children: the
    application may drop a child meanwhile, as it may under a screen reader."""
    try:
        node.name
        node.getRoleName()
        node.getState()
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            _read_depth_first(child)


def walk_forever(interval):
    """Reads every control of every application, then again after `interval` seconds, until the
    process is stopped (SIGTERM or SIGINT); says on stderr how many walks it made. Controls that
    go away meanwhile are passed over, as are applications that end."""
    walks = 0

    def stop(*_):
        print("atspi-driver: walked the tree %d times" % walks, file=sys.stderr)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    while True:
        try:
            applications = _children(pyatspi.Registry.getDesktop(0))
        except Exception:
            applications = []
        for app in applications:
            if app is not None:
                _read_depth_first(app)
        walks += 1
        time.sleep(interval)


def main(argv):
    if len(argv) >= 2 and argv[1] == "walk":
        walk_forever(float(argv[2]) if len(argv) > 2 else 0.1)
        return 0
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, pid = argv[1], int(argv[2])
    app = application(pid)
    args = argv[3:]
    if command == "dump":
        dump(app)
    elif command == "press":
        press(find(app, args[0], args[1] if len(args) > 1 else None))
    elif command == "set-text":
        target = find(app, None, "text") if args[0] == "text" else find(app, args[0], EDITABLE_ROLES)
        set_text(target, args[1])
    elif command == "read-text":
        print(read_text(find(app, args[0], args[1] if len(args) > 1 else None)))
    elif command == "wait-dialog":
        wait_dialog(app, args[0])
    elif command == "states":
        print(" ".join(states(find(app, args[0], args[1] if len(args) > 1 else None))))
    elif command == "find-hidden":
        find(app, args[0], args[1] if len(args) > 1 else None, showing=False)
    elif command == "wait-hidden":
        wait_hidden(app, args[0], args[1] if len(args) > 1 else None)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except NotFound as missing:
        print("atspi-driver: not found: %s" % missing, file=sys.stderr)
        sys.exit(1)
