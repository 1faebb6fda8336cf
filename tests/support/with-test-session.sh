#!/usr/bin/env bash
# Runs a command inside a private desktop session of its own: a throw-away HOME and XDG folders,
# a private D-Bus session bus and, unless --no-secret-service is given, an unlocked
# gnome-keyring Secret Service on that bus. Nothing of the user's own session (bus, keyring,
# settings) is reachable from the command. Everything is stopped and removed afterwards.
#
# With --display the session also gets a display of its own (an Xvfb server, 1280x1024, no
# window manager) and an accessibility bus, so that windows can be driven the way a screen
# reader drives them (tests/support/atspi-driver.py); the command then runs on the xcb platform
# with Qt's accessibility switched on.
#
# With --walk (which implies --display) an accessibility client walks the whole tree of every
# application on that bus every 100 ms while the command runs (atspi-driver.py walk), as a screen
# reader does on every event: a window that changes under it must survive being read.
#
#   with-test-session.sh [--no-secret-service] [--display] [--walk] COMMAND [ARG...]
set -euo pipefail

secret_service=1
display=0
walk=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-secret-service) secret_service=0; shift ;;
    --display) display=1; shift ;;
    --walk) display=1; walk=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-secret-service] [--display] [--walk] COMMAND [ARG...]" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# Tests that talk to the bus refuse to run without this mark, so they never reach a real session.
export VARNEL_TEST_PRIVATE_SESSION=1
export VARNEL_TEST_SECRET_SERVICE=$secret_service
export VARNEL_TEST_DISPLAY=$display
export VARNEL_TEST_WALK=$walk VARNEL_TEST_SUPPORT="$here"

dbus-run-session --config-file="$here/session-bus.conf" -- bash -c '
  set -u
  # Waits up to 10 s for a service to own the name on the session bus; says so when none does.
  wait_for_name() {
    for _ in $(seq 1 200); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"; then
        return 0
      fi
      sleep 0.05
    done
    echo "with-test-session.sh: nothing owns $1 on the session bus" >&2
  }
  if [ "$VARNEL_TEST_SECRET_SERVICE" = 1 ]; then
    printf %s test-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    trap "kill $keyring 2>/dev/null; wait $keyring 2>/dev/null" EXIT
    wait_for_name org.freedesktop.secrets
  fi
  if [ "$VARNEL_TEST_DISPLAY" = 1 ]; then
    # Xvfb picks a free display number and writes it on the descriptor it is given. It must not
    # reset when its last client leaves: a reset drops every client still setting up its
    # connection, and the accessibility bus launcher below leaves just as a test may be starting
    # the application.
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb=$!
    read -r -t 20 number <&"$displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$number"
    # The private bus has no service folders, so the accessibility bus is started here rather
    # than on demand; it starts its registry itself.
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    a11y=$!
    trap "kill $a11y $xvfb ${keyring:-} 2>/dev/null; wait 2>/dev/null" EXIT
    wait_for_name org.a11y.Bus
    export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    unset NO_AT_BRIDGE
    if [ "$VARNEL_TEST_WALK" = 1 ]; then
      /usr/bin/python3 "$VARNEL_TEST_SUPPORT/atspi-driver.py" walk &
      walker=$!
      trap "kill $walker 2>/dev/null; wait $walker 2>/dev/null; kill $a11y $xvfb ${keyring:-} 2>/dev/null; wait 2>/dev/null" EXIT
    fi
  fi
  "$@"
' bash "$@"
