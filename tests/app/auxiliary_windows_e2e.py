#!/usr/bin/python3
"""Onboarding, the IPTC guide, the analytics dashboard and About in the real application.

Runs inside `with-test-session.sh --display`. A fresh profile opens onboarding; the last step's
guide button opens the guide, where the pointer on the Date/Time row outlines the field in red;
"Get Started" brings the main window. Ctrl+Shift+D (typed with the pointer on the main window:
without a window manager, keys go to the window under the pointer) opens the dashboard, whose
"Export Data" leaves the file on the Desktop and says "Data Exported". A second start opens the
main window directly, and its dashboard shows the stored days.

  auxiliary_windows_e2e.py APPLICATION [SCREENSHOT_FOLDER]

With a screenshot folder, each window and state is also saved there as a PNG.
"""

import datetime
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from application_process import (driver, fail, keep_shot, point_at, read_settings,  # noqa: E402
                                 require_display_session, running, shoot, wait_until, write_settings)

SHOTS = None
STEP_TITLES = [
    "Welcome to Varnel Captions",
    "Step 1:\nSelect Your Watch Folder",
    "Step 2:\nLoad Your Code Replacements File",
    "Step 3:\nChoose Your Caption Style",
    "Want Better Captions?\nTry Advanced Options",
    "Need Remote Access?\nTry FTP Mode",
    "For Best Results:\nInclude IPTC Metadata",
]


def save(title, name):
    """Saves the window of that title as NAME.png in the screenshot folder, when there is one."""
    if SHOTS:
        keep_shot(title, os.path.join(SHOTS, name + ".png"))


def red_fraction(path):
    """The share of the picture's pixels in the outline's red."""
    out = subprocess.run(["convert", path, "-fuzz", "12%", "-fill", "black", "+opaque", "rgb(255,59,48)",
                          "-fill", "white", "-opaque", "rgb(255,59,48)", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def wait_for_outline(title, name, shown):
    """Takes screenshots of the window until its red outline shows (or, not `shown`, has gone),
    the last one saved as NAME.png in the screenshot folder or HOME; fails when that does not
    come within 10 s."""
    path = os.path.join(SHOTS or os.environ["HOME"], name + ".png")

    def ready():
        fraction = red_fraction(shoot(title, path))
        return fraction >= 0.001 if shown else fraction <= 0.0001

    if not wait_until(ready, timeout=10, interval=0.2):
        fail(("no red outline in %s" if shown else "the outline stayed after the pointer left the row: %s") % path)


def open_dashboard(app, main_window):
    point_at(main_window)
    subprocess.run(["xdotool", "key", "ctrl+shift+d"], check=True)
    return driver.wait_dialog(app, "Analytics Dashboard")


def main(application):
    require_display_session()
    home = os.environ["HOME"]

    with running(application, "first-run.log") as app:
        onboarding = driver.wait_dialog(app, "Welcome to Varnel Captions")
        if "hasCompletedOnboarding=true" in read_settings():
            fail("onboarding counts as done before it is")
        for step in range(7):
            # Each press shows the next step's title.
            driver.find(onboarding, STEP_TITLES[step], "label")
            save("Welcome to Varnel Captions", "onboarding-step-%d" % step)
            if step < 6:
                driver.press(driver.find(onboarding, "Next", "push button"))

        # The last step's guide button opens the guide; the Date/Time row outlines its field.
        driver.press(driver.find(onboarding, "View the Help Guide", "push button"))
        guide = driver.wait_dialog(app, "Help - IPTC Preset Guide")
        save("Help - IPTC Preset Guide", "guide")
        point_at(driver.find(guide, "Date/Time", "label"))
        wait_for_outline("Help - IPTC Preset Guide", "guide-date-time", shown=True)
        point_at(driver.find(guide, "Required Fields", "label"))
        wait_for_outline("Help - IPTC Preset Guide", "guide-left", shown=False)

        driver.press(driver.find(onboarding, "Get Started", "push button"))
        main_window = driver.wait_dialog(app, "Varnel Captions")
        if not wait_until(lambda: "hasCompletedOnboarding=true" in read_settings(), timeout=5):
            fail("settings.conf does not record the finished onboarding")
        if driver._showing(onboarding):
            fail("the onboarding window is still shown")

        dashboard = open_dashboard(app, main_window)
        save("Analytics Dashboard", "dashboard-empty")
        driver.press(driver.find(dashboard, "Export Data", "push button"))
        exported = driver.wait_dialog(app, "Data Exported")
        save("Data Exported", "dashboard-exported")
        name = "Varnel_Captions_Analytics_%s.json" % datetime.date.today().isoformat()
        path = os.path.join(home, "Desktop", name)
        if not os.path.isfile(path):
            fail("no %s on the Desktop" % name)
        document = json.load(open(path))
        if document.get("total_launches") != 1:
            fail("the export says %r" % document)
        driver.press(driver.find(exported, "OK", "push button"))

        # The application menu's item in the main window's menu bar.
        driver.press(driver.find(main_window, "About Varnel Captions", "menu item", showing=False))
        driver.wait_dialog(app, "About Varnel Captions")
        save("About Varnel Captions", "about")

    # Some days of work for the second start's dashboard.
    today = datetime.date.today()
    days = [{"date": (today - datetime.timedelta(days=i)).isoformat(), "count": (i * 7) % 26} for i in range(12)]
    line = "Analytics_ImagesByDay=%s\n" % json.dumps(json.dumps(days, separators=(",", ":")))
    text = read_settings()
    text = text.replace("[General]\n", "[General]\n" + line, 1) if "[General]\n" in text else "[General]\n" + line + text
    write_settings(text)

    with running(application, "second-run.log") as app:
        main_window = driver.wait_dialog(app, "Varnel Captions")
        time.sleep(0.5)
        for child in driver._children(app):
            if child.name == "Welcome to Varnel Captions" and driver._showing(child):
                fail("the second start opened onboarding")
        dashboard = open_dashboard(app, main_window)
        driver.find(dashboard, "Today", "label")
        save("Analytics Dashboard", "dashboard-data")
        if SHOTS:
            # The lower half: the chart's labels and the recent days.
            point_at(driver.find(dashboard, "Images Processed Over Time", "label"))
            subprocess.run(["xdotool", "click", "--repeat", "10", "5"], check=True)
            save("Analytics Dashboard", "dashboard-data-lower")
    print("PASS: onboarding, guide outline, dashboard export and the second start")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if len(sys.argv) == 3:
        SHOTS = sys.argv[2]
        os.makedirs(SHOTS, exist_ok=True)
    sys.exit(main(sys.argv[1]))
