#!/bin/sh
# Runs a test program in a PID namespace with a /proc of its own where it can (as root),
# with everything it starts: the held-port look then reads the test's own processes, not
# those of a shared machine, which may be more than the look reads in its second.
if [ "$(id -u)" = 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc --kill-child "$@"
fi
exec "$@"
