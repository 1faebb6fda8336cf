#!/usr/bin/python3
"""The main window of the real application, driven through the accessibility bus.

Runs inside `with-test-session.sh --display` (a private session with its own X display and
accessibility bus). With onboarding marked as done, the main window comes up; choosing a watch
folder through its file panel must store the folder in settings.conf and show it in the label
beside the button. A switch and a segment toggled through their accessible action, as a screen
reader toggles them, store their values too.

  menu_window_e2e.py APPLICATION
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
driver = __import__("atspi-driver")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_stored(settings, line):
    """Waits until settings.conf holds the line; returns what it holds."""
    deadline = time.monotonic() + 10
    stored = ""
    while line not in stored.splitlines() and time.monotonic() < deadline:
        time.sleep(0.1)
        with open(settings) as text:
            stored = text.read()
    return stored


def main(application):
    if os.environ.get("VARNEL_TEST_PRIVATE_SESSION") != "1" or not os.environ.get("DISPLAY"):
        fail("run me inside with-test-session.sh --display")
    config = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.quorvex.VarnelCaptions")
    os.makedirs(config, exist_ok=True)
    settings = os.path.join(config, "settings.conf")
    with open(settings, "w") as out:
        out.write("[General]\nhasCompletedOnboarding=true\n")
    watch = os.path.join(os.environ["HOME"], "Shoots", "Saturday game")
    os.makedirs(watch)

    log = open(os.path.join(os.environ["HOME"], "application.log"), "w")
    app_process = subprocess.Popen([application], stdout=log, stderr=subprocess.STDOUT)
    try:
        app = driver.application(app_process.pid, timeout=30)
        window = driver.wait_dialog(app, "Varnel Captions")
        driver.find(window, " None", "label")  # no watch folder yet
        driver.press(driver.find(window, "Select Watch Folder", "push button"))

        panel = driver.wait_dialog(app, "Find Directory")
        driver.set_text(driver.find(panel, "Directory:", "text"), watch)
        driver.press(driver.find(panel, "Choose", "push button"))

        deadline = time.monotonic() + 10
        stored = ""
        while watch not in stored and time.monotonic() < deadline:
            time.sleep(0.1)
            with open(settings) as text:
                stored = text.read()
        if "ingestFolder=" + watch not in stored:
            fail("settings.conf does not hold the folder:\n" + stored)
        # The label is named by the whole path and shows as much of it as fits.
        shown = driver.read_text(driver.find(window, " " + watch, "label"))
        if not (" " + watch).startswith(shown.rstrip("…")) or len(shown) < 2:
            fail("the label shows %r" % shown)

        # The toggle action a screen reader runs changes a switch without a click.
        audio = driver.find(window, "Prioritize Audio Files", "check box")
        driver.press(audio)
        stored = wait_stored(settings, "prioritizeAudioFiles=true")
        if "prioritizeAudioFiles=true" not in stored.splitlines():
            fail("the audio switch toggled by its action was not stored:\n" + stored)
        if "checked" not in driver.states(audio):
            fail("the audio switch does not show checked: %s" % driver.states(audio))
        driver.press(driver.find(window, "FTP Server", "check box"))
        stored = wait_stored(settings, "sourceType=ftp")
        if "sourceType=ftp" not in stored.splitlines():
            fail("the FTP segment toggled by its action was not stored:\n" + stored)
    except driver.NotFound as missing:
        fail("not found: %s" % missing)
    finally:
        app_process.send_signal(signal.SIGTERM)
        try:
            app_process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            app_process.kill()
            app_process.wait()
    print("PASS: the chosen watch folder is stored and shown; toggled controls store their values")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
