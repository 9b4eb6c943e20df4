"""What the end-to-end scripts share: a virtual display, WebKitWebDriver, polling, the program."""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class Checks:
    """Prints PASS or FAIL per check and keeps the names of the failed ones."""

    def __init__(self):
        self.failures = []

    def __call__(self, name, condition, detail=""):
        print(("PASS " if condition else "FAIL ") + name + (f": {detail}" if detail and not condition else ""),
              flush=True)
        if not condition:
            self.failures.append(name)
        return condition

    def verdict(self, what):
        """The script's exit status, after a line naming the failed checks or saying all passed.
        A sanitizer report of the program (a sanitizer build) is a failed check too."""
        reports = sanitizer_reports()
        self("the program's sanitizers reported nothing", not reports, f"{len(reports)} report(s)")
        for name, text in reports:
            lines = text.splitlines()
            print(f"--- {name} ({len(lines)} lines)")
            print("\n".join(lines[:300]))
        if _SANITIZER_REPORTS is not None:
            shutil.rmtree(_SANITIZER_REPORTS, ignore_errors=True)
        if self.failures:
            print("failed: " + ", ".join(self.failures))
            return 1
        print(f"all {what} checks passed")
        return 0



# The folder the generated speech model is copied into: where the built-in entry is looked for.
LOCAL_MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"


def prepare_local_engine_user(app_dir, model_dir, recording_mode, extra=None):
    """The settings of a user of the local engine with `recording_mode` ("push_to_talk" or
    "toggle") on Ctrl+Space and no sounds, with the members of `extra` after those, and the
    generated model in `model_dir` copied where the built-in entry is looked for."""
    os.makedirs(app_dir, exist_ok=True)
    with open(os.path.join(app_dir, "settings_store.json"), "w") as f:
        json.dump({"settings": {
            "bindings": {"transcribe": {"id": "transcribe", "name": "Transcribe",
                                        "description": "Converts your speech into text.",
                                        "default_binding": "ctrl+space", "current_binding": "ctrl+space"}},
            "push_to_talk": recording_mode == "push_to_talk", "recording_mode": recording_mode,
            "audio_feedback": False, "transcription_engine_mode": "local",
            "selected_model": "parakeet-tdt-0.6b-v3-multilingual", **(extra or {})}}, f)
    folder = os.path.join(app_dir, "models", LOCAL_MODEL_FOLDER)
    os.makedirs(folder)
    for name in os.listdir(model_dir):
        if name != "stamp":
            shutil.copy2(os.path.join(model_dir, name), folder)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(fn, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = fn()
        if value:
            return value
        time.sleep(step)
    return fn()


def generated_model_ready(artifacts, model_dir):
    """The artifact folder made; whether the generated speech model is in `model_dir` (a
    run without it says so)."""
    os.makedirs(artifacts, exist_ok=True)
    if os.path.isfile(os.path.join(model_dir, "encoder-model.int8.onnx")):
        return True
    print(f"no generated speech model in {model_dir}: build the speech_test_models target")
    return False


def spoken_wav(path, sentence, speed="150"):
    """`sentence` spoken by espeak-ng into the WAV file `path`, which it returns."""
    subprocess.run(["espeak-ng", "-v", "en", "-s", speed, "-w", path, sentence], check=True, capture_output=True)
    return path


def play_into_microphone(env, speech):
    """The WAV file `speech` played into the private sound server's microphone."""
    subprocess.run(["paplay", "--device=out", speech], env=env, check=True, capture_output=True, timeout=60)


def play_between_pauses(env, speech):
    """Half a second of silence, `speech` into the microphone, half a second again: a
    dictation's words while its keys are held."""
    time.sleep(0.5)
    play_into_microphone(env, speech)
    time.sleep(0.5)


def x(env, *args):
    """xdotool on the display of `env`."""
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)


def focus(env, title):
    """The input focus on the visible window named `title` (there is no window manager)."""
    found = wait_for(lambda: x(env, "search", "--onlyvisible", "--name", f"^{title}$").stdout.split(), 30, step=0.25)
    if not found:
        return False
    x(env, "windowfocus", "--sync", found[0])
    if wait_for(lambda: x(env, "getwindowfocus").stdout.strip() == found[0], 10, step=0.2):
        return True
    print(f"the focus is on {x(env, 'getwindowfocus').stdout.strip()}, not on {title} ({found})", flush=True)
    return False


