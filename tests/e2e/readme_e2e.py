#!/usr/bin/python3
"""What the README tells a user of a build without an account service, tried the way it
tells it, on the real program:
  1. The speech model installed by hand, onboarding walked with the default shortcut: the
     main window's sections are the ones the README names, where it says. Holding Ctrl+Space while speech
     plays types the words into a text field of ours; Ctrl+Shift+Space starts nothing (it
     is a shortcut only while the clean-up is on); a second launch with
     --toggle-transcription (or --toggle-post-process, whose dictation reaches no language
     model, the log saying why), twice, makes a dictation too, and one with --cancel
     cancels it. An entry's text edited in "Past
     recaps" gives a suggested correction, which is kept once accepted. Settings' "Transcribe
     a file" takes a WAV from the native file dialog and says its text was copied; a
     three-hour one shows its progress and stops on Stop, one of five hours is refused. A
     replacement added under "Call recap"'s "Names & terms" is in the next dictation, and
     so is a custom word added in Settings, written for the near form the model heard.
  2. The shortcuts the README lists as hidden for launch (command mode Ctrl+Alt+C, whisper
     mode Ctrl+Alt+W) do nothing but say so in the log; F6 pauses and resumes a
     recording, Esc pressed twice cancels it; a second launch with a bad option
     ends with exit status 2 and says what was wrong; a sign-in link is refused.
  3. The evaluation options: without a sign-in token they end with exit status 1 and say
     it; with one in the keyring and a chat server of ours, the cloud sanity check runs,
     and the benchmark and the probe still end with "Post-process action 'Corriger' not
     found", also once the settings file names such an action.
  4. Settings set by hand in settings_store.json while the program is not running (and
     the program started again with --debug, which writes trace lines to its log): the
     feedback sounds and media pause stay set; a language-model provider of the user's own
     is dropped at start; with the clean-up on, Ctrl+Shift+Space makes a dictation that
     asks no model; with the spoken language "auto" it is cut into chunks while spoken.
Runs under dbus-run-session, with a keyring, a sound server, a virtual display and
WebKitWebDriver of its own.
Usage: readme_e2e.py <program> <artifact folder> <generated model folder> <insertion target>
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, LoopbackServer, ProgramDriver, QuietHandler, focus, free_port, generated_model_ready,
                         install_generated_model, open_text_field, play_into_microphone, print_log_tail,
                         program_environment, read_text, spoken_wav, start_desktop, stop_all, wait_for,
                         walk_onboarding, x)

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
MODEL_DIR, TARGET = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
MODEL_TEXT = "Hello world. This is Quillora!"  # what the generated model says whatever it hears
SIDEBAR = ["Call recap", "CRM outputs", "Past recaps", "Settings"]
NOT_FOUND = "Post-process action 'Corriger' not found"
check = Checks()


class ChatServer(LoopbackServer):
    """An OpenAI-compatible chat server on 127.0.0.1 that counts what it is asked."""

    def __init__(self):
        self.asked = []
        asked = self.asked

        class Handler(QuietHandler):
            def answer(self, body):
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                asked.append(("GET", self.path))
                self.answer({"object": "list", "data": [{"id": "local-model", "object": "model"}]})

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                asked.append(("POST", self.path))
                self.answer({"choices": [{"message": {"role": "assistant", "content": "Cleaned up."}}]})

        super().__init__(Handler)
        self.base = self.origin + "/v1"


class Run:
    def __init__(self, env, field, speech):
        self.env, self.field, self.speech = env, field, speech
        self.log = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "logs", "quillora.log")

    def text(self):
        return read_text(self.field)

    def play(self):
        play_into_microphone(self.env, self.speech)

    def second_launch(self, *args, extra=None):
        return subprocess.run([PROGRAM, *args], env={**self.env, **(extra or {})}, capture_output=True, text=True,
                              timeout=120)

    def dictate(self, start, stop):
        """A dictation started by `start` and ended by `stop` while speech plays into the
        microphone; what the field gained (None: nothing within two minutes)."""
        before = self.text()
        if not focus(self.env, "Insertion target"):
            return None
        start()
        try:
            time.sleep(0.5)
            self.play()
            time.sleep(0.5)
        finally:
            stop()
        if not wait_for(lambda: self.text() != before, 120, step=0.2):
            return None
        time.sleep(1.0)
        return self.text()[len(before):].strip()

    def held(self, keys):
        return self.dictate(lambda: x(self.env, "keydown", keys), lambda: x(self.env, "keyup", keys))

    def logged_since(self, mark, words, timeout=10):
        return wait_for(lambda: words in read_text(self.log)[mark:], timeout, step=0.2)


def dictations(driver, run):
    wd = driver.wd
    sidebar = lambda: wd.script("return document.querySelector('[data-testid=sidebar]')?.innerText ?? ''") or ""
    check("the sidebar has the sections the README names", all(name in sidebar() for name in SIDEBAR),
          repr(sidebar()))
    wd.click("[data-testid=open-settings]")
    shown = lambda testid: wait_for(lambda: wd.script(f"return !!document.querySelector('[data-testid={testid}]')"),
                                    20, step=0.25)
    check("its \"Settings\" opens the settings", shown("section-PreferencesSettings"))
    wd.click("[data-testid=open-troubleshooting]")
    check("Settings' \"Troubleshooting help\" opens the \"Support\" section", shown("section-DiagnosticsSettings"))
    wd.script("[...document.querySelectorAll('[data-testid=sidebar] button')].find((e) =>"
              " e.textContent.trim() === 'Call recap')?.click()")
    check("\"Call recap\" is the home", shown("section-DictationSettings"))
    check("Ctrl+Space held types the words into the focused field", run.held("ctrl+space") == MODEL_TEXT,
          repr(run.text()))
    # Ctrl+Shift+Space is a shortcut only while the clean-up is on, which no page of this
    # build turns on: pressed, it starts nothing.
    mark = len(read_text(run.log))
    focus(run.env, "Insertion target")
    x(run.env, "keydown", "ctrl+shift+space")
    time.sleep(1.0)
    x(run.env, "keyup", "ctrl+shift+space")
    check("Ctrl+Shift+Space starts no dictation while the clean-up is off",
          not run.logged_since(mark, "begin_preparing", 5), read_text(run.log)[mark:][-400:])
    def second(option):
        def launch():
            done = run.second_launch(option)
            check(f"a second launch with {option} ends at once", done.returncode == 0,
                  repr((done.returncode, done.stderr[-300:])))
        return launch
    for option in ["--toggle-transcription", "--toggle-post-process"]:
        mark = len(read_text(run.log))
        check(f"{option} twice makes a dictation", run.dictate(second(option), second(option)) == MODEL_TEXT,
              repr(run.text()))
    check("--toggle-post-process's dictation reaches no language model, and the log says why",
          "[post-process] SKIP \u2014 no active provider" in read_text(run.log)[mark:], read_text(run.log)[mark:][-600:])
    before, mark = run.text(), len(read_text(run.log))
    second("--toggle-transcription")()
    time.sleep(0.5)
    run.play()
    second("--cancel")()
    check("--cancel ends the dictation without typing it",
          run.logged_since(mark, "[cancel]", 20) and not wait_for(lambda: run.text() != before, 8, step=0.2),
          repr((run.text()[len(before):], read_text(run.log)[mark:][-400:])))

    # F6 pauses a recording and resumes it; Esc pressed twice within 1.5 s cancels it.
    # The pause and the resume are told on the console (debug), which WebKitWebDriver keeps.
    console = os.path.join(ARTIFACTS, "webdriver.log")
    before, mark, shown = run.text(), len(read_text(run.log)), len(read_text(console))
    told = lambda words: wait_for(lambda: words in read_text(console)[shown:], 10, step=0.2)
    focus(run.env, "Insertion target")
    second("--toggle-transcription")()
    time.sleep(1.0)
    x(run.env, "key", "F6")
    check("F6 pauses the recording", told("Recording paused"), read_text(console)[shown:][-400:])
    x(run.env, "key", "F6")
    check("and F6 again resumes it", told("Recording resumed"), read_text(console)[shown:][-400:])
    run.play()
    x(run.env, "key", "Escape")
    time.sleep(0.3)
    x(run.env, "key", "Escape")
    check("Esc pressed twice cancels the dictation without typing it",
          run.logged_since(mark, "[cancel]", 20) and not wait_for(lambda: run.text() != before, 8, step=0.2),
          repr((run.text()[len(before):], read_text(run.log)[mark:][-400:])))
    for keys, binding in [("ctrl+alt+c", "command_mode"), ("ctrl+alt+w", "whisper_mode")]:
        mark = len(read_text(run.log))
        focus(run.env, "Insertion target")
        x(run.env, "key", keys)
        check(f"{keys} is ignored, as a shortcut hidden for launch",
              run.logged_since(mark, f"Ignoring launch-hidden shortcut '{binding}'"), read_text(run.log)[mark:][-400:])
    bad = run.second_launch("--bogus")
    check("a second launch with a bad option ends with status 2 and names it",
          bad.returncode == 2 and bad.stderr.startswith("error: unknown option --bogus\n"), repr((bad.returncode, bad.stderr)))
    mark = len(read_text(run.log))
    run.second_launch("quillora://auth-callback?token=t&state=s")
    check("a sign-in link is refused: no sign-in was started",
          run.logged_since(mark, "Deep link auth rejected"), read_text(run.log)[mark:][-400:])


def correction(driver, run):
    """An entry's text edited and saved in "Past recaps"; the suggested correction accepted."""
    wd = driver.wd
    clicked = wd.script("const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() ==="
                        " 'Past recaps'); if (b) b.click(); return !!b;")
    if not check("the sidebar's \"Past recaps\" opens the history",
                 clicked and wait_for(lambda: wd.script("return !!document.querySelector('[data-testid=history-item]')"),
                                      30, step=0.25)):
        return
    wd.click("[data-testid=history-item]")
    wait_for(lambda: wd.script("return !!document.querySelector('[data-testid=history-edit]')"), 10, step=0.2)
    wd.click("[data-testid=history-edit]")
    editor = wd.element("[data-testid=history-editor]")
    wd.s("POST", f"/element/{editor}/clear", {})
    wd.s("POST", f"/element/{editor}/value", {"text": MODEL_TEXT.replace("Quillora", "Kilora")})
    wd.click("[data-testid=history-save-edit]")
    shown = wait_for(lambda: wd.script("return document.querySelector('[data-testid=history-suggestion]')?.textContent"),
                     15, step=0.25)
    if not check("saving the edit suggests the corrected word", shown and "Kilora" in shown, repr(shown)):
        return
    wd.script("document.querySelector('[data-testid=history-suggestion] button').click()")
    folder = os.path.join(run.env["XDG_DATA_HOME"], "com.quillora.desktop")

    def learned():
        for root, _, files in os.walk(folder):
            for name in files:
                if name.endswith(".json") and name != "settings_store.json" and "kilora" in read_text(
                        os.path.join(root, name)).lower():
                    return name
        return None
    found = wait_for(learned, 10, step=0.25)
    check("accepting it keeps the correction among the learned ones", found, repr(sorted(os.listdir(folder))))


