"""One signed-in run of the real program for the section scripts: a temporary HOME and
XDG folders, a keyring and a sound server of the run's own, a virtual display,
WebKitWebDriver and the fake account service; the portal is passed with its account."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from account_service import EMAIL, PASSWORD, AccountService
from e2e_support import (Checks, free_port, keep_log, print_log_tail, program_environment, spoken_wav, start_display,
                         start_driver, start_keyring, stop_all, wait_for)

APP_ID = "com.quillora.desktop"


class SignedInSession:
    def __init__(self, program, artifacts, check):
        self.program, self.artifacts, self.check = program, artifacts, check
        os.makedirs(artifacts, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix="quillora-section-e2e-")
        self.documents = os.path.join(self.home, "Documents")
        os.makedirs(self.documents)
        config = os.path.join(self.home, "config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        self.port = free_port()
        env = program_environment(self.home, self.port)
        self.env = env
        self.app_dir = os.path.join(env["XDG_DATA_HOME"], APP_ID)
        self.processes = []
        self.service = AccountService(self.port)
        self.wd = None

    # --- set-up and tear-down -------------------------------------------------------
    def start(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in self.env:
            raise RuntimeError("needs a session bus: run under dbus-run-session")
        start_keyring(self.env, self.processes)
        self._start_sound_server()
        self.env["DISPLAY"] = start_display(self.processes, self.env)
        self.wd = start_driver(self.env, self.artifacts, self.processes)
        self.service.start()
        created = self.wd.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.program, "args": []}}}}, timeout=120)
        self.wd.session = created["sessionId"]
        if not self.check("a fresh profile shows the portal",
                          wait_for(lambda: self.screen() == "portal", 60, step=0.25), repr(self.screen())):
            raise RuntimeError("no portal")
        self.wd.type_into("input[name=email]", EMAIL)
        self.wd.type_into("input[name=password]", PASSWORD)
        self.wd.click("[data-testid=portal-submit]")
        if not self.check("signing in shows the shell", wait_for(lambda: self.screen() == "shell", 60, step=0.25),
                          repr(self.screen())):
            raise RuntimeError("no shell")

    def stop(self):
        keep_log(os.path.join(self.app_dir, "logs", "quillora.log"), self.artifacts)
        if self.wd and self.wd.session:
            try:
                self.wd.call("DELETE", f"/session/{self.wd.session}", timeout=30)
            except Exception as error:
                print(f"closing the session: {error}", flush=True)
        self.service.stop()
        stop_all(self.processes)
        shutil.rmtree(self.home, ignore_errors=True)

    def _start_sound_server(self):
        script = os.path.join(self.home, "sound.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix\n"
                    "load-module module-null-sink sink_name=out\n"
                    "set-default-sink out\nset-default-source out.monitor\n")
        pulse = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-F", script],
                                 env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append((pulse, False))
        if not wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0,
                        20, step=0.25):
            raise RuntimeError("the run's sound server did not come up")

    # --- the page ---------------------------------------------------------------------
    def screen(self):
        try:
            return self.wd.script("return document.querySelector('[data-testid=main-app]')?.dataset.screen ?? null")
        except RuntimeError:
            return None

    def go_to(self, section, testid):
        self.wd.script("window.dispatchEvent(new CustomEvent('quillora:navigate-settings', {detail: arguments[0]}));"
                       "return true;", section)
        return wait_for(lambda: self.wd.script(f"return !!document.querySelector('[data-testid={testid}]')"), 30,
                        step=0.25)

    def text(self, testid):
        return self.wd.script(f"return document.querySelector('[data-testid={testid}]')?.textContent ?? null")

    def click(self, testid):
        self.wd.script(f"const e = document.querySelector('[data-testid={testid}]'); e?.click(); return !!e;")

    def click_later(self, testid):
        """Clicks after the script has returned: for a click that opens a browser dialog."""
        self.wd.script(f"setTimeout(() => document.querySelector('[data-testid={testid}]')?.click(), 50); return true;")

    def _windows_named(self, name):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env,
                               capture_output=True, text=True)
        return set(found.stdout.split()) if found.returncode == 0 else set()

    def confirm_after_click(self, testid, accept):
        """Clicks a control that asks the browser's confirmation, which the program shows as
        a native dialog, and answers it with XTest: Alt+O for OK, Escape to refuse."""
        before = self._windows_named("^Quillora$")
        self.click_later(testid)
        new = wait_for(lambda: self._windows_named("^Quillora$") - before, 20, step=0.25)
        if not new:
            return None
        window = sorted(new)[-1]
        text = subprocess.run(["xdotool", "getwindowname", window], env=self.env, capture_output=True, text=True).stdout
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.env, capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+o" if accept else "Escape"], env=self.env)
        closed = wait_for(lambda: window not in self._windows_named("^Quillora$"), 20, step=0.25)
        return bool(text) and closed

    def set_language(self, code):
        """The interface language through the page's own drop-down on the settings section."""
        self.go_to("settings", "section-PreferencesSettings")
        self.wd.script("const s = document.querySelector('[data-testid=app-language]');"
                       "const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
                       "set.call(s, arguments[0]); s.dispatchEvent(new Event('change', {bubbles: true})); return true;",
                       code)

    def shoot(self, name):
        self.wd.script_async("const done = arguments[arguments.length - 1];"
                             "setTimeout(() => done(true), 500);"
                             "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        with open(os.path.join(self.artifacts, name + ".png"), "wb") as f:
            f.write(base64.b64decode(self.wd.s("GET", "/screenshot")))

    # --- files ------------------------------------------------------------------------
    def stored_settings(self):
        try:
            with open(os.path.join(self.app_dir, "settings_store.json")) as f:
                return json.load(f).get("settings", {})
        except (OSError, ValueError):
            return {}

    def save_in_dialog(self, name):
        """Answers the native save dialog: waits for it, types the file name into its
        name field with XTest and presses Enter. The dialog starts in Documents."""
        def dialog():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Save File$"], env=self.env,
                                   capture_output=True, text=True)
            return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None
        window = wait_for(dialog, 30, step=0.25)
        if not window:
            return False
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.env, capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], env=self.env)
        subprocess.run(["xdotool", "type", "--delay", "20", name], env=self.env)
        subprocess.run(["xdotool", "key", "Return"], env=self.env)
        return wait_for(lambda: dialog() is None, 20, step=0.25)


