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
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from application_process import (click, driver, fail, keep_shot, point_at, require_display_session,  # noqa: E402
                                 running, wait_until, window_id, write_settings)

KEY = "sk-e2e-settings-key"
TABS = ["API Key", "FTP", "Captioning", "Statistics"]
POPOVERS = [("API Key", "API Key Information"), ("Captioning", "Fallback Behavior"),
            ("Captioning", "Append Credit to Caption"), ("Captioning", "Default Rights Fallback")]


def screenshots(app, settings, folder):
    def save(name):
        keep_shot("Settings", os.path.join(folder, name + ".png"))

    wid = window_id("Settings")
    for width, height in [(550, 575), (500, 400)]:
        subprocess.run(["xdotool", "windowsize", wid, str(width), str(height)], check=True)
        time.sleep(0.5)
        for tab in TABS:
            click(driver.find(settings, tab, "page tab"))
            save("settings-%s-%dx%d" % (tab.lower().replace(" ", "-"), width, height))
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


def banner_gone(main_window):
    try:
        driver.find(main_window, "\u26a0\ufe0f No API Key Set", "label", timeout=0.2)
    except driver.NotFound:
        return True
    return False


def main(application, folder=None):
    require_display_session()
    write_settings("[General]\nhasCompletedOnboarding=true\n")

    with running(application, "settings-run.log") as app:
        main_window = driver.wait_dialog(app, "Varnel Captions")
        driver.find(main_window, "\u26a0\ufe0f No API Key Set", "label")
        point_at(main_window)
        subprocess.run(["xdotool", "key", "ctrl+comma"], check=True)
        settings = driver.wait_dialog(app, "Settings")
        field = driver.find(settings, "OpenAI API Key", "password text")
        click(field)
        if not wait_until(lambda: "focused" in driver.states(field)):
            fail("the key field did not take the focus: %s" % driver.states(field))
        subprocess.run(["xdotool", "type", "--delay", "20", KEY], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        saved = driver.wait_dialog(app, "API Key Saved")
        driver.press(driver.find(saved, "OK", "push button"))
        driver.find(settings, "Using Personal API Key", "label")
        # The main window's banner is gone.
        if not wait_until(lambda: banner_gone(main_window), timeout=5, interval=0.2):
            fail("the banner stays after the key was saved")
        stored = subprocess.run(["secret-tool", "lookup", "service", "com.quorvex.VarnelCaptions",
                                 "account", "OPENAI_API_KEY"], capture_output=True, text=True).stdout
        if stored.strip() != KEY:
            fail("the keyring holds %r" % stored)
        if folder:
            screenshots(app, settings, folder)
    print("settings window: OK")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        fail(__doc__)
    main(*sys.argv[1:])
