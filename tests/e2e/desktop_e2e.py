#!/usr/bin/python3
"""The real program on a virtual display, its pages driven through WebKitWebDriver.

Starts Xvfb on a free display and WebKitWebDriver on a free port (the session bus comes
from dbus-run-session around this script), opens a WebDriver session whose browser is
the program itself, checks the main window and its page, and stops everything again.
Usage: desktop_e2e.py <program> <artifact folder>
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, free_port, program_environment, program_log, read_text, start_display, start_driver,
                         start_keyring, stop_all, wait_for)

PROGRAM, ARTIFACTS = sys.argv[1], sys.argv[2]
# A command that only the "main" window may call, and a word its refusal carries.
MAIN_ONLY_COMMAND, MAIN_ONLY_ARGS = "get_app_dir_path", {}
REFUSAL = "Command get_app_dir_path not allowed by ACL"
check = Checks()




def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quillora-e2e-")
    # The program as a build with an account service behaves (nothing answers there).
    env = program_environment(home, free_port())
    processes = []
    try:
        # A keyring of the test's own (the bus would otherwise start one with the user's
        # HOME), a virtual display, and WebKitWebDriver on a free port.
        start_keyring(env, processes)
        env["DISPLAY"] = start_display(processes, env)
        print(f"display {env['DISPLAY']}", flush=True)
        wd = start_driver(env, ARTIFACTS, processes)

        created = wd.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": PROGRAM, "args": []}}}}, timeout=120)
        wd.session = created["sessionId"]

        log_file = program_log(env)

        # The main window, titled "Quillora", on the display.
        def window_named():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
            return '"Quillora"' in tree
        check("the main window appears titled Quillora", wait_for(window_named, 20))
        check("the page title is Quillora", wd.s("GET", "/title") == "Quillora")

        # The page reaches the backend: the bootstrap's "desktop-ui-ready" arrives.
        check("the page sends desktop-ui-ready",
              wait_for(lambda: "skipping desktop-ui-ready warmup" in read_text(log_file), 20), read_text(log_file)[-2000:])
        state = wait_for(lambda: wd.script(
            "return document.getElementById('startup-splash') === null && "
            "!!document.querySelector('[data-testid=main-app]')"), 10)
        check("the splash is gone and the application is on screen", state)

        # Nobody is signed in on a fresh profile: the sign-in portal, in French as written.
        portal = wait_for(lambda: wd.script(
            "const app = document.querySelector('[data-testid=main-app]');"
            "return app && app.dataset.screen === 'portal' && document.body.textContent.includes('Bon retour.')"), 20)
        check("a fresh profile shows the sign-in portal", portal,
              repr(wd.script("return document.querySelector('[data-testid=main-app]')?.dataset.screen")))
        shot = wd.s("GET", "/screenshot")
        with open(os.path.join(ARTIFACTS, "portal.png"), "wb") as f:
            f.write(base64.b64decode(shot))

        # The main page's own window operations, answered by the framework.
        def page_call(name, args=None):
            return wd.script_async(
                "const done = arguments[arguments.length - 1];"
                "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
                "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));", name, args or {})
        scale = page_call("plugin:window|scale_factor")
        check("the main page reads its window's scale factor",
              scale.get("ok") and isinstance(scale.get("value"), (int, float)) and scale["value"] >= 1, repr(scale))
        size = page_call("plugin:window|inner_size")
        check("the main page reads its window's inner size",
              size.get("ok") and size["value"].get("width", 0) > 0 and size["value"].get("height", 0) > 0, repr(size))
        monitor = page_call("plugin:window|current_monitor")
        check("the main page reads its monitor's work area",
              monitor.get("ok") and monitor["value"] and monitor["value"]["workArea"]["size"]["width"] > 0, repr(monitor))

        # A command round trip through the bridge.
        answer = wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.invoke('no_such_command', {}).then("
            "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: e instanceof Error ? 'Error: ' + e.message : e}));")
        check("an unknown command is answered by the backend",
              answer == {"ok": False, "error": "Command no_such_command not found"}, repr(answer))
        answer = wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.invoke('get_app_dir_path', {}).then("
            "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));")
        expected_dir = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")
        check("a command round trip from the main window", answer == {"ok": True, "value": expected_dir}, repr(answer))

        # A message past the bridge's limit is refused in the page, before it is copied
        # into the program's process: the host never sees it.
        oversized = wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.invoke('import_dictionary', {json: ' '.repeat(64 * 1024 * 1024), replace: false}).then("
            "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));")
        check("a message past 64 MiB is refused with the limit's text",
              oversized == {"ok": False, "error": "Refused: the message is larger than 64 MiB"}, repr(oversized)[:300])
        check("the page refuses it before the host sees it", "refused a bridge message" not in read_text(log_file),
              read_text(log_file)[-2000:])

        # An event from the backend reaches the page's listeners as data: the page's own
        # emit goes to the application, which sends it to every window. A second readiness
        # event in the same page load changes nothing in the backend.
        payload = {"text": "\"); window.__injected = true; //", "n": 3}
        echoed = wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.listen('desktop-ui-ready', (e) => done({payload: e.payload, injected: !!window.__injected}))"
            "  .then(() => window.__QUILLORA__.emit('desktop-ui-ready', arguments[0]));", payload)
        check("backend events reach the page as JSON data", echoed == {"payload": payload, "injected": False},
              repr(echoed))
        time.sleep(0.5)
        check("a repeated desktop-ui-ready in one page load is acted on once",
              read_text(log_file).count("skipping desktop-ui-ready warmup") == 1, read_text(log_file)[-2000:])

        # The application's own event names are not the pages' to send.
        forged = wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.emit('deep-link://new-url', ['quillora://auth?token=x']).then("
            "  () => done('sent'), (e) => done(String(e)));")
        check("a page cannot send the application's own events",
              forged == "Event deep-link://new-url is reserved for the application", repr(forged))

        # Only the page's top frame may talk to the backend: another frame has the message
        # channel but not the view's token.
        framed = wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "const frame = document.createElement('iframe'); document.body.appendChild(frame);"
            "const channel = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers.quillora;"
            "if (!channel) { frame.remove(); done('no channel in the frame'); } else {"
            "  channel.postMessage(JSON.stringify({kind: 'invoke', cmd: 'get_app_dir_path', args: {}}))"
            "    .then((text) => { frame.remove(); done(JSON.parse(text)); }, (e) => { frame.remove(); done(String(e)); }); }")
        check("a message from another frame of the page is refused",
              framed in ("no channel in the frame",
                         {"ok": False, "value": "Refused: the message did not come from the application's page"}),
              repr(framed))
        print(f"a frame's own bridge message: {framed!r}", flush=True)

        # An inline script is refused by the page's policy.
        inline = wd.script(
            "let violated = null;"
            "document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });"
            "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
            "document.head.appendChild(s);"
            "return new Promise((resolve) => setTimeout(() => resolve({ran: window.__inlineRan === true, violated}), 200));")
        check("an inline script the policy forbids does not run",
              inline and not inline["ran"] and str(inline["violated"]).startswith("script-src"), repr(inline))

        # The recording overlay is created once the pages are ready; its page has the bridge too.
        main_handle = wd.s("GET", "/window")
        handles = wait_for(lambda: len(wd.s("GET", "/window/handles")) >= 2 and wd.s("GET", "/window/handles"), 20)
        check("the recording overlay window is created after desktop-ui-ready", handles and len(handles) == 2,
              repr(handles))

        # Navigation away from the app and new windows are refused.
        wd.script("window.open('https://example.com/'); location.href = 'https://example.com/'; return true;")
        time.sleep(0.5)
        where = wd.script("return location.href")
        check("navigation outside the app origin is refused", str(where).startswith("quillora-app://localhost/"),
              repr(where))
        check("no new window opens", sorted(wd.s("GET", "/window/handles")) == sorted(handles or []))

        overlay_handle = next((h for h in (handles or []) if h != main_handle), None)
        if overlay_handle:
            wd.s("POST", "/window", {"handle": overlay_handle})
            check("the overlay shows its own page",
                  wd.script("return location.pathname") == "/src/overlay/index.html")
            answer = wd.script_async(
                "const done = arguments[arguments.length - 1];"
                "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
                "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));",
                MAIN_ONLY_COMMAND, MAIN_ONLY_ARGS)
            print(f"overlay calling {MAIN_ONLY_COMMAND}: {answer!r}", flush=True)
            check("a main-only command called from the overlay is refused",
                  answer == {"ok": False, "error": REFUSAL}, repr(answer))
            emitted = wd.script_async(
                "const done = arguments[arguments.length - 1];"
                "window.__QUILLORA__.emit('desktop-ui-ready').then(() => done('sent'), (e) => done(String(e)));")
            check("the overlay may not emit events", emitted == "Command event|emit not allowed by ACL", repr(emitted))
            minimised = wd.script_async(
                "const done = arguments[arguments.length - 1];"
                "window.__QUILLORA__.invoke('plugin:window|minimize', {label: 'main'}).then("
                "  () => done('done'), (e) => done(String(e)));")
            check("the overlay may not work the main window", minimised == "Command window|minimize not allowed by ACL",
                  repr(minimised))
            pill = wd.script("const p = document.querySelector('[data-testid=recording-overlay]');"
                             "return p && p.dataset.visible")
            check("the recording pill waits hidden", pill == "false", repr(pill))
            wd.s("POST", "/window", {"handle": main_handle})

        # A second launch hands its arguments to this instance and ends with status 0; the
        # running instance brings its "Quillora" window forward and starts nothing twice.
        second = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
        check("a second launch exits 0", second.returncode == 0, second.stderr[-2000:])

        def main_viewable():
            ids = subprocess.run(["xdotool", "search", "--name", "^Quillora$"], env=env, capture_output=True,
                                 text=True).stdout.split()
            for wid in ids:
                info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
                if "IsViewable" in info:
                    return True
            return False
        check("the Quillora window is on screen after the second launch", wait_for(main_viewable, 10))
        check("the second launch started no second application",
              read_text(log_file).count("[startup] setup() — start") == 1, read_text(log_file)[-2000:])

        shot = wd.s("GET", "/screenshot")
        path = os.path.join(ARTIFACTS, "main-window.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot))
        print(f"screenshot of the main window: {path} ({os.path.getsize(path)} bytes)", flush=True)

        try:
            wd.call("DELETE", f"/session/{wd.session}", timeout=30)
        except Exception as error:  # the program may already be gone
            print(f"closing the session: {error}")
    finally:
        # WebKitWebDriver and the program it started share their own process group.
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)

    return check.verdict("end-to-end")


if __name__ == "__main__":
    sys.exit(main())
