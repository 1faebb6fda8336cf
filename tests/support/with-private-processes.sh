#!/bin/sh
# Runs a test program in a process namespace of its own, with its own /proc, where the system
# allows it: a test that starts a process named like Photo Mechanic and looks for it then sees
# only its own processes, never another program of the machine whose command line happens to
# name Photo Mechanic (a search, an editor). The namespace's processes end with the program.
# Where namespaces are not allowed (some containers), the program runs as it is.
#   with-private-processes.sh PROGRAM [ARGUMENT...]
if unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
  exec unshare --user --map-root-user --pid --fork --mount-proc "$@"
fi
exec "$@"