def walk_onboarding(driver, check):
    """Onboarding with the default shortcut, to the shell; whether it got there."""
    step = driver.onboarding_step
    for name, labels in [("setup", ["Solo", "Continue setup"]), ("permissions", ["Continue"]),
                         ("shortcut", ["Use default shortcut"])]:
        if not check(f"onboarding shows the {name} step", wait_for(lambda: step() == name, 30, step=0.25), repr(step())):
            return False
        if not all(check(f"onboarding's {label!r} can be pressed", driver.press_onboarding(label)) for label in labels):
            return False
    if not check("onboarding reaches the ready step", wait_for(lambda: step() == "ready", 30, step=0.25), repr(step())):
        return False
    driver.wd.click("[data-testid=onboarding-finish]")
    return check("onboarding ends on the main window's shell", wait_for(lambda: driver.screen() == "shell", 60, step=0.25),
                 repr(driver.screen()))


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read()[:400]!r}") from None

    def s(self, method, path, body=None, timeout=60):
        return self.call(method, f"/session/{self.session}{path}", body, timeout)

    def script(self, source, *args):
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def script_async(self, source, *args):
        return self.s("POST", "/execute/async", {"script": source, "args": list(args)})

    def element(self, css):
        found = self.s("POST", "/element", {"using": "css selector", "value": css})
        return found[ELEMENT_KEY]

    def type_into(self, css, text):
        self.s("POST", f"/element/{self.element(css)}/value", {"text": text})

    def click(self, css):
        self.s("POST", f"/element/{self.element(css)}/click", {})


# Where the program's sanitizers write their reports in a sanitizer build (one file per
# process): a folder of this script's own, outside the program's home, which goes.
_SANITIZER_REPORTS = None
SANITIZER_OPTION_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


def _parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def own_processes_running(path):
    """The processes running the executable `path` that this script started (its
    descendants): another run of the same program on this machine is never one of them."""
    me, found = os.getpid(), []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != path:
                continue
            pid = int(entry)
            while pid > 1 and pid != me:
                pid = _parent_of(pid)
            if pid == me:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def web_processes(parent):
    """The web processes (children running WebKitWebProcess) of the program `parent`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if _parent_of(entry) == parent and "WebKitWebProcess" in os.path.realpath(f"/proc/{entry}/exe"):
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def sanitizer_reports_folder():
    global _SANITIZER_REPORTS
    if _SANITIZER_REPORTS is None:
        _SANITIZER_REPORTS = tempfile.mkdtemp(prefix="quillora-sanitizer-reports-")
    return _SANITIZER_REPORTS


def sanitizer_reports():
    """The (file name, text) of every non-empty report the program's sanitizers wrote."""
    if _SANITIZER_REPORTS is None or not os.path.isdir(_SANITIZER_REPORTS):
        return []
    found = []
    for name in sorted(os.listdir(_SANITIZER_REPORTS)):
        text = read_text(os.path.join(_SANITIZER_REPORTS, name))
        if text.strip():
            found.append((name, text))
    return found


def program_environment(home, account_port, extra=None):
    """The program's environment in the temporary `home`: XDG folders and a runtime folder
    there, the test switch, the fake account service on 127.0.0.1:`account_port`."""
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env.pop("PULSE_SERVER", None)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": runtime,
        "QUILLORA_TEST_AUTOMATION": "1",
        "QUILLORA_TEST_ACCOUNT_SERVICE": f"http://127.0.0.1:{account_port}",
        "QUILLORA_LOG": "info",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
    })
    env.update(extra or {})
    # A sanitizer build writes its reports to files that the verdict reads: the program's
    # standard error is often not kept, and a report at its exit changes nothing a check sees.
    for variable in SANITIZER_OPTION_VARIABLES:
        if variable in env:
            env[variable] = env[variable] + ":log_path=" + os.path.join(sanitizer_reports_folder(), "report")
    return env


def program_log(env):
    """Where the program run with the environment `env` writes its log."""
    return os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "logs", "quillora.log")


def read_text(path):
    """A text file's content; empty while it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def keep_log(log, artifacts):
    """Copies the program's log, when there is one, into the artifact folder."""
    if os.path.exists(log):
        shutil.copy2(log, artifacts)


def end_run(env, home, artifacts, processes, services=()):
    """The end of a run of the program: its log kept, the services and the programs beside
    it stopped, the temporary `home` removed."""
    keep_log(program_log(env), artifacts)
    for service in services:
        service.stop()
    stop_all(processes)
    shutil.rmtree(home, ignore_errors=True)