def run_section_test(steps, name, before_start=None):
    """One section test: `steps(run, check)` in a signed-in session of the program the
    command line names (<program> <artifact folder>), `before_start(run)` first when given;
    a broken step fails the run with its reason. Gives the exit status."""
    check = Checks()
    run = SignedInSession(os.path.abspath(sys.argv[1]), sys.argv[2], check)
    try:
        if before_start:
            before_start(run)
        run.start()
        steps(run, check)
    except Exception as error:  # a broken step fails the run with its reason
        check("the run went through", False, repr(error))
    finally:
        run.stop()
    return check.verdict(name)


# What a dictation test reads of the signed-in program: the notices the main window shows
# (after WATCH_NOTICES ran in it), the input focus, the pill's own window.
WATCH_NOTICES = """
window.__notices = [];
if (!window.__noticeWatch) {
  const seen = new WeakSet();
  window.__noticeWatch = () => {
    for (const e of document.querySelectorAll('[data-testid=toast]')) {
      if (seen.has(e)) continue;
      seen.add(e);
      window.__notices.push([e.dataset.kind, e.querySelector('strong')?.textContent ?? '',
                             e.querySelector('p')?.textContent ?? null]);
    }
  };
  window.__noticeWatch();
  window.__notices = [];
  new MutationObserver(window.__noticeWatch).observe(document.body, {childList: true, subtree: true});
}
return true;
"""


def run_signed_in(program, artifacts, check, prepare, scenario, name, log_lines=120):
    """One signed-in run: `prepare(session)` before the program starts, a spoken sentence
    for the dictations, then `scenario(session, speech)` on the running program. A step that
    raises fails the run with its reason; a failed run prints the log's last `log_lines`.
    The run's verdict, under `name`."""
    session = SignedInSession(program, artifacts, check)
    prepare(session)
    speech = spoken_wav(os.path.join(session.home, "speech.wav"), "Please write this sentence down.")
    log = os.path.join(session.app_dir, "logs", "quillora.log")
    try:
        session.start()
        scenario(session, speech)
    except Exception as error:  # a broken step fails the run with its reason
        check("the run completes", False, repr(error))
    finally:
        if check.failures:
            print_log_tail(log, log_lines)
        session.stop()
    return check.verdict(name)


def x(session, *args):
    return subprocess.run(["xdotool", *args], env=session.env, capture_output=True, text=True, timeout=30)


def focus(session, title):
    """Gives the input focus to the visible window named `title` (no window manager here:
    the program reads the input focus)."""
    found = wait_for(lambda: x(session, "search", "--onlyvisible", "--name", f"^{title}$").stdout.split(), 30, step=0.25)
    if not found:
        return False
    x(session, "windowfocus", "--sync", found[0])
    return wait_for(lambda: x(session, "getwindowfocus").stdout.strip() == found[0], 10, step=0.2)


def failure_notices(session):
    """The notices shown since they were watched, the success ones left out."""
    return [n[1:] for n in (session.wd.script("return window.__notices ?? []") or []) if n[0] != "success"]


class Pill:
    """The pill's page, read from its own window; the main window stays the current one.
    The pill is the element with a state: the settings section's switch of the pill has the
    same test id."""

    def __init__(self, session):
        self.wd = session.wd
        self.main = self.wd.s("GET", "/window")
        self.handle = None
        self.last = None  # the pill's page as last read, for a failed check
        for handle in self.wd.s("GET", "/window/handles"):
            self.wd.s("POST", "/window", {"handle": handle})
            if self.wd.script("return !!document.querySelector('[data-testid=recording-overlay][data-state]')"):
                self.handle = handle
                break
        self.wd.s("POST", "/window", {"handle": self.main})

    def said(self):
        """The pill's words, or None while it is hidden."""
        if not self.handle:
            return None
        self.wd.s("POST", "/window", {"handle": self.handle})
        try:
            seen = self.wd.script("const p = document.querySelector('[data-testid=recording-overlay][data-state]');"
                                  "return p && {state: p.dataset.state, visible: p.dataset.visible,"
                                  "  listening: p.dataset.listening, lang: document.documentElement.lang,"
                                  "  text: p.querySelector('[data-testid=overlay-text]').textContent};")
            self.last = seen
            return seen["text"] if seen and seen["visible"] == "true" else None
        finally:
            self.wd.s("POST", "/window", {"handle": self.main})
