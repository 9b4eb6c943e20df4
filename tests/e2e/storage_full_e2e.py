#!/usr/bin/python3
"""A data folder that fills up, on the real program: XDG_DATA_HOME is a small tmpfs of its
own, filled to the last block after the first dictation.

Runs under dbus-run-session with a keyring, a sound server, a virtual display with openbox
and WebKitWebDriver of its own; the program has no account service and opens on
onboarding. The tmpfs is mounted in a mount namespace of the test's own (unshare), so it
goes with the test however the test ends; that needs root, and without it the test is
skipped (exit 77).
  1. On onboarding, a dictation into our text field: pasted and kept in history.
  2. The folder filled: the next dictation is pasted, no history row is written, and
     exactly one notice says so, naming the folder, on the page and on the pill; nothing
     claims the entry is kept without its audio, nothing says "Something went wrong".
  3. Still full: pasted again, and told no more.
  4. Space freed, onboarding walked to the shell: a dictation is kept in history again.
  5. Full again: pasted, and the shell tells it once more.
  6. The next run, on the shell from its start, full: told there once, and nothing else.
Usage: storage_full_e2e.py <program> <artifact folder> <generated model folder> <insertion target>
"""
import errno
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, generated_model_ready, play_between_pauses, print_log_tail,
                         program_environment, spoken_wav, start_display, start_driver, start_keyring,
                         start_sound_server, stop_all, wait_for)

SKIP = 77
INSIDE = "QUILLORA_E2E_OWN_MOUNTS"
LOCAL_MODEL = "parakeet-tdt-0.6b-v3-multilingual"
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
# The generated model says this whatever it hears.
MODEL_TEXT = "Hello world. This is Quillora!"
check = Checks()

# Every toast the main page shows, once each, in window.__told.
WATCH_TOASTS = """
window.__told = window.__told || [];
if (!window.__watching) {
  window.__watching = true;
  const seen = new WeakSet();
  const look = () => document.querySelectorAll('[data-testid=toast]').forEach((t) => {
    if (!seen.has(t)) { seen.add(t); window.__told.push(t.textContent); }
  });
  new MutationObserver(look).observe(document.body, {childList: true, subtree: true, characterData: true});
  look();
}
return true;"""
# Every time the pill enters its error state, its text, in window.__told.
WATCH_PILL = """
window.__told = window.__told || [];
if (!window.__watching) {
  window.__watching = true;
  let inError = false;
  const look = () => {
    const p = document.querySelector('[data-testid=recording-overlay]');
    const text = p?.querySelector('[data-testid=overlay-text]')?.textContent ?? '';
    const shown = p && p.dataset.state === 'error' && p.dataset.visible === 'true';
    if (shown && text && !inError) window.__told.push(text);
    inError = !!(shown && text);
  };
  new MutationObserver(look).observe(document.body,
    {childList: true, subtree: true, characterData: true, attributes: true});
  look();
}
return true;"""


def own_mounts():
    """Runs this script again in a mount namespace of its own; None once inside."""
    if os.environ.get(INSIDE):
        return None
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: a tmpfs of the test's own needs root and unshare")
        return SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv],
                          env=env).returncode


def folder_size(path):
    return sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(path) for name in names)


