#!/usr/bin/python3
"""A window manager that dies mid-session, on the real program: the root window keeps the
last _NET_ACTIVE_WINDOW it set (Quillora's main window) while the input focus is on a text
field; the dictation is pasted into the field, as the X server says, not refused as made
in Quillora's own window.

Runs under dbus-run-session, signed in against the fake account service, with a keyring,
a sound server, a virtual display, WebKitWebDriver of its own and the generated speech
model with push-to-talk on Ctrl+Space:
  1. openbox manages the display and makes the main window the active one;
  2. openbox is killed (SIGKILL: it leaves its root properties behind);
  3. the input focus goes to the text field (no window manager: xdotool sets it);
  4. a dictation: its text is in the field and no notice says Quillora had the focus.
Usage: dead_window_manager_e2e.py <program> <artifact folder> <generated model folder> <insertion target>
"""
import os
import re
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import Checks, generated_model_ready, prepare_local_engine_user, read_text, wait_for
from signed_in_session import WATCH_NOTICES, failure_notices, focus, run_signed_in, x

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
MODEL_DIR, TARGET = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
MODEL_TEXT = "Hello world. This is Quillora!"
check = Checks()


def root_window_property(session, name):
    """The window a root property names (None when it names none)."""
    out = subprocess.run(["xprop", "-root", name], env=session.env, capture_output=True, text=True).stdout
    found = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(found.group(1), 16) if found and int(found.group(1), 16) else None


def window_named(session, title):
    found = wait_for(lambda: x(session, "search", "--onlyvisible", "--name", f"^{title}$").stdout.split(), 30,
                     step=0.25)
    return int(found[0]) if found else None


def scenario(session, speech):
    field = os.path.join(session.home, "field.txt")
    target = subprocess.Popen([TARGET, field], env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.processes.append((target, False))
    if not check("the text field opens", wait_for(lambda: os.path.exists(field), 30, step=0.25)):
        return
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=session.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    session.processes.append((wm, False))
    if not check("openbox manages the display",
                 wait_for(lambda: root_window_property(session, "_NET_SUPPORTING_WM_CHECK"), 60, step=0.25)):
        return
    main = window_named(session, "Quillora")
    if not check("the main window is there", main is not None):
        return
    x(session, "windowactivate", "--sync", str(main))
    if not check("openbox makes the main window the active one",
                 wait_for(lambda: root_window_property(session, "_NET_ACTIVE_WINDOW") == main, 20, step=0.2),
                 repr(root_window_property(session, "_NET_ACTIVE_WINDOW"))):
        return
    wm.send_signal(signal.SIGKILL)
    wm.wait(10)
    if not check("the text field has the input focus", focus(session, "Insertion target")):
        return
    check("the root window still names the main window active",
          root_window_property(session, "_NET_ACTIVE_WINDOW") == main,
          repr(root_window_property(session, "_NET_ACTIVE_WINDOW")))
    session.wd.script(WATCH_NOTICES)
    x(session, "keydown", "ctrl+space")
    try:
        time.sleep(0.5)
        subprocess.run(["paplay", "--device=out", speech], env=session.env, check=True, capture_output=True,
                       timeout=60)
        time.sleep(0.5)
    finally:
        x(session, "keyup", "ctrl+space")
    check("the dictation is pasted into the focused field",
          wait_for(lambda: read_text(field) == MODEL_TEXT, 120, step=0.25), repr(read_text(field)))
    time.sleep(2)  # a notice of a refused paste would have come by now
    told = failure_notices(session)
    check("no notice says Quillora's window had the focus", told == [], repr(told))


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    return run_signed_in(PROGRAM, ARTIFACTS, check,
                         lambda session: prepare_local_engine_user(session.app_dir, MODEL_DIR, "push_to_talk"),
                         scenario, "dead window manager end-to-end")


if __name__ == "__main__":
    sys.exit(main())