def print_log_tail(path, lines=80):
    """The last lines of the program's log, for a run that failed."""
    if os.path.exists(path):
        with open(path, errors="replace") as f:
            print("the program's log, last lines:\n" + "".join(f.readlines()[-lines:]), flush=True)


def start_display(processes, env=None):
    """Xvfb on a free display number, which it writes to our pipe; returns ":N".

    Given the run's environment, it also tells the run's session bus about the display and
    the run's runtime folder: the bus starts the accessibility bus on demand, whose socket
    then goes into this run's folder and whose address onto this display, never into the
    folder every session of the same user shares (where runs side by side broke each other's).

    The server never resets: by default it resets each time its last client leaves, and
    drops a client that connects during the reset. A short client (a probe with xprop)
    that leaves before the first long one (the window manager) has connected on a loaded
    machine would then end that one at its start ("Failed to open the display")."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append((xvfb, False))
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    if env is not None and "DBUS_SESSION_BUS_ADDRESS" in env and "XDG_RUNTIME_DIR" in env:
        subprocess.run(["dbus-update-activation-environment", f"XDG_RUNTIME_DIR={env['XDG_RUNTIME_DIR']}",
                        f"DISPLAY=:{display}"], env=env, check=True, capture_output=True)
    return f":{display}"


def start_driver(env, artifacts, processes):
    """WebKitWebDriver on a free port, in a process group of its own with the programs it starts."""
    port = free_port()
    driver_log = open(os.path.join(artifacts, "webdriver.log"), "w")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=driver_log,
                              stderr=subprocess.STDOUT, start_new_session=True)
    processes.append((driver, True))
    wd = WebDriver(port)

    def ready():
        try:
            return (wd.call("GET", "/status", timeout=2) or {}).get("ready")
        except Exception:
            return False
    if not wait_for(ready, 20):
        raise RuntimeError("WebKitWebDriver did not come up")
    return wd


def stop_program(app):
    """Ends a program a test started by itself (not through `processes`): SIGTERM, then
    SIGKILL if it has not ended within 30 s."""
    if app and app.poll() is None:
        app.terminate()
        try:
            app.wait(30)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def stop_all(processes):
    for process, group in reversed(processes):
        if process.poll() is None:
            try:
                if group:
                    os.killpg(process.pid, signal.SIGTERM)
                else:
                    process.terminate()
                process.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                process.kill()


def start_desktop(env, home, artifacts, processes):
    """The programs a run of the program needs beside it: a keyring and a sound server of
    its own, a virtual display (set in `env`) and WebKitWebDriver, which it gives."""
    start_keyring(env, processes)
    start_sound_server(env, home, artifacts, processes)
    env["DISPLAY"] = start_display(processes, env)
    return start_driver(env, artifacts, processes)


def install_generated_model(env, model_dir):
    """The generated model's files in `model_dir` put where the built-in entry is looked for,
    as a user installs them by hand."""
    folder = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "models", LOCAL_MODEL_FOLDER)
    os.makedirs(folder)
    for name in ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt", "config.json"]:
        shutil.copy2(os.path.join(model_dir, name), folder)


def open_text_field(env, target, field, processes, check):
    """Text insertion's target program, its field written to `field`; whether it opened."""
    program = subprocess.Popen([target, field], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append((program, False))
    return check("the text field opens", wait_for(lambda: os.path.exists(field), 30, step=0.25))


def start_keyring(env, processes):
    """A gnome-keyring for the temporary HOME, unlocked with a password of its own."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append((keyring, False))
    keyring.stdin.write(b"e2e-keyring-password")
    keyring.stdin.close()

    # Nothing may ask for the secrets service before ours owns it: the bus would start
    # one of its own, with the bus's HOME.
    def owner_pid():
        found = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
        words = found.stdout.split()
        return int(words[-1]) if found.returncode == 0 and words and words[-1].isdigit() else None
    if not wait_for(lambda: owner_pid() is not None, 20, step=0.25):
        raise RuntimeError("the test's gnome-keyring did not take the secrets service")
    if owner_pid() != keyring.pid:
        raise RuntimeError("another process serves the secrets service on this bus")

    def usable():
        stored = subprocess.run(["secret-tool", "store", "--label=probe", "service", "quillora-e2e-probe"],
                                env=env, input=b"x", capture_output=True, timeout=10)
        return stored.returncode == 0
    if not wait_for(usable, 20, step=0.5):
        raise RuntimeError("the test's gnome-keyring did not come up")
    subprocess.run(["secret-tool", "clear", "service", "quillora-e2e-probe"], env=env, timeout=10)


def start_sound_server(env, home, artifacts, processes):
    """A PulseAudio of the test's own (in env's XDG_RUNTIME_DIR) with one null sink, whose
    monitor is the default microphone."""
    script = os.path.join(home, "sound.pa")
    with open(script, "w") as f:
        f.write("load-module module-native-protocol-unix\n"
                "load-module module-null-sink sink_name=out sink_properties=device.description=Test_output\n"
                "set-default-sink out\n"
                "set-default-source out.monitor\n")
    pulse = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
                              "-F", script], env=env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(artifacts, "pulseaudio.log"), "w"))
    processes.append((pulse, False))
    ready = wait_for(lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0, 20,
                     step=0.25)
    if not ready:
        raise RuntimeError("the test's sound server did not come up")


class ProgramDriver:
    """The real program, launched and ended through WebDriver sessions, one at a time."""

    def __init__(self, wd, env, program, artifacts):
        self.wd, self.env, self.program, self.artifacts = wd, env, program, artifacts

    def js(self, source, *args):
        """The script's value; None while no page answers (between launches)."""
        try:
            return self.wd.script(source, *args)
        except RuntimeError:
            return None

    def screen(self):
        return self.js("return document.querySelector('[data-testid=main-app]')?.dataset.screen ?? null")

    def splash_gone(self):
        return wait_for(lambda: self.js("return document.getElementById('startup-splash') === null"), 20, step=0.25)

    def capture(self, name):
        """A screenshot once two frames were drawn (a hidden window draws none: a short wait stands in)."""
        self.wd.script_async("const done = arguments[arguments.length - 1];"
                             "setTimeout(() => done(true), 500);"
                             "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        with open(os.path.join(self.artifacts, name + ".png"), "wb") as f:
            f.write(base64.b64decode(self.wd.s("GET", "/screenshot")))

    def shoot(self, name):
        """The screen as painted: no splash left over it."""
        gone = self.splash_gone()
        self.capture(name)
        return gone

    def main_window_open(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True).stdout
        return '"Quillora"' in tree

    def launch(self):
        created = self.wd.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.program, "args": []}}}}, timeout=120)
        self.wd.session = created["sessionId"]

    def quit_program(self):
        try:
            self.wd.call("DELETE", f"/session/{self.wd.session}", timeout=30)
        except Exception as error:
            print(f"closing the session: {error}", flush=True)
        # The next launch must not find this instance still running.
        if not wait_for(lambda: not self.main_window_open(), 30, step=0.25):
            raise RuntimeError("the program did not end with its session")
        time.sleep(0.5)

    def onboarding_step(self):
        return self.wd.script("return document.querySelector('[data-testid=onboarding]')?.dataset.step ?? null")

    def press_onboarding(self, label):
        """Clicks onboarding's enabled button whose text starts with `label` (spaces ignored)."""
        return wait_for(lambda: self.wd.script(
            "const b = [...document.querySelectorAll('[data-testid=onboarding] section button')]"
            "  .find((e) => e.textContent.replace(/\\s+/g, '').startsWith(arguments[0].replace(/\\s+/g, ''))"
            "    && !e.disabled);"
            "if (b) b.click(); return !!b;", label), 20, step=0.25)

    def window_showing(self, css):
        """The handle of the program's window whose page holds `css`, or None; the current
        window stays the one it was."""
        current = self.wd.s("GET", "/window")
        found = None
        for handle in self.wd.s("GET", "/window/handles"):
            self.wd.s("POST", "/window", {"handle": handle})
            if self.wd.script("return !!document.querySelector(arguments[0])", css):
                found = handle
                break
        self.wd.s("POST", "/window", {"handle": current})
        return found

    def pill(self):
        """The recording pill's state as its page shows it (the pill's window is current)."""
        return self.wd.script("const p = document.querySelector('[data-testid=recording-overlay]');"
                              "return p && {state: p.dataset.state, visible: p.dataset.visible,"
                              "  said: p.querySelector('[aria-live]')?.textContent ?? '',"
                              "  text: p.querySelector('[data-testid=overlay-text]')?.textContent ?? ''}")

    def page_call(self, name, args=None):
        """A command called by the page: {"ok": True, "value": …} or {"ok": False, "error": …}."""
        return self.wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));", name, args or {})


class QuietHandler(BaseHTTPRequestHandler):
    """A request handler that writes no access log."""

    def log_message(self, *args):
        pass


class LoopbackServer:
    """An HTTP server on a free port of 127.0.0.1 serving `handler` on a thread of its own."""

    def __init__(self, handler):
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