def long_wav(path, seconds, claimed=None):
    """8 kHz 8-bit mono silence with a tone each minute, written as it goes; with
    `claimed`, a header that promises that many seconds over a sparse file that holds them."""
    import math
    import wave
    tone = bytes(128 + int(60 * math.sin(2 * math.pi * 440 * i / 8000)) for i in range(8000))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(1)
        out.setframerate(8000)
        for second in range(seconds):
            out.writeframes(tone if second % 60 == 0 else bytes([128]) * 8000)
    if claimed is not None:
        data = claimed * 8000
        with open(path, "r+b") as f:
            f.seek(4)
            f.write((36 + data).to_bytes(4, "little"))
            f.seek(40)
            f.write(data.to_bytes(4, "little"))
        os.truncate(path, 44 + data)
    return path


def choose_in_dialog(driver, run, path):
    """Clicks "Transcribe a file" and types `path` into the native dialog's location."""
    wd, env = driver.wd, run.env
    dialogs = lambda: set(x(env, "search", "--onlyvisible", "--name", "^Open File$").stdout.split())
    before = dialogs()
    wd.click("[data-testid=history-transcribe-file]")
    window = wait_for(lambda: next(iter(dialogs() - before), None), 30, step=0.25)
    if not check("\"Transcribe a file\" opens the native file dialog", window is not None):
        return False
    x(env, "windowfocus", "--sync", window)
    check("the dialog has the keyboard focus",
          wait_for(lambda: x(env, "getwindowfocus").stdout.strip() == window, 10, step=0.1))
    time.sleep(0.5)
    x(env, "key", "--clearmodifiers", "ctrl+l")  # the dialog's location field
    time.sleep(0.5)
    x(env, "type", "--delay", "30", path)
    time.sleep(0.5)
    x(env, "key", "Return")
    return True


