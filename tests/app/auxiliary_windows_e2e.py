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
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
driver = __import__("atspi-driver")
import pyatspi  # noqa: E402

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


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def window_id(title):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.1)
    fail("no X window titled %r" % title)


def shoot(title, name, into=None):
    """Saves the window of that title as NAME.png (in the screenshot folder, or `into`)."""
    folder = into or SHOTS
    if not folder:
        return None
    time.sleep(0.4)  # let the last repaint reach the screen
    path = os.path.join(folder, name + ".png")
    subprocess.run(["import", "-window", window_id(title), path], check=True)
    return path


def red_fraction(path):
    """The share of the picture's pixels in the outline's red."""
    out = subprocess.run(["convert", path, "-fuzz", "12%", "-fill", "black", "+opaque", "rgb(255,59,48)",
                          "-fill", "white", "-opaque", "rgb(255,59,48)", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def centre_of(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def point_at(node):
    x, y = centre_of(node)
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    time.sleep(0.3)


def start(application, log_name):
    log = open(os.path.join(os.environ["HOME"], log_name), "w")
    process = subprocess.Popen([application], stdout=log, stderr=subprocess.STDOUT)
    return process, driver.application(process.pid, timeout=30)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def open_dashboard(app, main_window):
    point_at(main_window)
    subprocess.run(["xdotool", "key", "ctrl+shift+d"], check=True)
    return driver.wait_dialog(app, "Analytics Dashboard")


def main(application):
    if os.environ.get("VARNEL_TEST_PRIVATE_SESSION") != "1" or not os.environ.get("DISPLAY"):
        fail("run me inside with-test-session.sh --display")
    home = os.environ["HOME"]
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.quorvex.VarnelCaptions", "settings.conf")

    process, app = start(application, "first-run.log")
    try:
        onboarding = driver.wait_dialog(app, "Welcome to Varnel Captions")
        if os.path.exists(settings) and "hasCompletedOnboarding=true" in open(settings).read():
            fail("onboarding counts as done before it is")
        for step in range(7):
            # Each press shows the next step's title.
            driver.find(onboarding, STEP_TITLES[step], "label")
            shoot("Welcome to Varnel Captions", "onboarding-step-%d" % step)
            if step < 6:
                driver.press(driver.find(onboarding, "Next", "push button"))

        # The last step's guide button opens the guide; the Date/Time row outlines its field.
        driver.press(driver.find(onboarding, "View the Help Guide", "push button"))
        guide = driver.wait_dialog(app, "Help - IPTC Preset Guide")
        shoot("Help - IPTC Preset Guide", "guide")
        point_at(driver.find(guide, "Date/Time", "label"))
        outlined = shoot("Help - IPTC Preset Guide", "guide-date-time", into=SHOTS or home)
        if red_fraction(outlined) < 0.001:
            fail("no red outline in %s" % outlined)
        point_at(driver.find(guide, "Required Fields", "label"))
        cleared = shoot("Help - IPTC Preset Guide", "guide-left", into=SHOTS or home)
        if red_fraction(cleared) > 0.0001:
            fail("the outline stayed after the pointer left the row: %s" % cleared)

        driver.press(driver.find(onboarding, "Get Started", "push button"))
        main_window = driver.wait_dialog(app, "Varnel Captions")
        deadline = time.monotonic() + 5
        while "hasCompletedOnboarding=true" not in open(settings).read():
            if time.monotonic() > deadline:
                fail("settings.conf does not record the finished onboarding")
            time.sleep(0.1)
        if driver._showing(onboarding):
            fail("the onboarding window is still shown")

        dashboard = open_dashboard(app, main_window)
        shoot("Analytics Dashboard", "dashboard-empty")
        driver.press(driver.find(dashboard, "Export Data", "push button"))
        exported = driver.wait_dialog(app, "Data Exported")
        shoot("Data Exported", "dashboard-exported")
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
        shoot("About Varnel Captions", "about")
    except driver.NotFound as missing:
        fail("not found: %s" % missing)
    finally:
        stop(process)

    # Some days of work for the second start's dashboard.
    today = datetime.date.today()
    days = [{"date": (today - datetime.timedelta(days=i)).isoformat(), "count": (i * 7) % 26} for i in range(12)]
    line = "Analytics_ImagesByDay=%s\n" % json.dumps(json.dumps(days, separators=(",", ":")))
    text = open(settings).read()
    text = text.replace("[General]\n", "[General]\n" + line, 1) if "[General]\n" in text else "[General]\n" + line + text
    with open(settings, "w") as out:
        out.write(text)

    process, app = start(application, "second-run.log")
    try:
        main_window = driver.wait_dialog(app, "Varnel Captions")
        time.sleep(0.5)
        for child in driver._children(app):
            if child.name == "Welcome to Varnel Captions" and driver._showing(child):
                fail("the second start opened onboarding")
        dashboard = open_dashboard(app, main_window)
        driver.find(dashboard, "Today", "label")
        shoot("Analytics Dashboard", "dashboard-data")
        if SHOTS:
            # The lower half: the chart's labels and the recent days.
            point_at(driver.find(dashboard, "Images Processed Over Time", "label"))
            subprocess.run(["xdotool", "click", "--repeat", "10", "5"], check=True)
            shoot("Analytics Dashboard", "dashboard-data-lower")
    except driver.NotFound as missing:
        fail("not found: %s" % missing)
    finally:
        stop(process)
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
