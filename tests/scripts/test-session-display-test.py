#!/usr/bin/env python3
"""Checks the display that with-test-session.sh --display gives: a client still setting up its
connection when the display's last other client leaves is served, not dropped. (The
accessibility bus launcher is such a client: it sets a property on the display and leaves,
while a test may be starting the application.)

  with-test-session.sh --display test-session-display-test.py
"""

import os
import socket
import struct
import subprocess
import sys


def main():
    if os.environ.get("VARNEL_TEST_PRIVATE_SESSION") != "1" or not os.environ.get("DISPLAY"):
        print("FAIL: run me inside with-test-session.sh --display", file=sys.stderr)
        return 1
    number = os.environ["DISPLAY"].lstrip(":").split(".")[0]
    arriving = socket.socket(socket.AF_UNIX)
    arriving.settimeout(10)
    arriving.connect("/tmp/.X11-unix/X" + number)
    # Another client comes and goes while the first has not yet introduced itself.
    subprocess.run(["xdotool", "getmouselocation"], check=True, stdout=subprocess.DEVNULL)
    try:
        # The connection set-up: little-endian, protocol 11.0, no authorization.
        arriving.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
        reply = arriving.recv(8)
    except OSError as error:
        reply = str(error)
    if not reply or reply[0] != 1:
        print("FAIL: the display dropped a client setting up its connection when another left: %r" % reply,
              file=sys.stderr)
        return 1
    print("PASS: a client arriving while the last other one leaves is served")
    return 0


if __name__ == "__main__":
    sys.exit(main())
