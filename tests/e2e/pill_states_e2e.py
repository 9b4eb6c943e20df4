#!/usr/bin/python3
"""The pill says what the dictation does, and each start method does what its card says:
the real program, signed in against the fake account service, with the generated speech
model installed and Toggle on Ctrl+Space, driven through WebKitWebDriver and XTest.

Runs under dbus-run-session, with a keyring, a sound server (its microphone is the monitor
of its one output, which the test plays speech into), a virtual display and WebKitWebDriver
of its own. In English, then in French:
  1. A dictation paused with F6: the pill says paused and its timer stands still; resumed,
     the timer goes on from where it stood.
  2. Esc twice cancels it: the pill says cancelled for a moment, then hides, and the
     history keeps nothing.
  3. The home's level card says the level is unknown before any test.
  4. "Always on" chosen on the home: its card says how a dictation starts and stops in it,
     and a press, speech and a second press give a dictation in the history.
Usage: pill_states_e2e.py <program> <artifact folder> <generated model folder>
"""
import os
import re
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import Checks, generated_model_ready, prepare_local_engine_user, wait_for
from signed_in_session import Pill, run_signed_in, x

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
MODEL_DIR = os.path.abspath(sys.argv[3])
CANCELLED_HOLD_S = 1.5  # how long the pill says a dictation was cancelled
check = Checks()

WORDS = {
    "en": {"paused": "Paused", "cancelled": "Cancelled", "unknown": "Unknown",
           "always_on": re.compile(r"microphone stays open.*press once to start, press again to stop", re.I)},
    "fr": {"paused": "En pause", "cancelled": "Annulée", "unknown": "Inconnu",
           "always_on": re.compile(r"micro reste ouvert.*appuyez une fois pour démarrer, une seconde fois pour arrêter",
                                   re.I)},
}


def prepare(session):
    """A user of the local engine with Toggle on Ctrl+Space, and the generated model where
    the built-in entry is looked for."""
    prepare_local_engine_user(session.app_dir, MODEL_DIR, "toggle")


def history_count(session):
    path = os.path.join(session.app_dir, "history.db")
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute("SELECT COUNT(*) FROM transcription_history").fetchone()[0]
    except sqlite3.Error:
        return 0


def timer_of(text, prefix=""):
    """The seconds a pill's text shows after `prefix` (and a space), or None."""
    lead = re.escape(prefix) + " " if prefix else ""
    found = re.fullmatch(lead + r"(\d+):(\d\d)", text or "")
    return int(found.group(1)) * 60 + int(found.group(2)) if found else None


def pause_and_cancel(session, pill, words):
    before = history_count(session)
    x(session, "key", "ctrl+space")
    if not check("a press shows the recording's timer",
                 wait_for(lambda: (timer_of(pill.said()) or 0) >= 2, 30, step=0.1), repr(pill.last)):
        return
    x(session, "key", "F6")
    paused = wait_for(lambda: (lambda s: s if timer_of(s, words["paused"]) is not None else None)(pill.said()),
                      10, step=0.1)
    if not check("F6 makes the pill say paused beside its timer", paused, repr(pill.last)):
        return
    check("the pill's state is paused", (pill.last or {}).get("state") == "paused", repr(pill.last))
    time.sleep(2.5)
    check("the timer stands still while paused", pill.said() == paused, f"{paused!r}, then {pill.last!r}")

    x(session, "key", "F6")
    resumed = wait_for(lambda: (lambda s: s if timer_of(s) is not None else None)(pill.said()), 10, step=0.1)
    stood = timer_of(paused, words["paused"])
    check("resumed, the timer goes on from where it stood",
          resumed is not None and 0 <= timer_of(resumed) - stood <= 1, f"{paused!r}, then {resumed!r}")
    time.sleep(2)
    later = timer_of(pill.said())
    check("the resumed timer runs", later is not None and resumed is not None and 1 <= later - timer_of(resumed) <= 3,
          f"{resumed!r}, then {pill.last!r}")

    x(session, "key", "Escape")
    time.sleep(0.3)
    x(session, "key", "Escape")
    told = wait_for(lambda: pill.said() == words["cancelled"], 5, step=0.05)
    check("Esc twice makes the pill say cancelled", told, repr(pill.last))
    seen = time.monotonic()
    check("the cancelled pill hides after a moment", wait_for(lambda: pill.said() is None, 10, step=0.05),
          repr(pill.last))
    shown_for = time.monotonic() - seen
    check("the cancel is said for about its moment", told and CANCELLED_HOLD_S - 1.0 <= shown_for <= CANCELLED_HOLD_S + 2.0,
          f"{shown_for:.2f} s")
    time.sleep(2)
    check("a cancelled dictation leaves no history", history_count(session) == before, repr(history_count(session)))


def level_and_always_on(session, speech, words):
    if not check("the home shows", session.go_to("dictee", "section-DictationSettings")):
        return
    check("the level card says the level is unknown before any test",
          session.text("mic-level-label") == words["unknown"], repr(session.text("mic-level-label")))
    card = session.wd.script("return document.querySelector('[data-method=always_on] span')?.textContent ?? null")
    check("the Always on card says how a dictation starts and stops in it",
          bool(card and words["always_on"].search(card)) and "speak" not in card and "parlez" not in card, repr(card))
    if session.stored_settings().get("recording_mode") == "always_on":
        return  # chosen in the first language: the dictation below has run
    session.wd.script("document.querySelector('[data-method=always_on]').click(); return true;")
    if not check("the card chooses always-on",
                 wait_for(lambda: session.stored_settings().get("recording_mode") == "always_on", 20, step=0.25),
                 repr(session.stored_settings().get("recording_mode"))):
        return
    before = history_count(session)
    x(session, "key", "ctrl+space")
    time.sleep(0.7)
    subprocess.run(["paplay", "--device=out", speech], env=session.env, check=True, capture_output=True, timeout=60)
    time.sleep(0.5)
    x(session, "key", "ctrl+space")
    check("always-on: a press, speech and a second press give a dictation",
          wait_for(lambda: history_count(session) > before, 120, step=0.5), repr(history_count(session)))
    log = os.path.join(session.app_dir, "logs", "quillora.log")
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    check("always-on opens the microphone stream when chosen", "[MODE] stream start OK" in text)
    time.sleep(3)
    answer = session.wd.script_async(
        "const done = arguments[arguments.length - 1];"
        "window.__QUILLORA__.invoke('get_runtime_diagnostics', {}).then("
        "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));")
    open_now = (answer.get("value") or {}).get("microphone_stream_open") if answer.get("ok") else None
    check("the microphone stays open after the dictation", open_now is True, repr(answer)[:300])


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1

    def scenario(session, speech):
        pill = wait_for(lambda: (lambda p: p if p.handle else None)(Pill(session)), 30, step=0.5)
        if check("the pill's page is there", pill is not None):
            for language in ("en", "fr"):
                if language != "en":
                    session.set_language(language)
                    check(f"the pages speak {language}", wait_for(
                        lambda: session.wd.script("return document.documentElement.lang") == language, 20, step=0.25))
                pause_and_cancel(session, pill, WORDS[language])
                level_and_always_on(session, speech, WORDS[language])

    return run_signed_in(PROGRAM, ARTIFACTS, check, prepare, scenario, "pill states end-to-end")


if __name__ == "__main__":
    sys.exit(main())
