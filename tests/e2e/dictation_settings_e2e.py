#!/usr/bin/python3
"""The call-recap and CRM-output sections end to end: the real program, signed in against
the fake account service on 127.0.0.1, driven through WebKitWebDriver.

Runs under dbus-run-session, with a gnome-keyring, a virtual display and a sound server of
its own (its microphone is a pipe that the test feeds) in a temporary HOME:
  1. the shortcut button records ctrl+shift+k from W3C key actions into the backend's
     "transcribe" binding; a second capture ended with Escape keeps it;
  2. the microphone test moves the gauge while the test feeds noise to the microphone;
  3. in the CRM outputs, an action is added at slot 3 and the action at slot 2 moves to 5;
  4. both sections again in French.
A screenshot of each section in each language goes to the artifact folder.
Usage: dictation_settings_e2e.py <program> <artifact folder>
"""
import base64
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from account_service import EMAIL, PASSWORD, AccountService
from e2e_support import (Checks, free_port, keep_log, program_environment, program_log, read_text, start_display,
                         start_driver, start_keyring, stop_all, wait_for)

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
APP_ID = "com.quillora.desktop"
check = Checks()

PAGES = {"dictee": "DictationSettings", "postprocessing": "PostProcessingSettings"}
# W3C key values of the keys the test presses.
CONTROL, SHIFT, ESCAPE = "\ue009", "\ue008", "\ue00c"