def fill(folder):
    """Writes into `folder` until the file system refuses: not one block is left."""
    with open(os.path.join(folder, "filler"), "ab", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            while True:
                try:
                    if f.write(b"\0" * size) == 0:
                        break
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    break
    return os.statvfs(folder).f_bavail == 0


def write_settings(data):
    """Push-to-talk on Ctrl+Space with the local engine and the hand-installed model,
    keeping recordings (so the recording's own failure is met too)."""
    with open(os.path.join(data, "settings_store.json"), "w") as f:
        f.write('{"settings": {"bindings": {"transcribe": {"id": "transcribe", "name": "Transcribe",'
                ' "description": "Converts your speech into text.", "default_binding": "ctrl+space",'
                ' "current_binding": "ctrl+space"}}, "push_to_talk": true, "recording_mode": "push_to_talk",'
                ' "audio_feedback": false, "transcription_engine_mode": "local",'
                f' "selected_model": "{LOCAL_MODEL}", "save_audio_recordings": true}}}}')


class Run:
    def __init__(self, driver, env, data, field, speech):
        self.driver, self.wd, self.env, self.data, self.field, self.speech = \
            driver, driver.wd, env, data, field, speech
        self.main = self.pill = None

    def read_field(self):
        try:
            with open(self.field, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def rows(self):
        with sqlite3.connect(f"file:{os.path.join(self.data, 'history.db')}?mode=ro", uri=True) as db:
            return [row[0] for row in db.execute("SELECT transcription_text FROM transcription_history")]

    def focus_field(self):
        found = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^Insertion target$"], env=self.env,
                                                capture_output=True, text=True).stdout.split(), 30, step=0.25)
        if not found:
            return False
        subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], env=self.env, capture_output=True,
                       timeout=10)
        return wait_for(lambda: subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                                               text=True).stdout.strip() == found[0], 10, step=0.2)

    def dictate(self, nth):
        """Holds Ctrl+Space while the speech plays; answers whether the text was pasted."""
        before = self.read_field().count(MODEL_TEXT)
        subprocess.run(["xdotool", "keydown", "ctrl+space"], env=self.env, check=True)
        try:
            play_between_pauses(self.env, self.speech)
        finally:
            subprocess.run(["xdotool", "keyup", "ctrl+space"], env=self.env, check=True)
        return check(f"dictation {nth} is pasted",
                     wait_for(lambda: self.read_field().count(MODEL_TEXT) == before + 1, 120, step=0.25),
                     repr(self.read_field()))

    def told(self, handle):
        self.wd.s("POST", "/window", {"handle": handle})
        try:
            return self.wd.script("return window.__told ?? []") or []
        finally:
            self.wd.s("POST", "/window", {"handle": self.main})

    def watch(self):
        self.wd.script(WATCH_TOASTS)
        self.wd.s("POST", "/window", {"handle": self.pill})
        self.wd.script(WATCH_PILL)
        self.wd.s("POST", "/window", {"handle": self.main})

    def notices(self):
        """(the page's storage notices, the pill's, the page's untrue ones)."""
        page, pill = self.told(self.main), self.told(self.pill)
        folder = self.data
        full = [t for t in page if f"No space left in {folder}:" in t]
        untrue = [t for t in page if "without their audio" in t or "Something went wrong" in t]
        return full, [t for t in pill if folder in t], untrue

    def expect_told(self, step, page_count, pill_count):
        # The notice follows the paste: give it time to come, and a second one time to follow.
        wait_for(lambda: len(self.notices()[0]) >= page_count and len(self.notices()[1]) >= pill_count, 20, step=0.5)
        time.sleep(3)
        full, pill, untrue = self.notices()
        check(f"{step}: the page has told it {page_count} time(s) in all, naming the folder", len(full) == page_count,
              repr(self.told(self.main)))
        if full:
            check(f"{step}: the page's notice says the dictation is pasted but not kept",
                  "History not saved" in full[-1] and "pasted but no longer kept in history until space is freed"
                  in full[-1], repr(full[-1]))
        check(f"{step}: the pill has told it {pill_count} time(s) in all", len(pill) == pill_count, repr(self.told(self.pill)))
        if pill:
            check(f"{step}: the pill says it is not kept", pill[-1].startswith("Not kept in history: no space left in"),
                  repr(pill[-1]))
        check(f"{step}: no notice claims an entry or says something went wrong", untrue == [], repr(untrue))


def walk_onboarding(driver):
    step, press = driver.onboarding_step, driver.press_onboarding
    for name, labels in [("setup", ["Solo", "Continue setup"]), ("permissions", ["Continue"]),
                         ("shortcut", ["Use default shortcut"])]:
        if not wait_for(lambda: step() == name, 30, step=0.25) or not all(press(label) for label in labels):
            return False
    if not wait_for(lambda: step() == "ready", 30, step=0.25):
        return False
    driver.wd.click("[data-testid=onboarding-finish]")
    return wait_for(lambda: driver.screen() == "shell", 60, step=0.25)


