#!/usr/bin/python3
"""Dictations with the clean-up on, through the real program: signed in against the fake
account service, whose language-model route answers each dictation as a table says, with
the generated speech model installed and the clean-up's shortcut Ctrl+Shift+Space pressed
with XTest into a text field of ours. For each answer: what reaches the field, what the
pill and the main window tell, and what the history keeps.

Runs under dbus-run-session, with a keyring, a sound server (its microphone is the monitor
of its one output, which the test plays speech into), a virtual display and WebKitWebDriver
of its own.
Usage: llm_answers_e2e.py <program> <artifact folder> <generated model folder> <insertion target>
"""
import os
import sqlite3
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, generated_model_ready, play_between_pauses, prepare_local_engine_user, read_text,
                         wait_for)
from signed_in_session import WATCH_NOTICES, Pill, failure_notices, focus, run_signed_in, x

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
MODEL_DIR, TARGET = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
MODEL_TEXT = "Hello world. This is Quillora!"
PILL_NOTICE = "AI answer not used \u2014 your words were pasted"
TITLE = "AI answer not used"
TAIL = "your words were pasted as you said them; its answer is in the history."
check = Checks()

PREAMBLE = "Sure! Here is the cleaned-up version of your text, as you asked:"
REMARK = "Let me know if you would like any other changes!"
TRANSLATION = "Bonjour le monde. Voici Quillora !"

# What the chat route answers, what the field gains, what the main window tells ([title,
# text], none: nothing) and what the history keeps as the processed text.
ROWS = [
    {"name": "a rewrite", "reply": ("content", "Hello world, this is Quillora."),
     "field": "Hello world, this is Quillora.", "told": None, "kept": "Hello world, this is Quillora."},
    {"name": "an answer cut short", "reply": ("content", "Hello world. This is"), "field": MODEL_TEXT,
     "told": [TITLE, "The AI's answer left out words you said (\u201cQuillora\u201d): " + TAIL],
     "kept": "Hello world. This is"},
    {"name": "a refusal", "reply": ("content", "I cannot help with that."), "field": MODEL_TEXT,
     "told": [TITLE, "The AI refused or apologised instead of cleaning up your dictation: " + TAIL],
     "kept": "I cannot help with that."},
    {"name": "a preamble", "reply": ("content", PREAMBLE + "\n\nHello world, this is Quillora."), "field": MODEL_TEXT,
     "told": [TITLE, "The AI's answer added words of its own (\u201c" + PREAMBLE + "\u201d): " + TAIL],
     "kept": PREAMBLE + "\n\nHello world, this is Quillora."},
    {"name": "a closing remark", "reply": ("content", "Hello world, this is Quillora.\n\n" + REMARK),
     "field": MODEL_TEXT, "told": [TITLE, "The AI's answer added words of its own (\u201c" + REMARK + "\u201d): " + TAIL],
     "kept": "Hello world, this is Quillora.\n\n" + REMARK},
    {"name": "a translation", "reply": ("content", TRANSLATION), "field": MODEL_TEXT,
     "told": [TITLE, "The AI answered in another language than the one you spoke: " + TAIL], "kept": TRANSLATION},
    {"name": "an answer without words", "reply": ("content", "..."), "field": MODEL_TEXT,
     "told": [TITLE, "The AI's answer held none of your words: " + TAIL], "kept": "..."},
    # Markdown around a fair rewrite is no word: it goes, and the rewrite is pasted.
    {"name": "an answer in a code fence", "reply": ("content", "```\n" + MODEL_TEXT + "\n```"), "field": MODEL_TEXT,
     "told": None, "kept": MODEL_TEXT},
    {"name": "an answer in backticks", "reply": ("content", "`Hello world, this is Quillora.`"),
     "field": "Hello world, this is Quillora.", "told": None, "kept": "Hello world, this is Quillora."},
    {"name": "a bold answer", "reply": ("content", "**Hello world**, this is **Quillora**."),
     "field": "Hello world, this is Quillora.", "told": None, "kept": "Hello world, this is Quillora."},
    {"name": "a fenced answer cut short", "reply": ("content", "```\nHello world. This is\n```"), "field": MODEL_TEXT,
     "told": [TITLE, "The AI's answer left out words you said (\u201cQuillora\u201d): " + TAIL],
     "kept": "Hello world. This is"},
    {"name": "an empty answer", "reply": ("content", ""), "field": MODEL_TEXT, "told": None, "kept": None},
    {"name": "a server error", "reply": ("status", 500), "field": MODEL_TEXT, "told": None, "kept": None},
    {"name": "a server that never answers", "reply": ("never", None), "field": MODEL_TEXT, "told": None,
     "kept": None},
]