class FedMicrophone:
    """A sound server of the test's own whose default microphone reads a pipe; `feeding`
    switches between noise and silence."""

    def __init__(self, env, home, processes):
        self.fifo = os.path.join(home, "mic.fifo")
        self.feeding = False
        self.stopped = False
        script = os.path.join(home, "sound.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix\n"
                    "load-module module-null-sink sink_name=out sink_properties=device.description=Test_output\n"
                    f"load-module module-pipe-source source_name=mic file={self.fifo} format=s16le rate=16000 "
                    "channels=1 source_properties=device.description=Test_microphone\n"
                    "set-default-source mic\n"
                    "set-default-sink out\n")
        pulse = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
                                  "-F", script], env=env, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(ARTIFACTS, "pulseaudio.log"), "w"))
        processes.append((pulse, False))
        ready = wait_for(lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0
                         and os.path.exists(self.fifo), 20, step=0.25)
        if not ready:
            raise RuntimeError("the test's sound server did not come up")
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        # 100 ms blocks in real time: noise over a 440 Hz tone while feeding, else silence.
        rng = random.Random(7)
        block = 1600
        n = 0
        with open(self.fifo, "wb", buffering=0) as pipe:
            next_at = time.monotonic()
            while not self.stopped:
                if self.feeding:
                    samples = [int(9000 * math.sin(2 * math.pi * 440 * (n + i) / 16000) + rng.uniform(-9000, 9000))
                               for i in range(block)]
                else:
                    samples = [0] * block
                n += block
                try:
                    pipe.write(struct.pack(f"<{block}h", *samples))
                except OSError:
                    return
                next_at += block / 16000
                time.sleep(max(0.0, next_at - time.monotonic()))


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quillora-dictation-e2e-")
    port = free_port()
    env = program_environment(home, port)
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    settings_file = os.path.join(env["XDG_DATA_HOME"], APP_ID, "settings_store.json")
    log_file = program_log(env)
    processes = []
    service = AccountService(port)
    microphone = None
    try:
        start_keyring(env, processes)
        microphone = FedMicrophone(env, home, processes)
        env["DISPLAY"] = start_display(processes, env)
        wd = start_driver(env, ARTIFACTS, processes)
        service.start()

        def js(source, *args):
            try:
                return wd.script(source, *args)
            except RuntimeError:
                return None

        def screen():
            return js("return document.querySelector('[data-testid=main-app]')?.dataset.screen ?? null")

        def shoot(name):
            wd.script_async("const done = arguments[arguments.length - 1];"
                            "setTimeout(() => done(true), 500);"
                            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            with open(os.path.join(ARTIFACTS, name + ".png"), "wb") as f:
                f.write(base64.b64decode(wd.s("GET", "/screenshot")))

        def page_call(name, args=None):
            return wd.script_async(
                "const done = arguments[arguments.length - 1];"
                "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
                "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));", name, args or {})

        def backend_settings():
            answer = page_call("get_app_settings")
            return answer.get("value") if answer.get("ok") else {}

        def stored_settings():
            try:
                with open(settings_file, encoding="utf-8") as f:
                    return json.load(f).get("settings", {})
            except (OSError, ValueError):
                return {}

        def binding():
            return ((backend_settings().get("bindings") or {}).get("transcribe") or {}).get("current_binding")

        def keys(*sequence):
            actions = [{"type": kind, "value": value} for kind, value in sequence]
            wd.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
            wd.s("DELETE", "/actions")

        def capturing():
            return js("return document.querySelector('[data-testid=shortcut-button]')?.dataset.capturing ?? null")

        def go_to(section):
            wd.click(f"[data-section={section}]")
            return wait_for(lambda: js(f"return !!document.querySelector('[data-testid=section-{PAGES[section]}]')"), 30,
                            step=0.25)

        created = wd.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": PROGRAM, "args": []}}}}, timeout=120)
        wd.session = created["sessionId"]

        # Signed in from the portal with the fake service's existing account.
        check("a fresh profile shows the portal", wait_for(lambda: screen() == "portal", 60, step=0.25), repr(screen()))
        wd.type_into("input[name=email]", EMAIL)
        wd.type_into("input[name=password]", PASSWORD)
        wd.click("[data-testid=portal-submit]")
        check("signing in shows the shell", wait_for(lambda: screen() == "shell", 30, step=0.25), repr(screen()))
        check("the call-recap section is the first one shown",
              wait_for(lambda: js("return !!document.querySelector('[data-testid=section-DictationSettings]')"), 30,
                       step=0.25))
        shoot("dictation-en")

        # 1. Recording a new shortcut with key actions.
        before = binding()
        wd.click("[data-testid=shortcut-button]")
        check("the shortcut button starts a capture", wait_for(lambda: capturing() == "true", 10, step=0.1),
              repr(capturing()))
        keys(("keyDown", CONTROL), ("keyDown", SHIFT), ("keyDown", "k"),
             ("keyUp", "k"), ("keyUp", SHIFT), ("keyUp", CONTROL))
        check("the capture ends after the combination", wait_for(lambda: capturing() == "false", 10, step=0.1),
              repr(capturing()))
        check("ctrl+shift+k reaches the backend's binding", wait_for(lambda: binding() == "ctrl+shift+k", 15,
                                                                     step=0.25), f"{before!r} -> {binding()!r}")
        check("ctrl+shift+k is stored in settings_store.json",
              wait_for(lambda: ((stored_settings().get("bindings") or {}).get("transcribe") or {})
                       .get("current_binding") == "ctrl+shift+k", 15, step=0.25))
        caps = js("return document.querySelector('[data-testid=shortcut-button]')?.textContent")
        check("the button shows the new caps", caps == "CtrlShiftK", repr(caps))

        wd.click("[data-testid=shortcut-button]")
        check("a second capture starts", wait_for(lambda: capturing() == "true", 10, step=0.1), repr(capturing()))
        keys(("keyDown", ESCAPE), ("keyUp", ESCAPE))
        check("Escape ends the capture", wait_for(lambda: capturing() == "false", 10, step=0.1), repr(capturing()))
        time.sleep(1.0)  # nothing may follow the Escape: give a stray change the time to arrive
        check("Escape keeps ctrl+shift+k", binding() == "ctrl+shift+k", repr(binding()))

        check("no binding was left suspended", "suspend_binding error" not in read_text(log_file)
              and "resume_binding error" not in read_text(log_file))

        # 2. The microphone test on the fed microphone.
        def gauge():
            value = js("return document.querySelector('[data-testid=mic-gauge]')?.dataset.width ?? null")
            try:
                return float(value)
            except (TypeError, ValueError):
                return -1.0
        microphone.feeding = True
        wd.click("[data-testid=hero-mic-test]")
        moved = wait_for(lambda: gauge() > 0, 30, step=0.1)
        check("the gauge moves while the microphone hears sound", moved, repr(gauge()))
        # "Unknown" until the test has measured; then a word in the page's language.
        measured = ("Low", "Good", "Strong")
        level = lambda: js("return document.querySelector('[data-testid=mic-level-label]')?.textContent")
        label = wait_for(lambda: (lambda l: l if l in measured else None)(level()), 10, step=0.1)
        check("the level has a label in the page's language", label in measured, repr(level()))
        shoot("dictation-mic-test-en")
        wd.click("[data-testid=hero-mic-test]")
        check("stopping the test resets the gauge", wait_for(lambda: gauge() == 0, 10, step=0.1), repr(gauge()))
        microphone.feeding = False

        # 3. CRM outputs: free slots 3 and 5 of the built-in actions, add at 3, move 2 to 5.
        wd.click("[data-testid=see-outputs]")
        check("\"See CRM outputs\" leads to the CRM outputs section",
              wait_for(lambda: js("return !!document.querySelector('[data-testid=section-PostProcessingSettings]')"), 30,
                       step=0.25))
        shoot("postprocessing-en")

        def action_keys():
            return sorted(a["key"] for a in backend_settings().get("post_process_actions") or [])

        def slot_filled(key):
            return js(f"return document.querySelector('[data-testid=slot-{key}]')?.dataset.filled ?? null")

        for key in (3, 5):
            wd.click(f"[data-testid=slot-{key}]")
            wait_for(lambda: js(f"return document.querySelector('[data-testid=slot-{key}]')"
                                "?.getAttribute('aria-pressed') === 'true'"), 10, step=0.1)
            wd.click("[data-testid=delete-action]")
            check(f"the action at slot {key} is deleted", wait_for(lambda: slot_filled(key) == "false", 15, step=0.25),
                  repr(action_keys()))
        check("the backend holds actions 1, 2 and 4", action_keys() == [1, 2, 4], repr(action_keys()))

        wd.click("[data-testid=slot-3]")
        check("an empty slot opens the editor",
              wait_for(lambda: js("return document.querySelector('[data-testid=editor-key]')?.value") == "3", 10,
                       step=0.1))
        wd.type_into("[data-testid=editor-name]", "Recap cleanup")
        wd.type_into("[data-testid=editor-prompt]", "Clean up ${output} without changing the meaning.")
        wd.click("[data-testid=editor-save]")
        check("the action is added at slot 3", wait_for(lambda: slot_filled(3) == "true", 15, step=0.25),
              repr(action_keys()))
        added = [a for a in backend_settings().get("post_process_actions") or [] if a["key"] == 3]
        check("the backend holds the new action at key 3",
              added and added[0]["name"] == "Recap cleanup" and added[0]["model"] is None, repr(added))

        wd.click("[data-testid=slot-2]")
        moved_name = [a["name"] for a in backend_settings().get("post_process_actions") or [] if a["key"] == 2]
        wd.click("[data-testid=edit-action]")
        wait_for(lambda: js("return document.querySelector('[data-testid=editor-key]')?.value") == "2", 10, step=0.1)
        wd.click("[data-testid=editor-key] option[value='5']")
        if js("return document.querySelector('[data-testid=editor-key]')?.value") != "5":
            js("const s = document.querySelector('[data-testid=editor-key]');"
               "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, '5');"
               "s.dispatchEvent(new Event('change', {bubbles: true})); return true;")
        wd.click("[data-testid=editor-save]")
        check("the action moves from slot 2 to slot 5",
              wait_for(lambda: slot_filled(5) == "true" and slot_filled(2) == "false", 15, step=0.25),
              repr(action_keys()))
        at_five = [a["name"] for a in backend_settings().get("post_process_actions") or [] if a["key"] == 5]
        check("the backend holds the moved action at key 5 only",
              action_keys() == [1, 3, 4, 5] and at_five == moved_name, f"{action_keys()!r} {at_five!r}")
        check("settings_store.json holds the same keys",
              wait_for(lambda: sorted(a["key"] for a in stored_settings().get("post_process_actions") or [])
                       == [1, 3, 4, 5], 10, step=0.25))

        # 4. Both sections in French.
        changed = page_call("change_app_language_setting", {"language": "fr"})
        check("the language is set to French", changed.get("ok"), repr(changed))
        wd.s("POST", "/refresh", {})
        check("the shell comes back after the reload", wait_for(lambda: screen() == "shell", 60, step=0.25),
              repr(screen()))
        check("the shell is in French", wait_for(lambda: js(
            "return document.querySelector('[data-testid=sidebar]')?.textContent.includes(\"Récap d'appel\")"), 20,
            step=0.25))
        wait_for(lambda: js("return !!document.querySelector('[data-testid=section-DictationSettings]')"), 30, step=0.25)
        shoot("dictation-fr")
        check("the CRM outputs section opens in French", go_to("postprocessing"))
        wd.click("[data-testid=slot-5]")
        wd.click("[data-testid=edit-action]")
        french = wait_for(lambda: js("return document.querySelector('[data-testid=action-editor] h3')?.textContent"),
                          10, step=0.1)
        check("the editor's title is French", french == "Modifier l'action", repr(french))
        shoot("postprocessing-fr")

        try:
            wd.call("DELETE", f"/session/{wd.session}", timeout=30)
        except Exception as error:
            print(f"closing the session: {error}", flush=True)
    finally:
        keep_log(log_file, ARTIFACTS)
        if microphone:
            microphone.stopped = True
        service.stop()
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)

    return check.verdict("call-recap and CRM-output end-to-end")


if __name__ == "__main__":
    sys.exit(main())
