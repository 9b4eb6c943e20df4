#!/usr/bin/python3
"""What the user teaches in "Past recaps" is learned, on the real program.

Runs under dbus-run-session, with a keyring, a sound server, a virtual display and
WebKitWebDriver of its own, in a temporary HOME; the generated speech model is installed by
hand and says "Hello world. This is Quillora!" whatever it hears. After onboarding, each row
of the learning table is one dictation (Ctrl+Space held through XTest while speech plays
into the microphone) typed into a text field of ours, then that dictation's entry edited in
"Past recaps" and saved, the correction question answered, and the next dictation compared
with what the answer promised. Last, the accepted correction is found among the user's
replacements in "Call recap"'s "Names & terms", removed there, and the next dictation types
the word heard again. Then, with adaptive vocabulary on, voice feedback teaches learned
words: the next dictations show which words they take and which they leave.
Usage: learning_e2e.py <program> <artifact folder> <generated model folder> <insertion target>
"""
import json
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, focus, free_port, generated_model_ready, install_generated_model,
                         open_text_field, play_between_pauses, print_log_tail, program_environment, read_text,
                         spoken_wav, start_desktop, stop_all, wait_for, walk_onboarding, x)

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
MODEL_DIR, TARGET = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
MODEL_TEXT = "Hello world. This is Quillora!"  # what the generated model says whatever it hears
check = Checks()

# The learning table: the edit saved, the question it asks, the answer, and what the next
# dictation types. Each row starts from what the rows before it taught.
LEARNING = [
    # A word changed inside a longer one asks about the word, not the longer one.
    ("This is Quillora", "This is Kilora's", 'Always replace "Quillora" with "Kilora"?', "ignore", MODEL_TEXT),
    ("This is Quillora", "This is Kilora", 'Always replace "Quillora" with "Kilora"?', "yes",
     "Hello world. This is Kilora!"),
    ("Hello world", "Hi world", 'Always replace "Hello" with "Hi"?', "yes", "Hi world. This is Kilora!"),
]


class Dictations:
    def __init__(self, env, field, speech):
        self.env, self.field, self.speech = env, field, speech

    def text(self):
        return read_text(self.field)

    def held(self):
        """Ctrl+Space held while speech plays into the microphone; what the field gained
        (None: nothing within two minutes)."""
        before = self.text()
        if not focus(self.env, "Insertion target"):
            return None
        x(self.env, "keydown", "ctrl+space")
        try:
            play_between_pauses(self.env, self.speech)
        finally:
            x(self.env, "keyup", "ctrl+space")
        if not wait_for(lambda: self.text() != before, 120, step=0.2):
            return None
        time.sleep(1.0)
        return self.text()[len(before):].strip()


def open_section(wd, label, ready_css):
    wd.script("[...document.querySelectorAll('[data-testid=sidebar] button')].find((e) =>"
              " e.textContent.trim() === arguments[0])?.click()", label)
    return wait_for(lambda: wd.script("return !!document.querySelector(arguments[0])", ready_css), 30, step=0.25)


def teach(driver, dictated, row):
    """The newest entry (the `dictated`-th dictation, the one just typed) edited as the row
    says, the question answered; whether each step showed what it should."""
    wd = driver.wd
    old, new, question, answer, _ = row
    if not check("\"Past recaps\" lists the dictation", open_section(wd, "Past recaps", "[data-testid=history-item]")):
        return False
    items = lambda: wd.script("return document.querySelectorAll('[data-testid=history-item]').length")
    if not check(f"it lists {dictated} entries, the newest selected", wait_for(lambda: items() == dictated, 20, step=0.25)
                 and wd.script("return document.querySelector('[data-testid=history-item]')?.dataset.id ==="
                               " document.querySelector('[data-testid=history-entry]')?.dataset.id"), repr(items())):
        return False
    wd.click("[data-testid=history-edit]")
    editor = wd.element("[data-testid=history-editor]")
    # The entry keeps the words the recogniser wrote; the user's replacements apply to what
    # is typed.
    kept = wd.script("return document.querySelector('[data-testid=history-editor]').value")
    if not check(f"the entry's text holds {old!r}", old in (kept or ""), repr(kept)):
        return False
    wd.s("POST", f"/element/{editor}/clear", {})
    wd.s("POST", f"/element/{editor}/value", {"text": kept.replace(old, new)})
    wd.click("[data-testid=history-save-edit]")
    asked = wait_for(lambda: wd.script("return [...document.querySelectorAll('[data-testid=history-suggestion] span')]"
                                       ".map((e) => e.textContent)"), 15, step=0.25)
    if not check(f"saving {new!r} asks {question!r}", asked == [question], repr(asked)):
        return False
    driver.shoot(f"question-{dictated}")
    wd.click(f"[data-testid=history-suggestion-{answer}]")
    return check(f"answering {answer!r} takes the question away", wait_for(
        lambda: not wd.script("return !!document.querySelector('[data-testid=history-suggestion]')"), 10, step=0.2))


