#!/usr/bin/python3
"""Runs a command on a virtual desktop of its own: Xvfb on a free display number with
openbox as its window manager, the accessibility bridge left on. Run it inside
dbus-run-session. Usage: with_desktop.py <command> [args...]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(write_fd)
with os.fdopen(read_fd) as pipe:
    display = pipe.readline().strip()
wm = None
runtime = None
try:
    if not display:
        print("Xvfb did not start", file=sys.stderr)
        sys.exit(1)
    # A runtime folder of its own: the accessibility bus puts its socket there, never in
    # the folder other sessions of the same user share.
    runtime = tempfile.mkdtemp(prefix="quillora-desktop-")
    env = dict(os.environ, DISPLAY=f":{display}", GDK_BACKEND="x11", GTK_A11Y="atspi", XDG_RUNTIME_DIR=runtime)
    env.pop("NO_AT_BRIDGE", None)
    subprocess.run(["dbus-update-activation-environment", f"XDG_RUNTIME_DIR={runtime}", f"DISPLAY=:{display}"],
                   env=env, check=True)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The window manager announces itself on the root window; give it a moment.
    for _ in range(50):
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True)
        if "window id" in probe.stdout:
            break
        time.sleep(0.1)
    sys.exit(subprocess.run(sys.argv[1:], env=env).returncode)
finally:
    if runtime:
        shutil.rmtree(runtime, ignore_errors=True)
    for proc in (wm, xvfb):
        if proc is None:
            continue
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
