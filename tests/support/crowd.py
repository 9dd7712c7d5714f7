"""A crowd of processes holding open descriptors, as on a desktop: every process's
descriptors are what a look through /proc for a port's other holders reads through.

  crowd.py PROCESSES DESCRIPTORS

One process opens DESCRIPTORS descriptors and forks the others, which inherit them: cheap
to start, and each has a descriptor table of its own in /proc. It prints "ready" once all
are there; every one of them ends when its standard input reaches its end (whoever holds
the other end has let go, or died) or when the first one dies."""

import ctypes
import os
import pty
import resource
import signal
import socket
import sys

PR_SET_PDEATHSIG = 1
LIBS = "/usr/lib/x86_64-linux-gnu"


def die_with_parent(parent):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:
        os._exit(0)


def open_descriptors(n):
    """n descriptors of the kinds a desktop program holds: its terminal, files, pipes,
    sockets and event descriptors, in those shares."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < n + 16:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(n + 16, hard), hard))
    terminal = pty.openpty()[1] if n else None
    folder = LIBS if os.path.isdir(LIBS) else "/usr/lib"
    libs = [f for f in (os.path.join(folder, name) for name in sorted(os.listdir(folder))) if os.path.isfile(f)]
    fds, keep, i = [], [], 0
    while len(fds) < n:
        kind = i % 10
        if kind < 1:
            fds.append(os.dup(terminal))
        elif kind < 5:
            fds.append(os.open(libs[i % len(libs)], os.O_RDONLY))
        elif kind < 7:
            fds.extend(os.pipe())
        elif kind < 9:
            keep.extend(socket.socketpair())
            fds.extend(s.fileno() for s in keep[-2:])
        else:
            fds.append(os.eventfd(0))
        i += 1
    return fds, keep


def wait_for_end():
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main(processes, descriptors):
    held = open_descriptors(descriptors)  # kept: a socket closes with its object
    leader = os.getpid()
    for _ in range(processes - 1):
        if os.fork() == 0:
            die_with_parent(leader)
            wait_for_end()
    print("ready", flush=True)
    # The leader's children end with it.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    wait_for_end()


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]))
