#!/usr/bin/python3
"""Runs a test under a watchdog, so that a hang leaves a diagnosis in the log.

    tests/watchdog.py [--ours DIR] [--python] SECONDS COMMAND...

SECONDS is the time limit ctest gives the test (its TIMEOUT). Shortly before
it runs out (a fifth of it, 3 to 30 s, before: gdb's time) the test program
and every process under it whose program lies in DIR (the build's bin/:
simulators, the collector) are frozen, gdb prints the stacks of all their
threads, then all of them are killed and the watchdog exits 1, so that ctest
shows the hang as a failure with its stacks rather than a bare timeout. With --python the test
is a Python script that prints its threads' tracebacks on SIGUSR1
(faulthandler); it gets that signal first. Otherwise the exit status (or the
signal the test died of) is the test's own.

gdb may attach only where ptrace allows it. The test runs as the child of a
keeper process, and the keeper becomes gdb at the deadline: gdb is then an
ancestor of every process it attaches to, which is all the kernel's Yama
module asks in its usual setting (ptrace_scope 1). Scope 2 needs root (or
CAP_SYS_PTRACE), scope 3 forbids it: gdb then says so in the log and the
test still fails at the deadline.
"""

import os
import signal
import select
import shutil
import subprocess
import sys
import time


def usage():
    sys.stderr.write("usage: watchdog.py [--ours DIR] [--python] SECONDS COMMAND...\n")
    sys.exit(2)


def children_map():
    """Parent pid -> child pids, from /proc."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The name in parentheses may hold anything: the fields follow the last ')'.
        ppid = int(stat[stat.rindex(b")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def descendants(root):
    kids = children_map()
    found, todo = [], [root]
    while todo:
        pid = todo.pop(0)
        found.append(pid)
        todo.extend(sorted(kids.get(pid, [])))
    return found


def program(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def keeper(report, seconds, ours, python, command):
    """The test's parent: waits for it until the deadline, then becomes gdb."""
    os.setpgid(0, 0)  # one group for the test and all it starts, to be killed as one
    # Signals the watchdog passes on to the group are for the test: the keeper
    # lives on (a handler, unlike SIG_IGN, does not pass on to the test).
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, lambda *_: None)
    try:
        test = subprocess.Popen(command)
    except OSError as e:
        sys.stderr.write(f"watchdog: cannot start {command[0]}: {e}\n")
        os.write(report, b"exit 127\n")
        os._exit(0)
    pidfd = os.pidfd_open(test.pid)
    if select.select([pidfd], [], [], seconds)[0]:
        status = test.wait()
        line = f"signal {-status}" if status < 0 else f"exit {status}"
        os.write(report, line.encode() + b"\n")
        os._exit(0)

    tree = descendants(test.pid)
    # The test's own programs; without DIR the test program alone.
    stuck = [p for p in tree if program(p).startswith(ours + "/")] if ours else [test.pid]
    if python:
        os.kill(test.pid, signal.SIGUSR1)
        stuck = [p for p in stuck if p != test.pid]
    # Frozen while gdb goes through them one after another: the stacks are of
    # one moment, and nothing of the test goes on meanwhile.
    for p in stuck:
        try:
            os.kill(p, signal.SIGSTOP)
        except OSError:
            pass
    os.write(report, ("dump " + " ".join(map(str, tree)) + "\n").encode())
    os.close(report)
    sys.stdout.write(f"\nwatchdog: {' '.join(command)} still runs after {seconds} s; the stacks "
                     f"of every thread of {len(stuck)} process(es) follow, then it is killed\n")
    sys.stdout.flush()
    gdb = shutil.which("gdb")
    if not gdb:
        sys.stdout.write("watchdog: gdb is not installed (scripts/bootstrap installs it)\n")
        sys.stdout.flush()
        os._exit(0)
    args = [gdb, "-nx", "-batch", "-iex", "set debuginfod enabled off",
            "-ex", "set pagination off", "-ex", "set print thread-events off"]
    for pid in stuck:
        args += ["-ex", f"echo \\n==== process {pid}: {program(pid)}\\n",
                 "-ex", f"attach {pid}", "-ex", "thread apply all bt", "-ex", "detach"]
    if not stuck:
        args += ["-ex", "echo (no process of ours left to attach to)\\n"]
    sys.stderr.flush()
    # Replaces the keeper: the test and its children stay gdb's descendants.
    os.execv(gdb, args)


def main():
    args = sys.argv[1:]
    ours, python = "", False
    while args and args[0].startswith("--"):
        if args[0] == "--ours" and len(args) > 1:
            ours = os.path.realpath(args[1])
            args = args[2:]
        elif args[0] == "--python":
            python = True
            args = args[1:]
        else:
            usage()
    if len(args) < 2 or not args[0].isdigit():
        usage()
    limit, command = int(args[0]), args[1:]
    margin = min(30, max(3, limit // 5))
    deadline = max(1, limit - margin)

    read_end, write_end = os.pipe()
    started = time.monotonic()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            keeper(write_end, deadline, ours, python, command)
        finally:
            os._exit(1)
    os.close(write_end)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the keeper already did

    def forward(signum, _frame):
        try:
            os.killpg(pid, signum)
        except OSError:
            pass

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, forward)
    os.waitpid(pid, 0)
    with os.fdopen(read_end, "r") as f:
        report = f.read().split()

    if report[:1] == ["exit"]:
        sys.exit(int(report[1]))
    if report[:1] == ["signal"]:
        # Dies of the same signal, so that ctest names it; without a core of its own.
        sig = int(report[1])
        import resource
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(sig, signal.SIG_DFL)
        os.kill(os.getpid(), sig)
        sys.exit(128 + sig)
    for p in [int(x) for x in report[1:]]:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    try:
        os.killpg(pid, signal.SIGKILL)
    except OSError:
        pass
    sys.stdout.write(f"watchdog: killed after {time.monotonic() - started:.1f} s of a {limit} s "
                     "time limit: the test hangs (stacks above)\n" if report[:1] == ["dump"] else
                     "watchdog: the keeper ended without a report\n")
    sys.exit(1)


if __name__ == "__main__":
    main()
