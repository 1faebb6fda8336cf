#!/bin/sh
# Started by the user's systemd unit com.quorvex.Varnel-Captions.Helper.service while
# "Auto-Launch with Photo Mechanic" is on: waits for Photo Mechanic to start and then starts
# Varnel Captions (when it runs already, that start only brings its main window forward).
#
# Photo Mechanic runs while a process's name or command line contains "Photo Mechanic" or
# "PhotoMechanic"; that also finds the Windows program under Wine. The application is started
# once for each start of Photo Mechanic: a helper started while Photo Mechanic runs waits for
# the next start. The unit's environment names the program to start (VARNEL_CAPTIONS_PROGRAM);
# without it, varnel-captions is looked up on PATH. The output goes to the user's journal.

program=${VARNEL_CAPTIONS_PROGRAM:-varnel-captions}
pattern='Photo Mechanic|PhotoMechanic'

# The unit may start before the desktop session has told the user's service manager its display
# (at login, say), so the application gets the session's display variables as the manager holds
# them when it is started. Only plain values are taken: no quotes, backslashes, "$" or "`".
start_program() {
    eval "$(systemctl --user show-environment 2>/dev/null |
        sed -n 's/^\(DISPLAY\|WAYLAND_DISPLAY\|XAUTHORITY\|XDG_SESSION_TYPE\|XDG_CURRENT_DESKTOP\)=\([^'"'"'"\\$`]*\)$/export \1='"'"'\2'"'"'/p')"
    "$program" &
}

photo_mechanic_running() {
    # pgrep never counts itself, so the pattern in its own arguments matches nothing.
    pgrep -- "$pattern" >/dev/null || pgrep -f -- "$pattern" >/dev/null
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
