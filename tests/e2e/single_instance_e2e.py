#!/usr/bin/python3
"""One instance per user, on the real program under Xvfb, whatever the session's runtime
folder is like: set and private, unset, unusable (not ours, or our folder in it open to
others). In each case a first launch starts, a second hands over and ends with status 0,
and only one application starts. Against the running instance: a launch whose arguments
are longer than a hand-over may be ends non-zero saying why and starts nothing; idle
peers holding the socket delay no launch; a flood of links raises the window and logs
at most once a second, and the program answers right after it. A launch in a second
session of the same user (another display and runtime folder) on the same data hands over
through the data folder's lock and says so on its own display.
Usage: single_instance_e2e.py <program> <artifact folder>
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, free_port, print_log_tail, program_environment, program_log, read_text,
                         start_display, start_keyring, start_sound_server, stop_all, wait_for)

IDENTIFIER = "com.quillora.desktop"
SETUP_START = "[startup] setup() \u2014 start"
REJECTED = "Deep link auth rejected"
NO_FLOW = "no pending auth flow found"
check = Checks()


def viewable_main_window(env):
    ids = subprocess.run(["xdotool", "search", "--name", "^Quillora$"], env=env, capture_output=True,
                         text=True).stdout.split()
    for wid in ids:
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
        if "IsViewable" in info:
            return wid
    return None


def set_runtime(env, home):
    return os.path.join(env["XDG_RUNTIME_DIR"], IDENTIFIER)


def unset_runtime(env, home):
    del env["XDG_RUNTIME_DIR"]
    return os.path.join(home, "root", "tmp", f"{IDENTIFIER}-{os.getuid()}")


def runtime_not_ours(env, home):
    # As a shell from `su` inherits another user's runtime folder: not ours, and (for a
    # user other than root) not writable either.
    foreign = os.path.join(home, "foreign-runtime")
    os.makedirs(foreign)
    if os.geteuid() == 0:
        os.chown(foreign, 65534, 65534)
        os.chmod(foreign, 0o700)
    else:
        os.chmod(foreign, 0o500)
    env["XDG_RUNTIME_DIR"] = foreign
    return os.path.join(home, "root", "tmp", f"{IDENTIFIER}-{os.getuid()}")


def our_folder_open_to_others(env, home):
    folder = os.path.join(env["XDG_RUNTIME_DIR"], IDENTIFIER)
    os.makedirs(folder)
    os.chmod(folder, 0o755)
    return os.path.join(home, "root", "tmp", f"{IDENTIFIER}-{os.getuid()}")


FOLDER_CASES = [
    ("runtime folder set", set_runtime, True),
    ("runtime folder unset", unset_runtime, False),
    ("runtime folder not ours", runtime_not_ours, False),
    ("our folder in it open to others", our_folder_open_to_others, False),
]


def case_environment(base, name, prepare):
    """A fresh home for the case, its environment, and the folder its lock must be in."""
    home = tempfile.mkdtemp(prefix="quillora-instance-")
    env = program_environment(home, free_port())
    # The folders a launch falls back on, the test's own: a /tmp that everyone may write
    # to (sticky), no /run/user.
    shared_tmp = os.path.join(home, "root", "tmp")
    os.makedirs(shared_tmp)
    os.chmod(shared_tmp, 0o1777)
    env["QUILLORA_TEST_INSTANCE_ROOT"] = os.path.join(home, "root")
    for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"):
        if key in base:
            env[key] = base[key]
    expected = prepare(env, home)
    return home, env, expected


class Launch:
    """A launch that should end by itself: its status (None when it was still running after
    `timeout` s and had to be ended: it became an instance) and its standard error."""

    def __init__(self, program, args, env, timeout=30):
        process = subprocess.Popen([program] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        try:
            _, self.stderr = process.communicate(timeout=timeout)
            self.returncode = process.returncode
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                _, self.stderr = process.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                _, self.stderr = process.communicate()
            self.returncode = None


def hand_over_message(args):
    return json.dumps({"args": args, "cwd": "/"}).encode()


def send_raw(path, payload):
    """One peer's message straight to the socket; True when the instance answered."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        return s.recv(16) == b"1"