def scenario(driver, env, data, field, speech, target):
    run = Run(driver, env, data, field, speech)
    driver.launch()
    if not check("the program opens on onboarding", wait_for(lambda: driver.screen() == "onboarding", 60, step=0.25),
                 repr(driver.screen())):
        return
    run.main = driver.wd.s("GET", "/window")
    run.pill = wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 30, step=0.5)
    if not check("the recording pill's page exists", run.pill is not None):
        return
    run.watch()
    field_window = subprocess.Popen([target, field], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not check("our text field has the focus", run.focus_field()):
            return
        # 1. Room enough: pasted and kept.
        if not run.dictate(1):
            return
        check("dictation 1 is kept in history", wait_for(lambda: run.rows() == [MODEL_TEXT], 30, step=0.25),
              repr(run.rows()))
        time.sleep(1)
        # 2. Full: pasted, not kept, told once.
        if not check("the data folder is full", fill(data)):
            return
        if not run.dictate(2):
            return
        run.expect_told("full", 1, 1)
        driver.capture("onboarding-full")
        # 3. Still full: told no more.
        run.dictate(3)
        run.expect_told("still full", 1, 1)
        # 4. Space freed; on to the shell, whose first dictation is kept. The notice has
        # gone first: the shell's page draws the toasts again, as new ones.
        os.remove(os.path.join(data, "filler"))
        check("the notice goes in its time", wait_for(lambda: not driver.wd.script(
            "return document.querySelectorAll('[data-testid=toast]').length"), 30, step=0.25))
        check("onboarding leads to the shell", walk_onboarding(driver), repr(driver.screen()))
        check("our text field has the focus again", run.focus_field())
        if not run.dictate(4):
            return
        check("dictation 4 is kept in history",
              wait_for(lambda: run.rows() == [MODEL_TEXT, MODEL_TEXT], 30, step=0.25), repr(run.rows()))
        time.sleep(1)
        # 5. Full again: the shell tells it once more, as the pill does.
        if not check("the data folder is full again", fill(data)):
            return
        if not run.dictate(5):
            return
        run.expect_told("full again", 2, 2)
        os.remove(os.path.join(data, "filler"))
        driver.quit_program()
        # 6. A new run, on the shell from its start: the first fill it meets is told once
        # there, and nothing else is said about it.
        driver.launch()
        if not check("the next run opens on the shell", wait_for(lambda: driver.screen() == "shell", 60, step=0.25),
                     repr(driver.screen())):
            return
        run.main = driver.wd.s("GET", "/window")
        run.pill = wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 30, step=0.5)
        if not check("the next run's pill page exists", run.pill is not None):
            return
        run.watch()
        check("our text field has the focus in the next run", run.focus_field())
        if not check("the data folder is full in the next run", fill(data)) or not run.dictate(6):
            return
        run.expect_told("next run", 1, 1)
        driver.capture("shell-full")
        os.remove(os.path.join(data, "filler"))
        check("only the dictations made with room are in history", run.rows() == [MODEL_TEXT, MODEL_TEXT],
              repr(run.rows()))
    finally:
        field_window.terminate()
        field_window.wait(10)
        driver.quit_program()


def main():
    outside = own_mounts()
    if outside is not None:
        return outside
    program, artifacts, model_dir, target = (os.path.abspath(a) for a in sys.argv[1:5])
    if not generated_model_ready(artifacts, model_dir):
        return 1
    home = tempfile.mkdtemp(prefix="quillora-storage-e2e-")
    env = program_environment(home, 0)
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    xdg_data = env["XDG_DATA_HOME"]
    data = os.path.join(xdg_data, "com.quillora.desktop")
    # Room for the model and a few megabytes: the program's start writes its databases,
    # its log and its web storage there.
    os.makedirs(xdg_data)
    size_mib = folder_size(model_dir) // (1 << 20) + 24
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_mib}m,mode=0700", "tmpfs", xdg_data], check=True)
    processes = []
    log = os.path.join(data, "logs", "quillora.log")
    try:
        models = os.path.join(data, "models", MODEL_FOLDER)
        os.makedirs(models)
        for name in os.listdir(model_dir):
            if name != "stamp":
                shutil.copy2(os.path.join(model_dir, name), models)
        write_settings(data)
        speech = os.path.join(home, "speech.wav")
        spoken_wav(speech, "Hello world, this is a dictation test.")
        start_keyring(env, processes)
        start_sound_server(env, home, artifacts, processes)
        env["DISPLAY"] = start_display(processes, env)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        processes.append((wm, False))
        wd = start_driver(env, artifacts, processes)
        scenario(ProgramDriver(wd, env, program, artifacts), env, data, os.path.join(home, "field.txt"), speech,
                 target)
    finally:
        if os.path.exists(log):
            shutil.copy2(log, os.path.join(artifacts, "quillora.log"))
            if check.failures or sys.exc_info()[0] is not None:
                print_log_tail(log)
        stop_all(processes)
        subprocess.run(["umount", xdg_data], check=False)
        shutil.rmtree(home, ignore_errors=True)
    return check.verdict("full data folder end-to-end")


if __name__ == "__main__":
    sys.exit(main())
