#!/usr/bin/env python3
"""Install, uninstall and removal of local data leave the home as it was, whatever is killed or
runs out of room in between.

For each start-up file case (bash with its .bashrc, fish, a shell with no start-up file yet) and
each of the three steps, the step is run once under strace to list the calls that change files.
Then, once per such call:
  - kill: the step is killed (SIGKILL) as it makes that call;
  - full disk: that call and every later one that needs room fails with ENOSPC.
After that the rest of the sequence runs undisturbed (the interrupted step again, then the steps
after it), and the whole home tree (folders, empty files, links, contents and modes) must be what
it was before install.

Last, a program start that finds ~/.config missing and is held up just after it looked, while an
install runs: the install's record must survive, so uninstall and removal still take all back.

    tests/shell/crash_table.py [BIN_DIR]   (default build/bin; needs strace)
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
INVOKE = os.path.join(BIN, "pellix-invoke")
STEPS = ["install_cli", "uninstall_cli", "remove_local_data"]
# Calls that change the file system; open counts only when it may create or write.
CHANGING = ["mkdir", "mkdirat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir",
            "symlink", "symlinkat", "link", "linkat", "write", "pwrite64", "ftruncate", "truncate",
            "fsync", "fdatasync", "fchown", "fchmod", "utimensat", "openat", "copy_file_range",
            "sendfile"]
# Those that fail on a full disk (an empty new file still fits: it needs no block).
NEED_ROOM = {"mkdir", "mkdirat", "symlink", "symlinkat", "link", "linkat", "write", "pwrite64",
             "copy_file_range", "sendfile", "rename", "renameat", "renameat2", "ftruncate",
             "truncate", "fsync", "fdatasync"}

CASES = {
    # shell, files the home holds before install
    "bash": ("/bin/bash", {".bashrc": "alias ll='ls -l'\n"}),
    "fish": ("/usr/bin/fish", {".config/fish/config.fish": "set -g fish_greeting\n"}),
    "none": ("/bin/sh", {}),
}


def tree(home):
    """Every entry under the home: kind, mode and content or target."""
    entries = {}
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            relative = os.path.relpath(path, home)
            if os.path.islink(path):
                entries[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[relative] = ("folder", oct(info.st_mode & 0o7777))
            else:
                digest = hashlib.sha256(open(path, "rb").read()).hexdigest()[:16]
                entries[relative] = ("file", oct(info.st_mode & 0o7777), info.st_size, digest)
    return entries


def environment(home, shell):
    return {"HOME": home, "SHELL": shell, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": os.path.join(os.path.dirname(home), "run")}


def run(step, env, strace_args=()):
    command = [INVOKE, step]
    if strace_args:
        command = ["strace", "-f", "-qq", "-o", "/dev/null", *strace_args, "--", *command]
    return subprocess.run(command, env=env, cwd="/", capture_output=True, text=True, timeout=120)


CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)")


def changing_calls(step, env):
    """The file-changing calls the step makes, in order, as (syscall, its number in its
    thread); a run of writes to one descriptor counts once, as do writes to the terminal."""
    log = os.path.join(os.path.dirname(env["HOME"]), "strace.log")
    subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(CHANGING), "--",
                    INVOKE, step], env=env, cwd="/", capture_output=True, timeout=120, check=False)
    counts = {}
    points = []
    last_write = None
    for line in open(log):
        match = CALL.match(line)
        if not match:
            continue
        tid, name, rest = match.groups()
        key = (tid, name)
        counts[key] = counts.get(key, 0) + 1
        if name == "openat" and not re.search(r"O_WRONLY|O_RDWR|O_CREAT", rest):
            continue
        if name in ("write", "pwrite64"):
            descriptor = rest.split(",", 1)[0]
            if descriptor in ("1", "2") or last_write == (tid, descriptor):
                continue
            last_write = (tid, descriptor)
        else:
            last_write = None
        points.append((tid, name, counts[key], dict(counts)))
    os.remove(log)
    return points


def fault_args(point, fault):
    tid, name, number, counts_then = point
    if fault == "kill":
        return ["-e", f"trace={name}", "-e", f"inject={name}:signal=KILL:when={number}"]
    # From this call on, everything that needs room fails: each call counted in its own thread,
    # as strace counts them (the work runs in one thread).
    args = []
    for call in sorted(NEED_ROOM):
        first = counts_then.get((tid, call), 0) + (0 if call == name else 1)
        args += ["-e", f"inject={call}:error=ENOSPC:when={max(first, 1)}+"]
    return ["-e", "trace=" + ",".join(sorted(NEED_ROOM)), *args]


def fresh_home(work, files):
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    os.makedirs(os.path.join(work, "run"), mode=0o700, exist_ok=True)
    for relative, content in files.items():
        path = os.path.join(home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(content)
    return home


def start_beside_install(work):
    """pellix-web starts in a home without ~/.config and is held 1.5 s at its first change of a
    file (after it saw ~/.config missing); an install runs meanwhile. Answers what went wrong."""
    shell, files = CASES["bash"]
    home = fresh_home(work, files)
    env = environment(home, shell)
    before = tree(home)
    hold = ",".join(name for name in CHANGING if name not in ("write", "openat"))
    web = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={hold}",
         "-e", f"inject={hold}:delay_enter=1500000:when=1", "--", os.path.join(BIN, "pellix-web")],
        env=env, cwd="/", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        time.sleep(0.5)  # well inside the hold
        installed = run("install_cli", env)
        web.stdout.readline()  # its address: the start is over
    finally:
        # The program under strace goes first; strace then ends with it.
        for child in open(f"/proc/{web.pid}/task/{web.pid}/children").read().split():
            os.kill(int(child), signal.SIGKILL)
        web.wait(timeout=30)
    if installed.returncode != 0:
        return f"install answered {installed.returncode}: {installed.stderr.strip()}"
    for step in STEPS[1:]:
        run(step, env)
    after = tree(home)
    if after != before:
        extra = sorted(set(after) - set(before))
        changed = sorted(k for k in before if after.get(k) != before[k])
        return f"left {extra}, changed {changed}"
    return None


def main():
    if shutil.which("strace") is None:
        print("crash table: strace is missing", file=sys.stderr)
        return 1
    failures = []
    runs = 0
    with tempfile.TemporaryDirectory(prefix="pellix-crash-") as work:
        for case, (shell, files) in CASES.items():
            for at, step in enumerate(STEPS):
                # The calls of this step, after the steps before it ran undisturbed.
                home = fresh_home(work, files)
                env = environment(home, shell)
                for earlier in STEPS[:at]:
                    run(earlier, env)
                points = changing_calls(step, env)
                for fault in ("kill", "full disk"):
                    for index, point in enumerate(points):
                        home = fresh_home(work, files)
                        env = environment(home, shell)
                        before = tree(home)
                        for earlier in STEPS[:at]:
                            run(earlier, env)
                        faulted = run(step, env, fault_args(point, fault))
                        for rest in STEPS[at:]:
                            run(rest, env)
                        runs += 1
                        after = tree(home)
                        if after != before:
                            extra = sorted(set(after) - set(before))
                            changed = sorted(k for k in before if after.get(k) != before[k])
                            failures.append(
                                f"{case}: {fault} at call {index + 1}/{len(points)} of {step} "
                                f"({point[1]} #{point[2]}; the step answered "
                                f"{faulted.returncode}): left {extra}, changed {changed}")
            print(f"crash table: {case}: done")
        beside = start_beside_install(work)
        runs += 1
        if beside:
            failures.append(f"a start beside an install: {beside}")
    for failure in failures:
        print("crash table: " + failure, file=sys.stderr)
    print(f"crash table: {runs} runs, {len(failures)} left the home changed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