def hostile_peers(program, env, folder):
    log = program_log(env)
    sock = os.path.join(folder, "instance.sock")

    # A launch whose arguments pass the hand-over limit: it ends non-zero, says why on
    # standard error and in the running instance's log, and starts no application.
    link = "quillora://auth-callback?token=" + "t" * 120_000 + "&state=x"
    long = Launch(program, [link], env)
    check("a launch with arguments over the limit ends by itself, non-zero", long.returncode not in (None, 0),
          repr(long.returncode))
    check("it says why on standard error", "too long to hand over" in long.stderr, long.stderr[-500:])
    said = re.compile(r"^\[[^\n]*\]\[WARN\] Quillora is already running; this launch was not handed to it: "
                      r"the launch arguments are too long to hand over \([^\n]*\)$", re.M)
    check("it says why in the running instance's log, as a record of its own",
          wait_for(lambda: said.search(read_text(log)), 5))
    check("it starts no second application", read_text(log).count(SETUP_START) == 1)

    # Three peers that connect and say nothing: a cancel from the command line still
    # reaches the instance at once.
    idle = []

    def hold_idle(count):
        for _ in range(count):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(5)
            try:
                s.connect(sock)
            except OSError:
                s.close()
                return False
            idle.append(s)
        return True
    check("three idle peers connect", hold_idle(3))
    started = time.monotonic()
    cancel = Launch(program, ["--cancel"], env)
    print(f"--cancel with three idle peers took {time.monotonic() - started:.2f} s", flush=True)
    check("with three idle peers, --cancel is handed over (status 0)", cancel.returncode == 0, cancel.stderr[-500:])
    check("and nothing says the instance does not answer", "does not answer" not in cancel.stderr, cancel.stderr)
    # More idle peers than the instance serves at once: a launch still gets through.
    check("forty more idle peers connect", hold_idle(40))
    plain = Launch(program, [], env)
    check("with 43 idle peers, a launch is still handed over", plain.returncode == 0, plain.stderr[-500:])
    for s in idle:
        s.close()

    # A flood of refused sign-in links for 3 s, the main window minimised first: the
    # window comes back and the refusal is logged at most about once a second.
    wid = viewable_main_window(env)
    subprocess.run(["xdotool", "windowunmap", "--sync", wid], env=env, capture_output=True, timeout=10)
    before = read_text(log).count(REJECTED)
    no_flow_before = read_text(log).count(NO_FLOW)
    message = hand_over_message(["quillora", "quillora://auth-callback?token=t&state=forged"])
    sent = answered = 0
    flood_started = time.monotonic()
    end = flood_started + 3
    while time.monotonic() < end:
        sent += 1
        try:
            answered += send_raw(sock, message)
        except OSError:
            pass
    print(f"flood: {sent} links sent, {answered} answered", flush=True)
    check("the flood's links are answered", answered == sent, f"{answered} of {sent}")
    # The raise the flood asked for, then a launch a second after it: both served without
    # a backlog (a raise per link kept the main thread busy for half a minute).
    check("the main window is back after the flood", wait_for(lambda: viewable_main_window(env), 10))
    time.sleep(1.1)
    wid = viewable_main_window(env)
    if wid:
        subprocess.run(["xdotool", "windowunmap", "--sync", wid], env=env, capture_output=True, timeout=10)
    started = time.monotonic()
    again = Launch(program, [], env)
    back = wait_for(lambda: viewable_main_window(env), 10, step=0.05)
    print(f"the window was back {time.monotonic() - started:.2f} s after the launch", flush=True)
    check("a launch after the flood brings the window back", again.returncode == 0 and back, again.stderr[-500:])
    # Once a second from the flood's start until now, the launch after it included.
    text = read_text(log)
    allowed = 2 + int(time.monotonic() - flood_started)
    records = text.count(REJECTED) - before
    check("the flood logged its refusal at most once a second", 1 <= records <= allowed,
          f"{records} records, {allowed} allowed")
    no_flow = text.count(NO_FLOW) - no_flow_before
    check("and the missing sign-in flow at most once a second", no_flow <= allowed,
          f"{no_flow} records, {allowed} allowed")
    check("the log keeps its start-up lines", SETUP_START in read_text(log))


def end_first_launch(first, log):
    """The end of a case: the log's last lines when it failed, and the first launch, when
    it still runs, told to end (SIGTERM) and killed when it has not within 15 s."""
    if check.failures:
        print_log_tail(log)
    if first and first.poll() is None:
        first.send_signal(signal.SIGTERM)
        try:
            first.wait(15)
        except subprocess.TimeoutExpired:
            first.kill()
            first.wait()


