#!/usr/bin/python3
"""A speech model folder put in place by hand whose files cannot be used, end to end, in a
program without an account service: for each damage of the table, the home names the file
and why, and a dictation held on Ctrl+Space says so on the pill. When the folder still
counts as installed (a vocabulary or config over its ceiling) the dictation records, its
load fails, and the history keeps the recording (recordings on); when it does not (the
encoder a FIFO or a link to /dev/zero) the start is refused with the file's reason. A
vocabulary the engine refuses only once it reads it is told after the first dictation. One
case runs in French: the file's reason in the page's language.

Runs under dbus-run-session with a keyring, a sound server, a virtual display and
WebKitWebDriver of its own; one program run for each case, on a fresh data folder.
Usage: model_cannot_load_e2e.py <program> <artifact folder> <generated model folder>
"""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, print_log_tail, program_environment, start_desktop, stop_all,
                         wait_for)

PROGRAM, ARTIFACTS, MODEL_DIR = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
MODEL_FILES = ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt", "config.json"]
CEILING = 4 << 20
check = Checks()


def oversized(name, size):
    def damage(folder):
        with open(os.path.join(folder, name), "ab") as f:
            f.truncate(size)  # sparse: the size costs no disk
    return damage


def replaced(name, make):
    def damage(folder):
        os.remove(os.path.join(folder, name))
        make(os.path.join(folder, name))
    return damage


def duplicate_token(folder):
    """A vocabulary under its ceiling that the engine refuses only once it reads it."""
    with open(os.path.join(folder, "vocab.txt"), "a") as f:
        f.write("extra 0\n")


def vocabulary_lines():
    with open(os.path.join(MODEL_DIR, "vocab.txt")) as f:
        return sum(1 for _ in f)


READY = "Dictation can start now."
NNBSP = "\u202f"
# The home's and the main window's words around the reason, by the page's language.
HOME = {"en": "Dictation cannot start: the speech model cannot be loaded. {}.",
        "fr": f"La dictée ne peut pas démarrer{NNBSP}: le modèle vocal ne peut pas être chargé. {{}}."}
NOTICE = {"en": "The speech model cannot be loaded: {}.", "fr": f"Le modèle vocal ne peut pas être chargé{NNBSP}: {{}}."}
# name, damage, what the home and the main window's notice say, the pill's words, whether
# a recording is made (and kept), and what the home says before the first dictation when
# only a load can tell (none: the reason from the start).
CASES = [
    ("vocabulary over its ceiling", oversized("vocab.txt", 5 << 20),
     "vocab.txt is larger than the 4 MiB it may have (5 MiB)", "Model cannot load: vocab.txt", True),
    ("config over its ceiling", oversized("config.json", CEILING + 1),
     f"config.json is larger than the 4 MiB it may have ({CEILING + 1} bytes)", "Model cannot load: config.json", True),
    ("encoder a FIFO", replaced("encoder-model.int8.onnx", os.mkfifo),
     "encoder-model.int8.onnx is not a regular file", "Model cannot load: encoder-model.int8.onnx", False),
    ("encoder a link to /dev/zero", replaced("encoder-model.int8.onnx", lambda p: os.symlink("/dev/zero", p)),
     "encoder-model.int8.onnx is not a regular file", "Model cannot load: encoder-model.int8.onnx", False),
    ("encoder a FIFO, in French", replaced("encoder-model.int8.onnx", os.mkfifo),
     "encoder-model.int8.onnx n'est pas un fichier ordinaire", f"Modèle inutilisable{NNBSP}: encoder-model.int8.onnx",
     False, None, "fr"),
    ("vocabulary refused on reading", duplicate_token,
     f"vocab.txt line {vocabulary_lines() + 1}: token id 0 appears twice", "Model cannot load: vocab.txt", True, READY),
]


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def data_folder(env):
    return os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")


def prepare(env, damage, language):
    """A fresh data folder: push-to-talk on Ctrl+Space, recordings kept, no model chosen
    (the program picks what it finds), and the generated model copied by hand, damaged."""
    data = data_folder(env)
    shutil.rmtree(data, ignore_errors=True)
    folder = os.path.join(data, "models", MODEL_FOLDER)
    os.makedirs(folder)
    with open(os.path.join(data, "settings_store.json"), "w") as f:
        json.dump({"settings": {
            "bindings": {"transcribe": {"id": "transcribe", "name": "Transcribe",
                                        "description": "Converts your speech into text.",
                                        "default_binding": "ctrl+space", "current_binding": "ctrl+space"}},
            "push_to_talk": True, "recording_mode": "push_to_talk", "audio_feedback": False,
            "transcription_engine_mode": "local", "save_audio_recordings": True, "app_language": language}}, f)
    for name in MODEL_FILES:
        shutil.copy2(os.path.join(MODEL_DIR, name), folder)
    damage(folder)


def history_rows(env):
    path = os.path.join(data_folder(env), "history.db")
    if not os.path.exists(path):
        return []
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return list(db.execute("SELECT file_name, transcription_text FROM transcription_history"))
    except sqlite3.Error:
        return []


