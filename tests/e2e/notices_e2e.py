#!/usr/bin/python3
"""Each failure told once, in the page's language, on the main window and on the pill: the
real program, signed in against the fake account service, with the generated speech model
installed and push-to-talk on Ctrl+Space, driven through WebKitWebDriver and XTest.

Runs under dbus-run-session, with a keyring, a sound server (its microphone is the monitor
of its one output, which the test plays speech into), a virtual display and WebKitWebDriver
of its own:
  1. In English, a dictation whose paste finds one of Quillora's own windows focused: the
     main window shows one notice that says so and where the text is, and the history
     keeps the text.
  2. In French, the microphone lost during a dictation: the pill says so while it records,
     then gives back a timer that counts from the key press; the main window shows one
     notice saying the dictation was kept, and the text arrives in the focused field.
Usage: notices_e2e.py <program> <artifact folder> <generated model folder> <insertion target>
"""
import os
import re
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import Checks, generated_model_ready, prepare_local_engine_user, read_text, wait_for
from signed_in_session import WATCH_NOTICES, Pill, failure_notices, focus, run_signed_in, x

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
MODEL_DIR, TARGET = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
MODEL_TEXT = "Hello world. This is Quillora!"
PILL_NOTICE_S = 4  # how long the pill's notice stands in for its timer
check = Checks()

# Every notice the main window shows from now on, kept after it goes: [kind, title, text].
# One watcher for the page's life; each call starts a new list, and the notices already
# seen are not counted again.
def prepare(session):
    """The settings of a user of the local engine with push-to-talk on Ctrl+Space, and the
    generated model where the built-in entry is looked for."""
    prepare_local_engine_user(session.app_dir, MODEL_DIR, "push_to_talk")


def history_texts(session):
    path = os.path.join(session.app_dir, "history.db")
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return [row[0] for row in db.execute("SELECT transcription_text FROM transcription_history")]
    except sqlite3.Error:
        return []


def seconds_of(timer):
    found = re.fullmatch(r"(\d+):(\d\d)", timer or "")
    return int(found.group(1)) * 60 + int(found.group(2)) if found else None


def play(session, speech):
    subprocess.run(["paplay", "--device=out", speech], env=session.env, check=True, capture_output=True, timeout=60)


def failed_paste(session, speech):
    """1. A paste that finds Quillora's own window focused, in English."""
    before = len(history_texts(session))
    if not check("the main window has the focus", focus(session, "Quillora")):
        return
    session.wd.script(WATCH_NOTICES)
    x(session, "keydown", "ctrl+space")
    try:
        time.sleep(0.5)
        play(session, speech)
        time.sleep(0.5)
    finally:
        x(session, "keyup", "ctrl+space")
    check("the history keeps the dictation that was not pasted",
          wait_for(lambda: len(history_texts(session)) > before, 120, step=0.5), repr(history_texts(session)))
    told = wait_for(lambda: failure_notices(session), 30, step=0.25)
    time.sleep(3)  # a second notice would come within this
    told = failure_notices(session)
    check("a dictation made in Quillora's own window is told once, saying where the text is", told == [[
        "Not pasted: Quillora's window had the focus",
        "Click in the window you want to write in before you dictate — the text is in your history; "
        "your clipboard was not changed."]], repr(told))


def lost_microphone(session, speech):
    """2. The microphone lost during a dictation, in French."""
    field = os.path.join(session.home, "field.txt")
    target = subprocess.Popen([TARGET, field], env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.processes.append((target, False))
    if not check("the text field opens", wait_for(lambda: os.path.exists(field), 30, step=0.25)):
        return
    if not check("the text field has the focus", focus(session, "Insertion target")):
        return
    pill = Pill(session)
    if not check("the pill's page is there", pill.handle is not None):
        return
    session.wd.script(WATCH_NOTICES)
    pressed = time.monotonic()
    x(session, "keydown", "ctrl+space")
    try:
        shown = wait_for(lambda: seconds_of(pill.said()) is not None, 30, step=0.1)
        check("the pill shows the recording's timer", shown, repr(pill.last))
        play(session, speech)
        subprocess.run(["pactl", "unload-module", "module-null-sink"], env=session.env, check=True, timeout=30)
        notice = "Micro perdu — dictée conservée"
        check("the pill says the microphone was lost and the dictation kept",
              wait_for(lambda: pill.said() == notice, 10, step=0.1), repr(pill.said()))
        timer = wait_for(lambda: (lambda s: s if seconds_of(s) is not None else None)(pill.said()),
                         PILL_NOTICE_S + 3, step=0.1)
        elapsed = time.monotonic() - pressed
        shown_s = seconds_of(timer)
        check("the pill's timer counts from the key press after the notice",
              shown_s is not None and abs(shown_s - elapsed) <= 1.5, f"{timer!r} after {elapsed:.1f} s")
        time.sleep(2)
        later = seconds_of(pill.said())
        check("the pill's timer goes on", shown_s is not None and later is not None and 1 <= later - shown_s <= 3,
              f"{timer!r}, then {pill.last!r} 2 s later")
    finally:
        x(session, "keyup", "ctrl+space")
    def field_text():
        return read_text(field)
    check("the dictation is kept: its text arrives in the field",
          wait_for(lambda: field_text() == MODEL_TEXT, 120, step=0.5), repr(field_text()))
    time.sleep(3)  # a second notice would come within this
    told = failure_notices(session)
    check("the lost microphone is told once, in French, with the dictation kept", told == [[
        "Microphone perdu", "Le microphone a été perdu pendant la dictée ; la dictée a été conservée."]], repr(told))


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1

    def scenario(session, speech):
        failed_paste(session, speech)
        session.set_language("fr")
        check("the page speaks French", wait_for(
            lambda: session.wd.script("return document.documentElement.lang") == "fr", 20, step=0.25))
        lost_microphone(session, speech)

    return run_signed_in(PROGRAM, ARTIFACTS, check, prepare, scenario, "notice end-to-end")


if __name__ == "__main__":
    sys.exit(main())
