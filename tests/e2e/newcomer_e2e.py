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
     the text arrives in zenity's entry (a GTK program of Debian's) and in the history;
     Ctrl+2 pressed during it, an action this build cannot run, is told on the pill, whole.
  3. Another fresh home without any model: onboarding's "Try it out" after a custom
     shortcut (Ctrl+Alt+K) waits for it, says it heard it and goes on; the install step
     says how to install the model by hand and lets the user on; the home screen says a
     dictation cannot start and why, and keeps a notice with the model's folder and a
     button that opens it (made when missing); a dictation with the custom shortcut then
     shows the pill's error state and the main window says what is missing and where.
     The pill's window takes the size of every notice's longest text, in English and in
     French, none of them cut. The catalog's model cannot be downloaded in this build: the
     test's asset server never hears from the program. Once the model's files are put in
     the folder, the home's notice goes and dictation can start.
A screenshot of each screen goes to the artifact folder.
Usage: newcomer_e2e.py <program> <artifact folder> <generated model folder>
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, LoopbackServer, ProgramDriver, QuietHandler, free_port, generated_model_ready,
                         print_log_tail, program_environment, spoken_wav, start_display, start_driver, start_keyring,
                         start_sound_server, stop_all, wait_for)

PROGRAM, ARTIFACTS, MODEL_DIR = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
LOCAL_MODEL = "parakeet-tdt-0.6b-v3-multilingual"
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
MODEL_FILES = ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt", "config.json"]
# The generated model says this whatever it hears.
MODEL_TEXT = "Hello world. This is Quillora!"
TYPED_BEFORE = "Dear team,"
UNAVAILABLE = "Not available: this build has no account service."
CUSTOM_SHORTCUT = "ctrl+alt+k"
check = Checks()

# The longest text of each kind the pill shows, as the program tells it to the pill's
# page (its events, delivered as the program delivers them), with a word each text holds
# (or one of a few, one per language).
LONG_FOLDER = "/home/someone-with-a-rather-long-name/.local/share/com.quillora.desktop"
PILL_CASES = [
    ("the missing model", [("show-overlay", {"state": "error", "code": "SPEECH_MODEL_MISSING",
                                              "message": "No speech model is installed."})], "README"),
    ("a full data folder", [("show-overlay", {"state": "error", "code": "STORAGE_FULL",
                                               "message": f"No space left in {LONG_FOLDER}: dictations are pasted "
                                                          "but not kept in history."})], LONG_FOLDER),
    ("an action without the account service", [("show-overlay", "recording"), ("action-unavailable",
                                                {"key": 9, "name": "Email", "reason": "no_account_service"})], "Ctrl+9"),
    ("an action without a provider", [("show-overlay", "recording"), ("action-unavailable",
                                       {"key": 9, "name": "Email", "reason": "no_provider"})], "Ctrl+9"),
    ("the microphone lost", [("show-overlay", "recording"), ("runtime-error",
                              {"code": "AUDIO_STREAM_LOST", "message": "lost", "stage": "recording"})], "\u2014"),
    ("the cancel's second press", [("show-overlay", "recording"), ("cancel-pending", None)], ("Esc", "\u00c9chap")),
]
DELIVER = ("window.__QUILLORA_EVENTS__.deliver(JSON.stringify({event: arguments[0], payload: arguments[1]}));"
           "return true;")

# How the pill's words sit in its window, from its own page: whether the text is cut
# (clipped, or clamped to fewer lines than it takes) and whether the pill lies inside the
# window.
PILL_FIT = """
const p = document.querySelector('[data-testid=recording-overlay][data-state]');
const t = p && p.querySelector('[data-testid=overlay-text]');
if (!t) return null;
const r = p.getBoundingClientRect();
return {text: t.textContent, visible: p.dataset.visible, state: p.dataset.state,
        cut: t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1,
        inside: r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5,
        pill: [Math.round(r.width), Math.round(r.height)], window: [innerWidth, innerHeight]};
"""


def pill_fits(driver, handle, events=(), word=None, timeout=5):
    """The pill's fit (PILL_FIT), after the events are delivered to its page, once it shows
    `word` and its window has taken the pill's size, or as it stands after `timeout`; the
    main window stays the current one."""
    wd = driver.wd
    main = wd.s("GET", "/window")
    wd.s("POST", "/window", {"handle": handle})
    try:
        for event, payload in events:
            wd.script(DELIVER, event, payload)
            time.sleep(0.2)
        seen = []  # the last reading that showed the word, for a failed check

        def good():
            fit = wd.script(PILL_FIT)
            if fit and (word is None or any(w in fit["text"] for w in ((word,) if isinstance(word, str) else word))):
                seen[:] = [fit]
                return fit if not fit["cut"] and fit["inside"] else None
            return None
        return wait_for(good, timeout, step=0.1) or (seen[0] if seen else wd.script(PILL_FIT))
    finally:
        wd.s("POST", "/window", {"handle": main})