def transcribe_a_file(driver, run):
    """Settings' "Transcribe a file": a WAV chosen in the native dialog, its text copied; a
    long one shows its progress and stops when asked, and the program's memory stays
    where it was; one past the length limit is refused at once."""
    wd = driver.wd
    wd.click("[data-testid=open-settings]")
    if not wait_for(lambda: wd.script("return !!document.querySelector('[data-testid=history-transcribe-file]')"),
                    20, step=0.25):
        check("Settings has \"Transcribe a file\"", False)
        return
    page_text = lambda: wd.script("return document.body.innerText") or ""
    if not choose_in_dialog(driver, run, run.speech):
        return
    told = wait_for(lambda: "File transcribed and copied to clipboard." in page_text(), 60, step=0.1)
    check("the file's words are transcribed and copied", told, page_text()[-300:])

    # Three hours: progress shows, Stop stops it, and memory has not grown by the file.
    folder = os.path.dirname(run.speech)
    long_path = long_wav(os.path.join(folder, "three hours.wav"), 3 * 3600)
    rss = lambda: program_rss_mb(run) or 0.0
    before = rss()
    if not choose_in_dialog(driver, run, long_path):
        return
    shown = wait_for(lambda: wd.script(
        "return document.querySelector('[data-testid=history-transcribe-progress]')?.textContent ?? ''"), 60, step=0.1)
    check("a long file shows how far its transcription got", shown and " of 3:00:00" in shown, repr(shown))
    during = rss()
    wd.click("[data-testid=history-transcribe-stop]")
    stopped = wait_for(lambda: "Transcription stopped." in page_text(), 60, step=0.1)
    check("Stop stops it and says so", stopped, page_text()[-300:])
    check("the button is free again", wait_for(lambda: wd.script(
        "return !document.querySelector('[data-testid=history-transcribe-file]').disabled"), 10, step=0.1))
    check("the program did not take the file's samples into memory (under 250 MB more)",
          before == 0.0 or during - before < 250, f"{before:.0f} MB before, {during:.0f} MB during")

    # Five hours by its header: refused at once, saying why.
    too_long = long_wav(os.path.join(folder, "five hours.wav"), 1, claimed=5 * 3600)
    started = time.monotonic()
    if not choose_in_dialog(driver, run, too_long):
        return
    refused = wait_for(lambda: "“five hours.wav” is too long (5 h 00 min 00 s): at most 4 hours can be imported." in page_text(), 30, step=0.1)
    check("a file past four hours is refused, saying so", refused, page_text()[-300:])
    check("and at once (within 10 s of choosing it)", time.monotonic() - started < 10,
          f"{time.monotonic() - started:.1f} s")