def to_shell(driver):
    """Past the first run's onboarding (not what is tested here) to the shell."""
    if not wait_for(lambda: driver.screen() in ("onboarding", "shell"), 60, step=0.25):
        return False
    if driver.screen() == "onboarding":
        driver.js("localStorage.setItem('qx.firstRunCompleted.local', '1'); location.reload(); return true;")
    return wait_for(lambda: driver.screen() == "shell", 60, step=0.25)


def run_case(driver, env, speech, case):
    name, damage, reason, pill_words, records = case[:5]
    before_load = case[5] if len(case) > 5 else None
    language = case[6] if len(case) > 6 else "en"
    wd = driver.wd
    prepare(env, damage, language)
    before = len(history_rows(env))
    driver.launch()
    try:
        if not check(f"{name}: the shell opens", to_shell(driver), repr(driver.screen())):
            return
        home = lambda: driver.js("return document.querySelector('[data-testid=dictation-readiness]')?.textContent ?? ''")
        wanted = HOME[language].format(reason)
        first = before_load or wanted
        check(f"{name}: the home names the file and why" if not before_load else
              f"{name}: the home can tell nothing before a load", wait_for(lambda: home() == first, 30, step=0.25),
              repr(home()))
        if not records:
            # The folder is in place: its notice names the file, never "no model installed".
            unusable = lambda: driver.js(
                "return document.querySelector('[data-testid=model-unusable]')?.textContent ?? ''")
            check(f"{name}: the model's notice names the file, not a missing model",
                  wait_for(lambda: unusable() == NOTICE[language].format(reason), 10, step=0.25), repr(unusable()))
        driver.shoot(f"{slug(name)}-home")
        main = wd.s("GET", "/window")
        overlay = wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 30, step=0.5)
        if not check(f"{name}: the pill's window exists", overlay is not None):
            return
        subprocess.run(["xdotool", "keydown", "ctrl+space"], env=env, check=True)
        try:
            time.sleep(0.5)
            subprocess.run(["paplay", "--device=out", speech], env=env, check=True, capture_output=True, timeout=60)
            time.sleep(0.5)
        finally:
            subprocess.run(["xdotool", "keyup", "ctrl+space"], env=env, check=True)
        wd.s("POST", "/window", {"handle": overlay})
        try:
            told = wait_for(lambda: (lambda p: p if p and p["state"] == "error" and p["visible"] == "true" else None)(
                driver.pill()), 60, step=0.2)
            check(f"{name}: the pill says the model cannot load, naming the file",
                  told is not None and told["text"] == pill_words, repr(driver.pill()))
            driver.capture(f"{slug(name)}-pill")
        finally:
            wd.s("POST", "/window", {"handle": main})
        notice = NOTICE[language].format(reason)
        check(f"{name}: the main window says why", wait_for(
            lambda: notice in (driver.js("return document.body.textContent") or ""), 30, step=0.25),
            repr((driver.js("return document.body.textContent") or "")[-600:]))
        recordings = os.path.join(data_folder(env), "recordings")
        if records:
            rows = wait_for(lambda: history_rows(env)[before:], 30, step=0.25) or []
            kept = [r for r in rows if r[0] and os.path.isfile(os.path.join(recordings, r[0]))]
            check(f"{name}: the history keeps the recording", len(rows) == 1 and len(kept) == 1, repr(rows))
        else:
            time.sleep(2)  # an entry would come within this
            check(f"{name}: a refused start records nothing", history_rows(env)[before:] == [],
                  repr(history_rows(env)))
        check(f"{name}: the home {'still ' if not before_load else ''}names the file and why",
              wait_for(lambda: home() == wanted, 10, step=0.25), repr(home()))
    finally:
        try:
            wd.call("DELETE", f"/session/{wd.session}", timeout=30)
        except Exception as error:
            print(f"closing the session: {error}", flush=True)


def run_in_own_desktop(case):
    """One case in a home and a desktop of its own (keyring, sound server, display,
    WebKitWebDriver), all ended with it."""
    home = tempfile.mkdtemp(prefix="quillora-model-load-e2e-")
    env = program_environment(home, 0)
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    speech = os.path.join(home, "speech.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", speech, "Please write this sentence down."],
                   check=True, capture_output=True)
    processes = []
    log = os.path.join(data_folder(env), "logs", "quillora.log")
    failures = len(check.failures)
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        run_case(ProgramDriver(wd, env, PROGRAM, ARTIFACTS), env, speech, case)
    except Exception as error:  # a broken step fails its case with its reason
        check(f"{case[0]}: the case runs through", False, repr(error))
    finally:
        if os.path.exists(log):
            shutil.copy2(log, os.path.join(ARTIFACTS, f"quillora-{slug(case[0])}.log"))
        if len(check.failures) > failures:
            print_log_tail(log, 60)
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    if not os.path.isfile(os.path.join(MODEL_DIR, "encoder-model.int8.onnx")):
        print(f"no generated speech model in {MODEL_DIR}: build the speech_test_models target")
        return 1
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("needs a session bus: run under dbus-run-session")
        return 1
    for case in CASES:
        run_in_own_desktop(case)
    return check.verdict("model-cannot-load end-to-end")


if __name__ == "__main__":
    sys.exit(main())