def pill_shown(env):
    """Whether the pill's window is on the screen."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Recording$"], env=env,
                           capture_output=True, text=True)
    return bool(found.stdout.split())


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


class AssetServer(LoopbackServer):
    """A loopback server in the place of the model assets that notes every request."""

    def __init__(self):
        self.requests = []
        seen = self.requests

        class Handler(QuietHandler):
            def do_GET(self):
                seen.append(self.path)
                self.send_error(404)

        super().__init__(Handler)


def data_folder(env):
    return os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")


def try_custom_shortcut(driver, env):
    """The shortcut step with a custom shortcut, Ctrl+Alt+K, pressed with XTest: captured,
    then tried; answers whether onboarding went on after saying it heard it."""
    wd, step = driver.wd, driver.onboarding_step
    keys = lambda: subprocess.run(["xdotool", "key", "--clearmodifiers", CUSTOM_SHORTCUT], env=env, capture_output=True)
    status = lambda: wd.script("const e = document.querySelector('[data-testid=shortcut-try]');"
                               "return e && {phase: e.dataset.phase, text: e.textContent}")
    if not check("the custom box can be pressed", driver.press_onboarding("Custom")):
        return False
    time.sleep(0.5)
    keys()
    preview = wait_for(lambda: wd.script("return document.querySelector('[data-testid=shortcut-preview]')?.textContent")
                       == "Ctrl + Alt + K", 10, step=0.2)
    if not check("the custom shortcut is captured", preview,
                 repr(wd.script("return document.querySelector('[data-testid=shortcut-preview]')?.textContent"))):
        return False
    if not check("Try it out can be pressed", driver.press_onboarding("Try it out")):
        return False
    time.sleep(1.0)
    check("Try it out waits for the shortcut", step() == "shortcut" and (status() or {}).get("phase") == "waiting",
          repr((step(), status())))
    keys()
    heard = wait_for(lambda: (status() or {}).get("phase") == "heard", 10, step=0.05)
    check("Try it out says it heard the shortcut", heard and status()["text"] == "Heard Ctrl + Alt + K", repr(status()))
    driver.shoot("3-onboarding-shortcut-heard")
    return check("then onboarding goes on", wait_for(lambda: step() != "shortcut", 10, step=0.1), repr(step()))


def walk_onboarding(driver, expect_install, env=None):
    """Through onboarding to the shell, with the custom shortcut tried when `env` is given;
    answers whether it got there."""
    wd, screen, shoot = driver.wd, driver.screen, driver.shoot

    step, press = driver.onboarding_step, driver.press_onboarding

    tag = "3" if expect_install else "1"
    for name, labels in [("setup", ["Solo", "Continue setup"]), ("permissions", ["Continue"]),
                         ("shortcut", [] if env else ["Use default shortcut"])]:
        if not check(f"onboarding shows the {name} step", wait_for(lambda: step() == name, 30, step=0.25), repr(step())):
            return False
        shoot(f"{tag}-onboarding-{name}")
        if not all(check(f"the {name} step's button {label!r} can be pressed", press(label)) for label in labels):
            return False
    if env and not try_custom_shortcut(driver, env):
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


def hold_shortcut_while(env, action, keys="ctrl+space"):
    """The shortcut (Ctrl+Space) held through XTest while `action` runs: a push-to-talk dictation."""
    subprocess.run(["xdotool", "keydown", keys], env=env, check=True)
    try:
        time.sleep(0.5)
        action()
        time.sleep(0.5)
    finally:
        subprocess.run(["xdotool", "keyup", keys], env=env, check=True)


def first_start_with_the_model(driver, env, speech):
    wd, screen, shoot, page_call = driver.wd, driver.screen, driver.shoot, driver.page_call
    driver.launch()
    check("a program without an account service opens on onboarding, not on a portal",
          wait_for(lambda: screen() == "onboarding", 60, step=0.25), repr(screen()))
    if not walk_onboarding(driver, expect_install=False):
        return
    shoot("1-shell")
    check("the home keeps no notice of a missing model",
          wait_for(lambda: wd.script("return !!document.querySelector('[data-testid=dictation-readiness]')"), 30, step=0.25)
          and not wd.script("return !!document.querySelector('[data-testid=model-missing-banner]')"))
    pill_handle = wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 30, step=0.5)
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
        refused = {}

        def dictate():
            # Ctrl+2 while Ctrl is held: an action this build cannot run, told on the pill.
            subprocess.run(["xdotool", "key", "2"], env=env, capture_output=True)
            if pill_handle:
                refused.update(pill_fits(driver, pill_handle, word="Ctrl+2", timeout=10) or {})
            subprocess.run(["paplay", "--device=out", speech], env=env, check=True, capture_output=True, timeout=60)
        hold_shortcut_while(env, dictate)
        check("the pill tells the refused action whole, inside its window",
              refused.get("text", "").startswith("Ctrl+2 unavailable") and not refused.get("cut") and refused.get("inside"),
              repr(refused))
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
    if not walk_onboarding(driver, expect_install=True, env=env):
        return
    binding = ((page_call("get_app_settings").get("value") or {}).get("bindings") or {}).get("transcribe") or {}
    check("the tried shortcut is the one saved", binding.get("current_binding") == CUSTOM_SHORTCUT, repr(binding))
    readiness = wait_for(lambda: wd.script(
        "return document.querySelector('[data-testid=dictation-readiness]')?.textContent ?? ''"), 30, step=0.25)
    check("the home screen says a dictation cannot start and names the missing model",
          "no speech model is installed" in (readiness or ""), repr(readiness))
    folder = os.path.join(data_folder(env), "models", MODEL_FOLDER)
    banner = lambda: wd.script("const b = document.querySelector('[data-testid=model-missing-banner]');"
                               "return b && {path: b.querySelector('[data-testid=model-folder-path]')?.textContent ?? null,"
                               "  button: b.querySelector('[data-testid=model-folder-open]')?.textContent ?? null}")
    shown = wait_for(banner, 30, step=0.25) or {}
    check("the home keeps a notice with the model's folder and a button that opens it",
          shown == {"path": folder, "button": "Open folder"}, repr(shown))
    wd.click("[data-testid=model-folder-open]")
    check("the button makes the folder the model goes in", wait_for(lambda: os.path.isdir(folder), 10, step=0.2))
    shoot("3-shell-without-model")
    main_handle = wd.s("GET", "/window")
    overlay = wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 30, step=0.5)
    if not check("the recording overlay exists", overlay is not None):
        return
    hold_shortcut_while(env, lambda: time.sleep(1.0), CUSTOM_SHORTCUT)
    wd.s("POST", "/window", {"handle": overlay})
    shown = wait_for(lambda: (driver.pill() or {}).get("state") == "error", 30, step=0.2)
    pill = driver.pill() or {}
    check("the pill shows the missing model",
          shown and (pill["visible"], pill["text"]) == ("true", "No speech model installed \u2014 see the README"),
          repr(pill))
    driver.capture("3-pill-no-model")
    wd.s("POST", "/window", {"handle": main_handle})
    fit = pill_fits(driver, overlay)
    check("the pill's error is whole, inside its window", fit and not fit["cut"] and fit["inside"], repr(fit))
    told = wait_for(lambda: folder in (wd.script("return document.body.textContent") or ""), 30, step=0.25)
    check("the main window says what is missing and where it goes", told,
          repr((wd.script("return document.querySelector('[data-sonner-toaster], .qx-toaster')?.textContent") or "")[:300]))
    check("the main window is shown", driver.main_window_open())
    shoot("3-main-window-no-model")
    # Every notice's longest text in both languages, each in the pill shown by a dictation
    # (its error state) and told to its page as the program tells it.
    for language in ["en", "fr"]:
        if language != "en":
            page_call("change_app_language_setting", {"language": language})
        for kind, events, word in PILL_CASES:
            # The page's pill hidden first, so that the dictation's own error is seen coming.
            pill_fits(driver, overlay, [("hide-overlay", None)], timeout=0)
            hold_shortcut_while(env, lambda: time.sleep(0.3), CUSTOM_SHORTCUT)
            wait_for(lambda: pill_shown(env) and (lambda f: f and (f["visible"], f["state"]) == ("true", "error"))(
                pill_fits(driver, overlay, timeout=0)), 10, step=0.1)
            time.sleep(0.5)
            fit = pill_fits(driver, overlay, events, word)
            words = (word,) if isinstance(word, str) else word
            check(f"[{language}] the pill tells {kind} whole, inside its window",
                  fit and any(w in fit["text"] for w in words) and not fit["cut"] and fit["inside"] and pill_shown(env),
                  repr(fit))
    page_call("change_app_language_setting", {"language": "en"})
    # A start-up download came about 25 s in: wait past that before looking.
    time.sleep(max(0.0, 40 - (time.monotonic() - launched)))
    check("nothing asked the asset server for the model", assets.requests == [], repr(assets.requests))
    # The model's files put in the folder by hand: the notice goes, dictation can start.
    for name in MODEL_FILES:
        shutil.copy2(os.path.join(MODEL_DIR, name), folder)
    gone = wait_for(lambda: not wd.script("return !!document.querySelector('[data-testid=model-missing-banner]')"),
                    30, step=0.25)
    check("the home's notice goes once the model is in its folder", gone)
    readiness = wait_for(lambda: (lambda r: r if r == "Dictation can start now." else None)(wd.script(
        "return document.querySelector('[data-testid=dictation-readiness]')?.textContent ?? ''")), 30, step=0.25)
    check("and the home says dictation can start", readiness, repr(wd.script(
        "return document.querySelector('[data-testid=dictation-readiness]')?.textContent ?? ''")))
    check("the model found is the active one", (page_call("get_current_model") or {}).get("value") == LOCAL_MODEL,
          repr(page_call("get_current_model")))
    shoot("3-shell-model-found")
    driver.quit_program()


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    processes = []
    homes = [tempfile.mkdtemp(prefix="quillora-newcomer-e2e-"), tempfile.mkdtemp(prefix="quillora-newcomer2-e2e-")]
    env = newcomer_environment(homes[0])
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    logs = []
    speech = os.path.join(homes[0], "speech.wav")
    spoken_wav(speech, "Hello world, this is a dictation test.")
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
