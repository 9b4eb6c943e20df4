#!/usr/bin/python3
"""A newcomer's path through a program built without an account service, as the README's
run command builds it: no sign-in anywhere, the speech model installed by hand.

Runs under dbus-run-session with a keyring, a sound server, a virtual display with openbox
and WebKitWebDriver of its own; the program has no account service (the test switch is on
only for WebDriver, and no test account service is given).
  1. A fresh home with the generated speech model copied by hand into the README's
     folder: the program opens on onboarding (no portal), which has no install step and
     leads to the shell; the model is the active one; the settings section shows the
     account-bound controls as unavailable.
  2. The dictation shortcut is held with XTest while speech plays into the microphone:
     the text arrives in zenity's entry (a GTK program of Debian's) and in the history.
  3. Another fresh home without any model: onboarding's install step says how to install
     the model by hand and lets the user on; the home screen says a dictation cannot start
     and why; a dictation then shows the pill's error state
     and the main window says what is missing and where. The catalog's model cannot be
     downloaded in this build: the test's asset server never hears from the program.
A screenshot of each screen goes to the artifact folder.
Usage: newcomer_e2e.py <program> <artifact folder> <generated model folder>
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, free_port, print_log_tail, program_environment, start_display, start_driver,
                         start_keyring, start_sound_server, stop_all, wait_for)

PROGRAM, ARTIFACTS, MODEL_DIR = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
LOCAL_MODEL = "parakeet-tdt-0.6b-v3-multilingual"
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
MODEL_FILES = ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt", "config.json"]
# The generated model says this whatever it hears.
MODEL_TEXT = "Hello world. This is Quillora!"
TYPED_BEFORE = "Dear team,"
UNAVAILABLE = "Not available: this build has no account service."
check = Checks()


def newcomer_environment(home, extra=None):
    """The program's environment in `home`, without any account service. Model downloads
    (onboarding starts one when no model is installed) go to a loopback port where nothing
    listens, never to the internet."""
    env = program_environment(home, 0, {"QUILLORA_TEST_MODEL_ASSETS": f"http://127.0.0.1:{free_port()}",
                                        **(extra or {})})
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    # The program as a newcomer runs it: with GTK's accessibility bridge, whose bus the
    # caret reader then shares.
    env.pop("NO_AT_BRIDGE", None)
    return env


class AssetServer:
    """A loopback server in the place of the model assets that notes every request."""

    def __init__(self):
        self.requests = []
        seen = self.requests

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                self.send_error(404)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def data_folder(env):
    return os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")


def walk_onboarding(driver, expect_install):
    """Through onboarding to the shell; answers whether it got there."""
    wd, screen, shoot = driver.wd, driver.screen, driver.shoot

    step, press = driver.onboarding_step, driver.press_onboarding

    tag = "3" if expect_install else "1"
    for name, labels in [("setup", ["Solo", "Continue setup"]), ("permissions", ["Continue"]),
                         ("shortcut", ["Use default shortcut"])]:
        if not check(f"onboarding shows the {name} step", wait_for(lambda: step() == name, 30, step=0.25), repr(step())):
            return False
        shoot(f"{tag}-onboarding-{name}")
        if not all(check(f"the {name} step's button {label!r} can be pressed", press(label)) for label in labels):
            return False
    steps = wd.script("return [...document.querySelectorAll('[data-testid=onboarding] ol button')].map((b) => b.textContent)")
    wanted = ["Setup", "Permissions", "Shortcut"] + (["Install"] if expect_install else []) + ["Ready"]
    check("the step list " + ("holds" if expect_install else "skips") + " the install step", steps == wanted, repr(steps))
    if expect_install:
        check("onboarding shows the install step", wait_for(lambda: step() == "install", 20, step=0.25), repr(step()))
        told = wait_for(lambda: wd.script("return document.querySelector('[data-testid=install-by-hand]')?.textContent ?? ''"),
                        60, step=0.25)
        check("the install step says how to install the model by hand", "README" in (told or ""), repr(told))
        shoot("3-onboarding-install")
        wd.click("[data-testid=install-skip]")
    if not check("onboarding reaches the ready step", wait_for(lambda: step() == "ready", 30, step=0.25), repr(step())):
        return False
    shoot(f"{tag}-onboarding-ready")
    wd.click("[data-testid=onboarding-finish]")
    return check("finishing onboarding shows the shell", wait_for(lambda: screen() == "shell", 60, step=0.25),
                 repr(screen()))


def hold_shortcut_while(env, action):
    """Ctrl+Space held through XTest while `action` runs: a push-to-talk dictation."""
    subprocess.run(["xdotool", "keydown", "ctrl+space"], env=env, check=True)
    try:
        time.sleep(0.5)
        action()
        time.sleep(0.5)
    finally:
        subprocess.run(["xdotool", "keyup", "ctrl+space"], env=env, check=True)


def first_start_with_the_model(driver, env, speech):
    wd, screen, shoot, page_call = driver.wd, driver.screen, driver.shoot, driver.page_call
    driver.launch()
    check("a program without an account service opens on onboarding, not on a portal",
          wait_for(lambda: screen() == "onboarding", 60, step=0.25), repr(screen()))
    if not walk_onboarding(driver, expect_install=False):
        return
    shoot("1-shell")
    current = wait_for(lambda: (page_call("get_current_model") or {}).get("value") == LOCAL_MODEL, 30, step=0.5)
    check("the model installed by hand is the active one", current, repr(page_call("get_current_model")))
    settings = page_call("get_app_settings").get("value") or {}
    check("a fresh settings record uses the local engine", settings.get("transcription_engine_mode") == "local",
          repr(settings.get("transcription_engine_mode")))
    check("the account menu is shown unavailable",
          wd.script("return document.querySelector('[data-testid=account-menu-unavailable]')?.textContent") == UNAVAILABLE)
    wd.click("[data-testid=open-settings]")
    opened = wait_for(lambda: wd.script("return !!document.querySelector('[data-testid=section-PreferencesSettings]')"),
                      30, step=0.25)
    check("the settings section opens", opened)
    if opened:
        check("Quillora Cloud post-processing is shown unavailable",
              wd.script("return document.querySelector('[data-testid=cloud-post-process-unavailable]')?.textContent")
              == UNAVAILABLE)
        shoot("1-settings")

    # 2. A dictation into zenity's entry, after the words the user had typed there: the
    # paste reads them through the accessibility service (zenity keeps its bridge) and
    # goes on after their comma.
    zenity_env = dict(env)
    zenity_env.pop("NO_AT_BRIDGE", None)
    zenity = subprocess.Popen(["zenity", "--entry", "--title=Newcomer", "--text=Dictate here",
                               "--entry-text=" + TYPED_BEFORE], env=zenity_env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^Newcomer$"], env=env,
                                                 capture_output=True, text=True).stdout.split(), 30, step=0.25)
        if not check("zenity's entry window opens", bool(window)):
            return
        subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], env=env, capture_output=True, timeout=10)
        focused = wait_for(lambda: subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True,
                                                  text=True).stdout.strip() == window[0], 10, step=0.2)
        check("zenity's entry has the focus", focused)
        subprocess.run(["xdotool", "key", "End"], env=env, capture_output=True)  # the caret after the text
        hold_shortcut_while(env, lambda: subprocess.run(["paplay", "--device=out", speech], env=env, check=True,
                                                        capture_output=True, timeout=60))
        history = os.path.join(data_folder(env), "history.db")

        def saved_texts():
            if not os.path.exists(history):
                return []
            with sqlite3.connect(f"file:{history}?mode=ro", uri=True) as db:
                return [row[0] for row in db.execute("SELECT transcription_text FROM transcription_history")]
        saved = wait_for(saved_texts, 120, step=0.5)
        check("the history holds the dictation", saved == [MODEL_TEXT], repr(saved))
        time.sleep(1.0)  # the paste lands in the entry before the history row is written
        # Enter as a person presses it (XTest, to the focused entry): zenity prints the entry.
        subprocess.run(["xdotool", "key", "Return"], env=env, capture_output=True)
        try:
            typed, _ = zenity.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            typed = None
        check("the text arrives in zenity's entry after the typed words",
              (typed or "").strip() == TYPED_BEFORE + " " + MODEL_TEXT[0].lower() + MODEL_TEXT[1:], repr(typed))
    finally:
        if zenity.poll() is None:
            zenity.kill()
    driver.quit_program()


def first_start_without_a_model(driver, env, assets):
    wd, screen, shoot, page_call = driver.wd, driver.screen, driver.shoot, driver.page_call
    launched = time.monotonic()
    driver.launch()
    check("the second newcomer also opens on onboarding", wait_for(lambda: screen() == "onboarding", 60, step=0.25),
          repr(screen()))
    if not walk_onboarding(driver, expect_install=True):
        return
    readiness = wait_for(lambda: wd.script(
        "return document.querySelector('[data-testid=dictation-readiness]')?.textContent ?? ''"), 30, step=0.25)
    check("the home screen says a dictation cannot start and names the missing model",
          "no speech model is installed" in (readiness or ""), repr(readiness))
    shoot("3-shell-without-model")
    main_handle = wd.s("GET", "/window")
    overlay = wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 30, step=0.5)
    if not check("the recording overlay exists", overlay is not None):
        return
    hold_shortcut_while(env, lambda: time.sleep(1.0))
    wd.s("POST", "/window", {"handle": overlay})
    shown = wait_for(lambda: (driver.pill() or {}).get("state") == "error", 30, step=0.2)
    pill = driver.pill() or {}
    check("the pill shows the missing model",
          shown and (pill["visible"], pill["text"]) == ("true", "No speech model installed \u2014 see the README"),
          repr(pill))
    driver.capture("3-pill-no-model")
    wd.s("POST", "/window", {"handle": main_handle})
    folder = os.path.join(data_folder(env), "models", MODEL_FOLDER)
    told = wait_for(lambda: folder in (wd.script("return document.body.textContent") or ""), 30, step=0.25)
    check("the main window says what is missing and where it goes", told,
          repr((wd.script("return document.querySelector('[data-sonner-toaster], .qx-toaster')?.textContent") or "")[:300]))
    check("the main window is shown", driver.main_window_open())
    shoot("3-main-window-no-model")
    # A start-up download came about 25 s in: wait past that before looking.
    time.sleep(max(0.0, 40 - (time.monotonic() - launched)))
    check("nothing asked the asset server for the model", assets.requests == [], repr(assets.requests))
    driver.quit_program()


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    if not os.path.isfile(os.path.join(MODEL_DIR, "encoder-model.int8.onnx")):
        print(f"no generated speech model in {MODEL_DIR}: build the speech_test_models target")
        return 1
    processes = []
    homes = [tempfile.mkdtemp(prefix="quillora-newcomer-e2e-"), tempfile.mkdtemp(prefix="quillora-newcomer2-e2e-")]
    env = newcomer_environment(homes[0])
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    logs = []
    speech = os.path.join(homes[0], "speech.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", speech, "Hello world, this is a dictation test."],
                   check=True, capture_output=True)
    try:
        start_keyring(env, processes)
        start_sound_server(env, homes[0], ARTIFACTS, processes)
        env["DISPLAY"] = start_display(processes, env)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append((wm, False))

        # 1 and 2. The model installed by hand, as the README says.
        folder = os.path.join(data_folder(env), "models", MODEL_FOLDER)
        os.makedirs(folder)
        for name in MODEL_FILES:
            shutil.copy2(os.path.join(MODEL_DIR, name), folder)
        logs.append(os.path.join(data_folder(env), "logs", "quillora.log"))
        driver_processes = []
        wd = start_driver(env, ARTIFACTS, driver_processes)
        try:
            first_start_with_the_model(ProgramDriver(wd, env, PROGRAM, ARTIFACTS), env, speech)
        finally:
            stop_all(driver_processes)

        # 3. Another newcomer, on the same desktop and sound server, without a model.
        assets = AssetServer()
        second = newcomer_environment(homes[1], {
            "QUILLORA_TEST_MODEL_ASSETS": assets.origin,
            "DISPLAY": env["DISPLAY"],
            "PULSE_SERVER": "unix:" + os.path.join(env["XDG_RUNTIME_DIR"], "pulse", "native"),
        })
        logs.append(os.path.join(data_folder(second), "logs", "quillora.log"))
        wd = start_driver(second, ARTIFACTS, processes)
        try:
            first_start_without_a_model(ProgramDriver(wd, second, PROGRAM, ARTIFACTS), second, assets)
        finally:
            assets.stop()
    finally:
        for i, log in enumerate(logs):
            if os.path.exists(log):
                shutil.copy2(log, os.path.join(ARTIFACTS, f"quillora-{i + 1}.log"))
            if check.failures or sys.exc_info()[0] is not None:
                print_log_tail(log)
        stop_all(processes)
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)
    return check.verdict("newcomer end-to-end")


if __name__ == "__main__":
    sys.exit(main())
