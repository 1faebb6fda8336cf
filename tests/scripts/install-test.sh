#!/usr/bin/env bash
# Installs the build into a temporary prefix whose name holds a blank, then checks what it
# holds: the programs and the helper script executable, the icon, a desktop entry that
# desktop-file-validate accepts and that starts the installed program, and the installed
# application, started offscreen with the Photo Mechanic setting on, finding its helper script
# beside it and writing it into the user's unit.
#   install-test.sh BUILD_DIR FAKE_SYSTEMCTL_DIR
set -euo pipefail
build=$1
fake_systemctl=$2

work=$(mktemp -d)
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

prefix="$work/my prefix"
cmake --install "$build" --prefix "$prefix"

for file in bin/varnel-captions bin/varnel-prompt-service share/varnel-captions/VarnelCaptionsHelper.sh; do
  [ -f "$prefix/$file" ] && [ -x "$prefix/$file" ] || fail "$file is not installed as an executable"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/com.quorvex.VarnelCaptions.svg" ] || fail "no icon"
desktop="$prefix/share/applications/com.quorvex.VarnelCaptions.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
grep -qxF "Exec=\"$prefix/bin/varnel-captions\"" "$desktop" || fail "Exec does not start the installed program"
grep -qxF "Icon=com.quorvex.VarnelCaptions" "$desktop" || fail "Icon is not the application's identifier"

# The installed application on a home of its own, with the tests' systemctl.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/com.quorvex.VarnelCaptions" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '[General]\nlaunchWithPhotoMechanic=true\n' >"$XDG_CONFIG_HOME/com.quorvex.VarnelCaptions/settings.conf"
export PATH="$fake_systemctl:$PATH" FAKE_SYSTEMCTL_LOG="$work/systemctl.log" QT_QPA_PLATFORM=offscreen
unset FAKE_SYSTEMCTL_FAIL

log="$work/application.log"
"$prefix/bin/varnel-captions" >"$log" 2>&1 &
app_pid=$!
script="$prefix/share/varnel-captions/VarnelCaptionsHelper.sh"
expected="[AppDelegate] ✓ Using pre-bundled helper script: $script"
for _ in $(seq 300); do
  grep -qxF "$expected" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
grep -qxF "$expected" "$log" || { cat "$log" >&2; fail "the installed application did not find its helper script"; }

unit="$XDG_CONFIG_HOME/systemd/user/com.quorvex.Varnel-Captions.Helper.service"
for _ in $(seq 100); do
  [ -f "$unit" ] && break
  sleep 0.1
done
grep -qxF "ExecStart=\"$script\"" "$unit" || fail "the unit does not run the installed helper script"
grep -qxF "Environment=\"VARNEL_CAPTIONS_PROGRAM=$prefix/bin/varnel-captions\"" "$unit" ||
  fail "the unit does not start the installed program"

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { cat "$log" >&2; fail "the application ended with status $status"; }
echo "installed and started from $prefix"
