#!/bin/sh
# Started by the user's systemd unit com.quorvex.Varnel-Captions.Helper.service while
# "Auto-Launch with Photo Mechanic" is on: waits for Photo Mechanic to start and then starts
# Varnel Captions (when it runs already, that start only brings its main window forward).
#
# Photo Mechanic runs while a process's name contains "Photo Mechanic" or "PhotoMechanic", or
# the file name of the program it was started as contains "PhotoMechanic" or "camerabits"; that
# also finds the Windows program under Wine. A process that only names it in its arguments (a
# search, an editor, this script's own searches) is not Photo Mechanic. The application is
# started once for each start of Photo Mechanic: a helper started while Photo Mechanic runs
# waits for the next start. The unit's environment names the program to start
# (VARNEL_CAPTIONS_PROGRAM); without it, varnel-captions is looked up on PATH. The output goes to
# the user's journal.

program=${VARNEL_CAPTIONS_PROGRAM:-varnel-captions}
# Patterns that find the names without containing them, so that no command line holding the
# patterns (pgrep's own, while this script searches) is found by them. pgrep takes at most 15
# characters for a process name.
names='Photo.?Mechanic'
programs='Photo.?Mechanic|camera[b]its'

# The unit may start before the desktop session has told the user's service manager its display
# (at login, say), so the application gets the session's display variables as the manager holds
# them when it is started. Only plain values are taken: no quotes, backslashes, "$" or "`".
start_program() {
    eval "$(systemctl --user show-environment 2>/dev/null |
        sed -n 's/^\(DISPLAY\|WAYLAND_DISPLAY\|XAUTHORITY\|XDG_SESSION_TYPE\|XDG_CURRENT_DESKTOP\)=\([^'"'"'"\\$`]*\)$/export \1='"'"'\2'"'"'/p')"
    "$program" &
}

# Whether the process is Photo Mechanic: its name (as the kernel keeps it, 15 characters) or
# the file name of its first argument, after the last "/" or backslash.
is_photo_mechanic() {
    IFS= read -r name 2>/dev/null <"/proc/$1/comm" || return 1
    case $name in *"Photo Mechanic"* | *PhotoMechanic*) return 0 ;; esac
    first=$(tr '\000' '\n' 2>/dev/null <"/proc/$1/cmdline" | head -n 1)
    first=${first##*/}
    first=${first##*\\}
    case $first in *camerabits* | *PhotoMechanic*) return 0 ;; esac
    return 1
}

# pgrep finds the processes whose name or command line holds something like a name; only those
# are looked at more closely.
photo_mechanic_running() {
    for pid in $({ pgrep -- "$names"; pgrep -f -- "$programs"; } 2>/dev/null); do
        is_photo_mechanic "$pid" && return 0
    done
    return 1
}

if photo_mechanic_running; then was_running=yes; else was_running=no; fi
while :; do
    sleep 2
    if photo_mechanic_running; then
        if [ "$was_running" = no ]; then
            echo "Photo Mechanic started - starting $program"
            start_program
        fi
        was_running=yes
    else
        was_running=no
    fi
done
