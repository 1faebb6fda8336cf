#!/usr/bin/python3
"""The settings window in the real application.

Runs inside `with-test-session.sh --display` (its throw-away Secret Service included). With a
profile that has finished onboarding, Ctrl+Comma (typed with the pointer on the main window:
without a window manager, keys go to the window under the pointer) opens Settings; a key typed
into the key field and Return store it: "API Key Saved" is shown, the main window's "No API Key
Set" banner goes, and the keyring holds the key.

  settings_window_e2e.py APPLICATION [SCREENSHOT_FOLDER]

With a screenshot folder, each tab is also saved there at the window's size and at its minimum
size, and each information popover as it shows.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
driver = __import__("atspi-driver")
import pyatspi  # noqa: E402

KEY = "sk-e2e-settings-key"
TABS = ["API Key", "FTP", "Captioning", "Statistics"]
POPOVERS = [("API Key", "API Key Information"), ("Captioning", "Fallback Behavior"),
            ("Captioning", "Append Credit to Caption"), ("Captioning", "Default Rights Fallback")]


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


def point_at(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                    str(extents.y + extents.height // 2)], check=True)
    time.sleep(0.3)


def click(node):
    point_at(node)
    subprocess.run(["xdotool", "click", "1"], check=True)
    time.sleep(0.4)


def shoot_screen_region(window, path):
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % window, path], check=True)


def shoot(folder, title, name):
    time.sleep(0.4)  # let the last repaint reach the screen
    subprocess.run(["import", "-window", window_id(title), os.path.join(folder, name + ".png")], check=True)


def screenshots(app, settings, folder):
    wid = window_id("Settings")
    for width, height in [(550, 575), (500, 400)]:
        subprocess.run(["xdotool", "windowsize", wid, str(width), str(height)], check=True)
        time.sleep(0.5)
        for tab in TABS:
            click(driver.find(settings, tab, "page tab"))
            shoot(folder, "Settings", "settings-%s-%dx%d" % (tab.lower().replace(" ", "-"), width, height))
    subprocess.run(["xdotool", "windowsize", wid, "550", "575"], check=True)
    time.sleep(0.5)
    for tab, title in POPOVERS:
        click(driver.find(settings, tab, "page tab"))
        click(driver.find(settings, title, "push button"))
        # The popover is a window of its own: the whole screen shows it beside the settings.
        time.sleep(0.4)
        subprocess.run(["import", "-window", "root",
                        os.path.join(folder, "popover-%s.png" % title.lower().replace(" ", "-"))], check=True)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        time.sleep(0.3)


def main(application, folder=None):
    if os.environ.get("VARNEL_TEST_PRIVATE_SESSION") != "1" or not os.environ.get("DISPLAY"):
        fail("run me inside with-test-session.sh --display")
    config = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.quorvex.VarnelCaptions")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "settings.conf"), "w") as conf:
        conf.write("[General]\nhasCompletedOnboarding=true\n")

    log = open(os.path.join(os.environ["HOME"], "settings-run.log"), "w")
    process = subprocess.Popen([application], stdout=log, stderr=subprocess.STDOUT)
    try:
        app = driver.application(process.pid, timeout=30)
        main_window = driver.wait_dialog(app, "Varnel Captions")
        driver.find(main_window, "\u26a0\ufe0f No API Key Set", "label")
        point_at(main_window)
        subprocess.run(["xdotool", "key", "ctrl+comma"], check=True)
        settings = driver.wait_dialog(app, "Settings")
        field = driver.find(settings, "OpenAI API Key", "password text")
        click(field)
        subprocess.run(["xdotool", "type", "--delay", "20", KEY], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        saved = driver.wait_dialog(app, "API Key Saved")
        driver.press(driver.find(saved, "OK", "push button"))
        driver.find(settings, "Using Personal API Key", "label")
        # The main window's banner is gone.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                driver.find(main_window, "\u26a0\ufe0f No API Key Set", "label", timeout=0.2)
            except driver.NotFound:
                break
            time.sleep(0.2)
        else:
            fail("the banner stays after the key was saved")
        stored = subprocess.run(["secret-tool", "lookup", "service", "com.quorvex.VarnelCaptions",
                                 "account", "OPENAI_API_KEY"], capture_output=True, text=True).stdout
        if stored.strip() != KEY:
            fail("the keyring holds %r" % stored)
        if folder:
            screenshots(app, settings, folder)
    except driver.NotFound as missing:
        fail(str(missing))
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    print("settings window: OK")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        fail(__doc__)
    main(*sys.argv[1:])