def program_rss_mb(run):
    """The resident memory of the program this run started (its HOME is the run's), in MB."""
    home = run.env.get("HOME", "")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if not os.path.realpath(f"/proc/{entry}/exe").endswith("/quillora"):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            continue
    return None


def replacement(driver, run):
    """A replacement added under "Call recap"'s "Names & terms": the next dictation has it."""
    wd = driver.wd
    wd.script("[...document.querySelectorAll('[data-testid=sidebar] button')].find((e) =>"
              " e.textContent.trim() === 'Call recap')?.click()")
    if not check("\"Call recap\" shows \"Names & terms\"",
                 wait_for(lambda: wd.script("return !!document.querySelector('[data-testid=tab-terms]')"), 20, 0.25)):
        return
    wd.click("[data-testid=tab-terms]")
    wait_for(lambda: wd.script("return !!document.querySelector('[data-testid=replacement-from]')"), 10, step=0.2)
    wd.type_into("[data-testid=replacement-from]", "Quillora")
    wd.type_into("[data-testid=replacement-to]", "Kilora")
    wd.click("[data-testid=replacement-add]")
    listed = wait_for(lambda: "Kilora" in (wd.script(
        "return document.querySelector('[data-testid=replacement-list]')?.textContent ?? ''") or ""), 10, step=0.2)
    check("the replacement is listed", listed)
    check("the next dictation has the replacement in place of the word heard",
          run.held("ctrl+space") == MODEL_TEXT.replace("Quillora", "Kilora"), repr(run.text()[-80:]))


