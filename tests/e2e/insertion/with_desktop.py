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

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from with_display import run_on_display


def main():
    # A runtime folder of its own: the accessibility bus puts its socket there, never in
    # the folder other sessions of the same user share.
    runtime = tempfile.mkdtemp(prefix="quillora-desktop-")

    def desktop(env, processes):
        env.pop("NO_AT_BRIDGE", None)
        env.update(GTK_A11Y="atspi", XDG_RUNTIME_DIR=runtime)
        subprocess.run(["dbus-update-activation-environment", f"XDG_RUNTIME_DIR={runtime}",
                        f"DISPLAY={env['DISPLAY']}"], env=env, check=True)
        wm_log = os.path.join(runtime, "openbox.log")
        with open(wm_log, "w") as log:
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=log)
        processes.append((wm, False))
        # The window manager announces itself on the root window once it manages the
        # screen. A window mapped before that is never managed nor focused, so the tests
        # wait for it however long a loaded machine takes, and never run without it.
        deadline = time.monotonic() + 60
        while True:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                                   text=True)
            if "window id" in probe.stdout:
                break
            if wm.poll() is not None:
                with open(wm_log, errors="replace") as log:
                    said = log.read().strip()
                raise RuntimeError(f"openbox ended with status {wm.returncode} before it managed the virtual display: "
                                   + said)
            if time.monotonic() > deadline:
                raise RuntimeError("openbox did not start managing the virtual display within 60 s")
            time.sleep(0.1)

    try:
        return run_on_display(sys.argv[1:], desktop)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


sys.exit(main())
