# Runs one command and reaps every process it leaves behind: the processes a bus activates or a
# Shell spawns outlive their parents, and PID 1 here reaps nothing.
#
#   python3 subreaper.py COMMAND [ARG...]
#
# SIGTERM or SIGINT goes on to COMMAND. Once COMMAND has ended, whatever it left is sent
# SIGTERM, then after 3 s SIGKILL, and waited for. Exits with COMMAND's status.
import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def children():
    mine = str(os.getpid())
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[1] == mine:
            out.append(int(entry))
    return out


def reap_all():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: subreaper.py COMMAND [ARG...]")
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    child = os.fork()
    if child == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    signal.signal(signal.SIGTERM, lambda *_: os.kill(child, signal.SIGTERM))
    signal.signal(signal.SIGINT, lambda *_: os.kill(child, signal.SIGTERM))
    while True:
        try:
            _, status = os.waitpid(child, 0)
            break
        except InterruptedError:
            continue
    code = os.waitstatus_to_exitcode(status)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    deadline = time.monotonic() + 3
    told = set()
    while True:
        reap_all()
        left = children()
        if not left:
            break
        for pid in left:
            # Processes come to us as their own parents end: each is asked once, then forced.
            late = time.monotonic() > deadline
            if late or pid not in told:
                try:
                    os.kill(pid, signal.SIGKILL if late else signal.SIGTERM)
                except ProcessLookupError:
                    pass
                told.add(pid)
        time.sleep(0.05)
    sys.exit(code if code >= 0 else 128 - code)


main()