def custom_word(driver, run):
    """A custom word added in Settings: a near form heard is written as the word."""
    wd = driver.wd
    wd.click("[data-testid=open-settings]")
    if not check("Settings has \"Custom words\"", wait_for(
            lambda: wd.script("return !!document.querySelector('[data-testid=custom-word-input]')"), 20, step=0.25)):
        return
    wd.type_into("[data-testid=custom-word-input]", "Quilora")
    wd.click("[data-testid=custom-word-add]")
    check("the custom word is listed", wait_for(lambda: "Quilora" in (wd.script(
        "return [...document.querySelectorAll('[data-testid=custom-word-chip]')].map((e) => e.textContent).join()")
        or ""), 10, step=0.2))
    check("the next dictation writes the near form heard as the custom word",
          run.held("ctrl+space") == MODEL_TEXT.replace("Quillora", "Quilora"), repr(run.text()[-80:]))


def evaluation_options(run, chat):
    env = run.env
    out = os.path.join(os.path.dirname(run.field), "report.json")
    for option in ["--postprocess-cloud-sanity", "--postprocess-benchmark"]:
        done = run.second_launch(option)
        check(f"{option} without a sign-in token ends with status 1 and says so",
              done.returncode == 1 and "No Quillora Cloud auth token found in keyring" in done.stderr,
              repr((done.returncode, done.stderr[-400:])))
    stored = subprocess.run(["secret-tool", "store", "--label=token", "xdg:schema", "com.quillora.desktop",
                             "service", "com.quillora.desktop", "entry", "auth.token"], env=env, input=b"a-token",
                            capture_output=True, timeout=10)
    check("a sign-in token goes into the keyring", stored.returncode == 0, stored.stderr.decode()[-300:])
    bench = {"QUILLORA_BENCH_BASE_URL": chat.base, "QUILLORA_BENCH_MODEL": "local-model"}
    done = run.second_launch("--postprocess-cloud-sanity", extra=bench)
    check("with the token, the cloud sanity check asks the chat server and prints what it heard",
          done.returncode == 0 and "provider=quillora-cloud" in done.stdout and ("POST", "/v1/chat/completions")
          in chat.asked, repr((done.returncode, done.stdout[-300:], done.stderr[-300:], chat.asked)))
    history = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "history.db")
    with sqlite3.connect(f"file:{history}?mode=ro", uri=True) as db:
        rows = [r[0] for r in db.execute("SELECT id FROM transcription_history ORDER BY id")]
    if not check("the dictations are in the history", rows):
        return
    cases = [("--postprocess-benchmark", f"--postprocess-benchmark-output={out}"),
             (f"--postprocess-probe-history-id={rows[0]}", f"--postprocess-probe-output={out}")]
    for args in cases:
        done = run.second_launch(*args, extra=bench)
        check(f"{args[0]} ends with status 1: no action named 'Corriger'",
              done.returncode == 1 and NOT_FOUND in done.stderr and not os.path.exists(out),
              repr((done.returncode, done.stderr[-400:])))