# Voice feedback with adaptive vocabulary on: the correction sent, and what the next
# dictation types. A learned word takes the form it was learned from, however far its
# spelling ("Quillorama" from "Quillora"), and no other name the user dictated before
# ("Quilora", learned from "Kilora", leaves the "Quillora" of every dictation so far).
ADAPTIVE = [
    ("Call Quilora today", "Call Kilora today", "Hi world. This is Quillora!"),
    ("Hello world. This is Quillorama!", "Hello world. This is Quillora!", "Hi world. This is Quillorama!"),
]


def adaptive_learning(driver, dictations):
    # No page turns adaptive vocabulary on: it is set by hand while the program is closed.
    driver.quit_program()
    path = os.path.join(dictations.env["XDG_DATA_HOME"], "com.quillora.desktop", "settings_store.json")
    with open(path) as f:
        stored = json.load(f)
    stored["settings"]["adaptive_vocabulary_enabled"] = True
    with open(path, "w") as f:
        json.dump(stored, f)
    driver.launch()
    if not check("the program starts again on its shell", wait_for(lambda: driver.screen() == "shell", 60, step=0.25),
                 repr(driver.screen())):
        return
    wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 60, step=0.5)
    for expected, actual, then in ADAPTIVE:
        sent = driver.page_call("submit_voice_feedback_command", {"input": {"expected_text": expected,
                                                                          "actual_text": actual}})
        if not check(f"the feedback {actual!r} -> {expected!r} is taken", sent.get("ok"), repr(sent)):
            return
        typed = dictations.held()
        check(f"after it the next dictation types {then!r}", typed == then, repr(typed))


def replacements(wd):
    return wd.script("return [...document.querySelectorAll('[data-testid=replacement-list] li')]"
                     ".map((e) => [...e.querySelectorAll('span')].map((s) => s.textContent).join(' '))") or []


def learning(driver, dictations):
    wd = driver.wd
    typed = dictations.held()
    check("the first dictation types what the model heard", typed == MODEL_TEXT, repr(typed))
    for dictated, row in enumerate(LEARNING, start=1):
        if typed is None or not teach(driver, dictated, row):
            return
        typed = dictations.held()
        check(f"after {row[3]!r} to {row[2]!r} the next dictation types {row[4]!r}", typed == row[4], repr(typed))

    # The accepted corrections are the user's replacements: seen and removed there.
    if not check("\"Call recap\" shows \"Names & terms\"",
                 open_section(wd, "Call recap", "[data-testid=tab-terms]")):
        return
    wd.click("[data-testid=tab-terms]")
    listed = wait_for(lambda: replacements(wd) == ['"Quillora" → Kilora', '"Hello" → Hi'], 10, step=0.2)
    check("\"Names & terms\" lists the accepted corrections, and not the ignored one", listed, repr(replacements(wd)))
    driver.shoot("names-and-terms")
    wd.script("[...document.querySelectorAll('[data-testid=replacement-list] li')]"
              ".find((e) => e.textContent.includes('Quillora'))?.querySelector('button')?.click()")
    check("removing one leaves the other", wait_for(lambda: replacements(wd) == ['"Hello" → Hi'], 10, step=0.2),
          repr(replacements(wd)))
    typed = dictations.held()
    check("the next dictation types the word heard again where the removed one was",
          typed == "Hi world. This is Quillora!", repr(typed))


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    home = tempfile.mkdtemp(prefix="quillora-learning-e2e-")
    env = program_environment(home, 0, {"QUILLORA_TEST_MODEL_ASSETS": f"http://127.0.0.1:{free_port()}"})
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)  # no account service
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    processes = []
    speech = os.path.join(home, "speech.wav")
    spoken_wav(speech, "Hello world, this is a dictation test.")
    dictations = Dictations(env, os.path.join(home, "field.txt"), speech)
    log = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "logs", "quillora.log")
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        install_generated_model(env, MODEL_DIR)
        driver = ProgramDriver(wd, env, PROGRAM, ARTIFACTS)
        open_text_field(env, TARGET, dictations.field, processes, check)
        driver.launch()
        if walk_onboarding(driver, check):
            # The pill's page is made once the program is up; dictations wait for it.
            wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 60, step=0.5)
            learning(driver, dictations)
            adaptive_learning(driver, dictations)
        driver.quit_program()
    except Exception as error:  # a broken step fails the run with its reason
        check("the run completes", False, repr(error))
    finally:
        data = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")
        for kept in [log, os.path.join(data, "adaptive_vocabulary.json"), os.path.join(data, "dictionary.json"),
                     os.path.join(data, "voice-feedback", "entries.jsonl")]:
            if os.path.exists(kept):
                shutil.copy2(kept, ARTIFACTS)
        if check.failures:
            print_log_tail(log, 150)
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)
    return check.verdict("learning end-to-end")


if __name__ == "__main__":
    sys.exit(main())