def run_case(program, artifacts, base, name, prepare, hostile):
    home, env, expected = case_environment(base, name, prepare)
    log = program_log(env)
    first = None
    try:
        first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(artifacts, name.replace(" ", "_") + ".stderr"), "w"))
        up = wait_for(lambda: viewable_main_window(env) and SETUP_START in read_text(log), 60, step=0.2)
        if not check(f"{name}: the first launch starts", up and first.poll() is None):
            return
        check(f"{name}: its lock and socket are in {expected}", os.path.exists(os.path.join(expected, "instance.sock")))
        mode = os.stat(expected).st_mode & 0o777 if os.path.isdir(expected) else None
        check(f"{name}: that folder is private (0700)", mode == 0o700, repr(mode))
        second = Launch(program, ["--toggle-post-process"], env)
        check(f"{name}: a second launch hands over and exits 0", second.returncode == 0, second.stderr[-500:])
        third = Launch(program, [], env)
        check(f"{name}: so does a third", third.returncode == 0, third.stderr[-500:])
        check(f"{name}: one application started", read_text(log).count(SETUP_START) == 1)
        check(f"{name}: no launch says the single instance is unavailable",
              "Single instance unavailable" not in read_text(log) + second.stderr + third.stderr)
        if hostile:
            hostile_peers(program, env, expected)
    finally:
        end_first_launch(first, log)
        if os.path.exists(log):
            shutil.copy2(log, os.path.join(artifacts, name.replace(" ", "_") + ".log"))
        subprocess.run(["rm", "-rf", home])


def run_other_session(program, artifacts, base, processes):
    """The same user in a second session (another display, another runtime folder) on the
    same data: the launch there hands over through the data folder, says on its own
    display where Quillora runs, and ends with status 0 once told; one application runs."""
    name = "another session on the same data"
    home, env, expected = case_environment(base, name, set_runtime)
    log = program_log(env)
    first = None
    try:
        first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(artifacts, "other_session.stderr"), "w"))
        up = wait_for(lambda: viewable_main_window(env) and SETUP_START in read_text(log), 60, step=0.2)
        if not check(f"{name}: the first launch starts", up and first.poll() is None):
            return
        other = dict(env)
        other["DISPLAY"] = start_display(processes)
        other["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime-b")
        os.makedirs(other["XDG_RUNTIME_DIR"], mode=0o700)
        second = subprocess.Popen([program, "--toggle-post-process"], env=other, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        def dialogs():
            """Quillora's message dialogs shown on the second display (not a main window)."""
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillora$"], env=other,
                                 capture_output=True, text=True).stdout.split()
            return [wid for wid in ids if "DIALOG" in subprocess.run(
                ["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], env=other, capture_output=True, text=True).stdout]
        told = wait_for(dialogs, 30, step=0.25)
        check(f"{name}: the second display is told that Quillora runs elsewhere", bool(told))
        if told:
            subprocess.run(["xdotool", "windowactivate", "--sync", told[0]], env=other, capture_output=True)
            subprocess.run(["xdotool", "key", "--window", told[0], "Return"], env=other, capture_output=True)
        try:
            _, stderr = second.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            second.kill()
            _, stderr = second.communicate()
        check(f"{name}: the second launch ends with status 0", second.returncode == 0, repr(second.returncode))
        check(f"{name}: it names the display Quillora runs on",
              f"already running on display {env['DISPLAY']}" in stderr, stderr[-500:])
        check(f"{name}: one application started", read_text(log).count(SETUP_START) == 1)
        check(f"{name}: the data folder holds the instance's lock",
              os.path.exists(os.path.join(env["XDG_DATA_HOME"], IDENTIFIER, "instance.lock")))
    finally:
        end_first_launch(first, log)
        subprocess.run(["rm", "-rf", home])


def main():
    program, artifacts = sys.argv[1], sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    base_home = tempfile.mkdtemp(prefix="quillora-instance-base-")
    base = program_environment(base_home, free_port())
    processes = []
    try:
        start_keyring(base, processes)
        start_sound_server(base, base_home, artifacts, processes)
        base["PULSE_SERVER"] = "unix:" + os.path.join(base["XDG_RUNTIME_DIR"], "pulse", "native")
        base["DISPLAY"] = start_display(processes, base)
        for name, prepare, hostile in FOLDER_CASES:
            print(f"--- {name}", flush=True)
            run_case(program, artifacts, base, name, prepare, hostile)
        print("--- another session on the same data", flush=True)
        run_other_session(program, artifacts, base, processes)
    finally:
        stop_all(processes)
        subprocess.run(["rm", "-rf", base_home])
    return check.verdict("single-instance")


if __name__ == "__main__":
    sys.exit(main())