def settings_by_hand(run, chat, driver):
    path = os.path.join(run.env["XDG_DATA_HOME"], "com.quillora.desktop", "settings_store.json")
    with open(path) as f:
        stored = json.load(f)
    s = stored["settings"]
    s.update({"audio_feedback": True, "auto_pause_media": True, "post_process_enabled": True, "selected_language": "auto",
              "post_process_provider_id": "local",
              "post_process_providers": s["post_process_providers"] + [
                  {"id": "local", "label": "Local", "base_url": chat.base, "allow_base_url_edit": True,
                   "models_endpoint": "/models", "supports_structured_output": False}],
              "post_process_models": {**s["post_process_models"], "local": "local-model"},
              "post_process_selected_prompt_id": "default_improve_transcriptions"})
    s["post_process_actions"] = s["post_process_actions"] + [
        {"key": 6, "name": "Corriger", "description": "", "prompt": "Corrige ${output}", "model": None,
         "provider_id": None}]
    with open(path, "w") as f:
        json.dump(stored, f)
    done = run.second_launch("--postprocess-benchmark", "--postprocess-benchmark-cases=yaelle_short",
                             extra={"QUILLORA_BENCH_BASE_URL": chat.base, "QUILLORA_BENCH_MODEL": "local-model"})
    check("--postprocess-benchmark does not read the settings file's actions",
          done.returncode == 1 and NOT_FOUND in done.stderr, repr((done.returncode, done.stderr[-400:])))
    # Started again with --debug, which raises the log file to trace for this run.
    mark = len(read_text(run.log))
    created = driver.wd.call("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": PROGRAM, "args": ["--debug"]}}}}, timeout=120)
    driver.wd.session = created["sessionId"]
    if not check("the program starts again on its shell", wait_for(lambda: driver.screen() == "shell", 60, step=0.25),
                 repr(driver.screen())):
        return
    check("--debug writes the log file at trace level", run.logged_since(mark, "][TRACE]", 20) or
          run.logged_since(mark, "][DEBUG]", 1), read_text(run.log)[mark:][:400])
    settings = (driver.page_call("get_app_settings") or {}).get("value") or {}
    check("the feedback sounds and media pause set by hand stay set",
          (settings.get("audio_feedback"), settings.get("auto_pause_media")) == (True, True),
          repr((settings.get("audio_feedback"), settings.get("auto_pause_media"))))
    check("a provider of the user's own is dropped at start",
          [p.get("id") for p in settings.get("post_process_providers") or []] == ["quillora-cloud"]
          and settings.get("post_process_provider_id") != "local",
          repr((settings.get("post_process_providers"), settings.get("post_process_provider_id"))))
    asked = len(chat.asked)
    mark = len(read_text(run.log))
    check("with the clean-up on in the file, Ctrl+Shift+Space makes a dictation", run.held("ctrl+shift+space"),
          repr(run.text()))
    check("which asks no model", len(chat.asked) == asked, repr(chat.asked[asked:]))
    check("and the log says why", "[post-process] SKIP \u2014 Quillora Cloud: this build has no account service"
          in read_text(run.log)[mark:], read_text(run.log)[mark:][-600:])
    check("with the spoken language \"auto\", the dictation is cut into chunks while it is spoken",
          run.logged_since(mark, "[sampler] exiting"), repr((settings.get("selected_language"),
                                                              read_text(run.log)[mark:][-600:])))
    driver.quit_program()


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    home = tempfile.mkdtemp(prefix="quillora-readme-e2e-")
    env = program_environment(home, 0, {"QUILLORA_TEST_MODEL_ASSETS": f"http://127.0.0.1:{free_port()}",
                                        # the recorder's pause and resume are logged at debug
                                        "QUILLORA_LOG": "info,quillora_app_lib::managers::audio=debug"})
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)  # no account service, as the README's build
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    processes = []
    chat = ChatServer()
    speech = os.path.join(home, "speech.wav")
    spoken_wav(speech, "Hello world, this is a dictation test.")
    run = Run(env, os.path.join(home, "field.txt"), speech)
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        # The speech model installed by hand, as the README says.
        install_generated_model(env, MODEL_DIR)
        driver = ProgramDriver(wd, env, PROGRAM, ARTIFACTS)
        open_text_field(env, TARGET, run.field, processes, check)
        driver.launch()
        if walk_onboarding(driver, check):
            # The pill's page is made once the program is up; dictations wait for it.
            wait_for(lambda: driver.window_showing("[data-testid=recording-overlay]"), 60, step=0.5)
            dictations(driver, run)
            correction(driver, run)
            transcribe_a_file(driver, run)
            replacement(driver, run)
            custom_word(driver, run)
            evaluation_options(run, chat)
        driver.quit_program()
        settings_by_hand(run, chat, driver)
    except Exception as error:  # a broken step fails the run with its reason
        check("the run completes", False, repr(error))
    finally:
        if os.path.exists(run.log):
            shutil.copy2(run.log, ARTIFACTS)
        if check.failures:
            print_log_tail(run.log, 150)
        chat.stop()
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)
    return check.verdict("README end-to-end")


if __name__ == "__main__":
    sys.exit(main())
