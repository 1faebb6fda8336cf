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
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from application_process import (driver, fail, read_settings, require_display_session, running,  # noqa: E402
                                 wait_stored, wait_until, write_settings)


def main(application):
    require_display_session()
    write_settings("[General]\nhasCompletedOnboarding=true\n")
    watch = os.path.join(os.environ["HOME"], "Shoots", "Saturday game")
    os.makedirs(watch)

    with running(application, "application.log") as app:
        window = driver.wait_dialog(app, "Varnel Captions")
        driver.find(window, " None", "label")  # no watch folder yet
        driver.press(driver.find(window, "Select Watch Folder", "push button"))

        panel = driver.wait_dialog(app, "Find Directory")
        driver.set_text(driver.find(panel, "Directory:", "text"), watch)
        driver.press(driver.find(panel, "Choose", "push button"))

        if not wait_until(lambda: "ingestFolder=" + watch in read_settings()):
            fail("settings.conf does not hold the folder:\n" + read_settings())
        # The label is named by the whole path and shows as much of it as fits.
        shown = driver.read_text(driver.find(window, " " + watch, "label"))
        if not (" " + watch).startswith(shown.rstrip("…")) or len(shown) < 2:
            fail("the label shows %r" % shown)

        # The toggle action a screen reader runs changes a switch without a click.
        audio = driver.find(window, "Prioritize Audio Files", "check box")
        driver.press(audio)
        stored = wait_stored("prioritizeAudioFiles=true")
        if "prioritizeAudioFiles=true" not in stored.splitlines():
            fail("the audio switch toggled by its action was not stored:\n" + stored)
        if "checked" not in driver.states(audio):
            fail("the audio switch does not show checked: %s" % driver.states(audio))
        driver.press(driver.find(window, "FTP Server", "check box"))
        stored = wait_stored("sourceType=ftp")
        if "sourceType=ftp" not in stored.splitlines():
            fail("the FTP segment toggled by its action was not stored:\n" + stored)
    print("PASS: the chosen watch folder is stored and shown; toggled controls store their values")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
