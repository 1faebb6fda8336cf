"""What the end-to-end scripts of the real application share.

The scripts run inside `with-test-session.sh --display`, whose private HOME, XDG folders, display
and accessibility bus the application uses too. This module starts the application there and
stops it again, reads and writes its settings file, waits for a condition, and points, clicks
and takes screenshots on the session's display. The accessibility driver (atspi-driver.py) is
`driver`.
"""

import contextlib
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
driver = __import__("atspi-driver")
import pyatspi  # noqa: E402


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def require_display_session():
    if os.environ.get("VARNEL_TEST_PRIVATE_SESSION") != "1" or not os.environ.get("DISPLAY"):
        fail("run me inside with-test-session.sh --display")


def wait_until(probe, timeout=10, interval=0.1):
    """Calls probe until it gives a true value, and gives that value; the last (false) one when
    `timeout` seconds have passed first."""
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found or time.monotonic() > deadline:
            return found
        time.sleep(interval)


def settings_path():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "com.quorvex.VarnelCaptions", "settings.conf")


def read_settings():
    """What settings.conf holds ("" while there is none)."""
    try:
        with open(settings_path()) as text:
            return text.read()
    except FileNotFoundError:
        return ""


def write_settings(text):
    os.makedirs(os.path.dirname(settings_path()), exist_ok=True)
    with open(settings_path(), "w") as out:
        out.write(text)


def wait_stored(line, timeout=10):
    """Waits until settings.conf holds the line; gives what it holds."""
    wait_until(lambda: line in read_settings().splitlines(), timeout)
    return read_settings()


def stop(process):
    """Asks the application to end as the desktop does at logout, then kills it after 15 s.
    False when it had to be killed."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False


# The first line of a sanitizer's report in the application's output: UndefinedBehaviorSanitizer's
# "file:line:column: runtime error: ..." (it writes to standard error only, whatever log_path
# says) and every other's "==PID==ERROR: AddressSanitizer: ...".
SANITIZER_REPORT = re.compile(r"runtime error: |==ERROR: \w+Sanitizer")


def how_it_ended(process, ended_when_asked, log_path):
    """What was wrong with the way the application ended, None when nothing: a status other
    than 0 (unless the script killed it), a signal, or a sanitizer's report in its output. In the
    sanitized build a report ends it with status 1."""
    with open(log_path, errors="replace") as log:
        output = log.read()
    # What it printed last: a report ends the application.
    last = "; its last lines:\n" + "\n".join(output.splitlines()[-80:])
    if SANITIZER_REPORT.search(output):
        return "the application printed a sanitizer's report" + last
    if ended_when_asked and process.returncode < 0:
        return "the application died of signal %d%s" % (-process.returncode, last)
    if ended_when_asked and process.returncode != 0:
        return "the application ended with status %d%s" % (process.returncode, last)
    return None


@contextlib.contextmanager
def running(application, log_name):
    """Starts the application with its output in HOME/LOG_NAME and gives its node on the
    accessibility bus; stops it at the end of the block. A control not found fails the script,
    and so does an application that does not end well (a sanitizer's report on its way out, a
    status other than 0). The application gets none of the caller's VARNEL_ variables but the
    test session's marks."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("VARNEL_") or name.startswith("VARNEL_TEST_")}
    log_path = os.path.join(os.environ["HOME"], log_name)
    with open(log_path, "w") as log:
        process = subprocess.Popen([application], stdout=log, stderr=subprocess.STDOUT, env=environment)
    block_ended = False
    try:
        yield driver.application(process.pid, timeout=30)
        block_ended = True
    except driver.NotFound as missing:
        fail("not found: %s" % missing)
    finally:
        problem = how_it_ended(process, stop(process), log_path)
        if problem:
            # Said in any case; it ends the script itself only when the block did not already
            # fail, whose own failure stays the one that ends it.
            print("FAIL: " + problem, file=sys.stderr)
            if block_ended:
                sys.exit(1)


def window_id(title):
    """The X window shown with that title."""
    found = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                                              capture_output=True, text=True).stdout.split())
    if not found:
        fail("no X window titled %r" % title)
    return found[-1]


def shoot(title, path):
    """Saves the window of that title as it shows now as the PNG at `path`; gives the path."""
    subprocess.run(["import", "-window", window_id(title), path], check=True)
    return path


def keep_shot(title, path):
    """Saves the window of that title as the PNG at `path` for a person to look at, once its last
    repaint has reached the screen."""
    time.sleep(0.4)
    return shoot(title, path)


def point_at(node):
    """Moves the pointer to the middle of the control (without a window manager, keys go to the
    window under the pointer)."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                    str(extents.y + extents.height // 2)], check=True)
    time.sleep(0.3)


def click(node):
    point_at(node)
    subprocess.run(["xdotool", "click", "1"], check=True)
    time.sleep(0.4)