# Every notice the main window shows from now on: [kind, title, text].
def prepare(session):
    """A user of the local engine with the clean-up on and its first prompt chosen, and the
    generated model where the built-in entry is looked for."""
    prepare_local_engine_user(session.app_dir, MODEL_DIR, "push_to_talk", {
        "post_process_enabled": True, "post_process_selected_prompt_id": "default_improve_transcriptions"})


class Chat:
    """The account service's language-model route, answering as the current row says."""

    def __init__(self):
        self.row = None
        self.asked = 0
        self.lock = threading.Lock()

    def __call__(self, handler, body):
        with self.lock:
            row = self.row
            self.asked += 1
        kind, value = row["reply"] if row else ("status", 404)
        if kind == "content":
            return handler.answer(200, {"choices": [{"message": {"role": "assistant", "content": value}}]})
        if kind == "status":
            return handler.answer(value, {"error": "overloaded"})
        time.sleep(45)  # past the program's time limit: it has gone by now
        try:
            handler.answer(200, {"choices": [{"message": {"role": "assistant", "content": "Too late."}}]})
        except OSError:
            pass


def history_rows(session):
    path = os.path.join(session.app_dir, "history.db")
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute("SELECT transcription_text, post_processed_text FROM transcription_history "
                              "ORDER BY id").fetchall()
    except sqlite3.Error:
        return []


def dictate(session, pill, speech, field, row):
    def field_text():
        return read_text(field)

    before, entries = field_text(), len(history_rows(session))
    if not check(f"{row['name']}: the text field has the focus", focus(session, "Insertion target")):
        return
    session.wd.script(WATCH_NOTICES)
    x(session, "keydown", "ctrl+shift+space")
    try:
        play_between_pauses(session.env, speech)
    finally:
        x(session, "keyup", "ctrl+shift+space")
    arrived = wait_for(lambda: field_text() != before, 120, step=0.2)
    # The pill's notice stands for a few seconds after the paste.
    pill_words = wait_for(lambda: pill.said() == PILL_NOTICE, 8, step=0.2) if row["told"] else None
    time.sleep(1 if row["told"] else 0)
    added = field_text()[len(before):].lstrip(" ")
    check(f"{row['name']}: the field gains what it should", arrived and added == row["field"], repr(added))
    if row["told"]:
        check(f"{row['name']}: the pill says the answer was not used", pill_words, repr(pill.said()))
    time.sleep(3)  # a second notice would come within this
    told = failure_notices(session)
    check(f"{row['name']}: the main window tells why, once", told == ([row["told"]] if row["told"] else []), repr(told))
    rows = wait_for(lambda: (lambda r: r if len(r) > entries else None)(history_rows(session)), 30, step=0.25) or []
    check(f"{row['name']}: the history keeps what was said and the answer beside it",
          rows and rows[-1] == (MODEL_TEXT, row["kept"]), repr(rows[-1:] if rows else rows))
    time.sleep(4)  # the pill's notice has gone before the next dictation


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    chat = Chat()

    def prepare_with_chat(session):
        session.service.chat = chat
        prepare(session)

    def scenario(session, speech):
        field = os.path.join(session.home, "field.txt")
        target = subprocess.Popen([TARGET, field], env=session.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        session.processes.append((target, False))
        if check("the text field opens", wait_for(lambda: os.path.exists(field), 30, step=0.25)):
            # The pill's page is made once the program is up: it may come after the shell.
            pill = wait_for(lambda: (lambda p: p if p.handle else None)(Pill(session)), 60, step=0.5)
            if check("the pill's page is there", pill is not None):
                for row in ROWS:
                    asked = chat.asked
                    with chat.lock:
                        chat.row = row
                    dictate(session, pill, speech, field, row)
                    check(f"{row['name']}: the model was asked", chat.asked > asked, str(chat.asked))

    return run_signed_in(PROGRAM, ARTIFACTS, check, prepare_with_chat, scenario, "language-model answers end-to-end",
                         log_lines=150)


if __name__ == "__main__":
    sys.exit(main())
