#!/usr/bin/python3
"""The local engine end to end: a new account's onboarding downloads the speech model from
a server on 127.0.0.1, then dictations started from the main page reach both overlays.

Runs under dbus-run-session, with a keyring, a sound server, a virtual display and
WebKitWebDriver of its own, the fake account service, and a model server that serves the
generated speech model (it decodes "Hello world. This is Quillora!" whatever it hears) as
the built-in model's archive. The program runs from a copy whose resources folder holds a
catalogue naming that archive's digest; the test switch points the downloads at the server.
  1. A fresh profile chooses the local engine.
  2. The next start downloads the model at once (held by the server after its first MiB);
     a new account goes through onboarding, whose install step shows the bytes that came,
     the percentage and the stall while the download waits, to "ready" and the shell, the
     model active.
  3. An agent dictation from the main page, paused and resumed on the real recorder: the
     backend's first "agent-response" fills the agent panel that it opens.
  4. French through `app_language`: the next recording pill speaks French.
A screenshot of each screen goes to the artifact folder.
Usage: local_model_e2e.py <program> <artifact folder> <generated model folder>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from account_service import AccountService
from e2e_support import (Checks, ProgramDriver, free_port, generated_model_ready, keep_log, print_log_tail,
                         program_environment, program_log, spoken_wav, start_desktop, stop_all, wait_for)
from model_server import ModelServer, model_archive, program_copy

PROGRAM, ARTIFACTS, MODEL_DIR = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
LOCAL_MODEL = "parakeet-tdt-0.6b-v3-multilingual"
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
ASSET = "parakeet-v3-int8.tar.gz"
MODEL_TEXT = "Hello world. This is Quillora!"
check = Checks()
failures = check.failures




def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    home = tempfile.mkdtemp(prefix="quillora-local-e2e-")
    account_port, model_port = free_port(), free_port()
    env = program_environment(home, account_port, {"QUILLORA_TEST_MODEL_ASSETS": f"http://127.0.0.1:{model_port}"})
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    processes = []
    service = AccountService(account_port)
    archive = model_archive(MODEL_DIR, MODEL_FOLDER)
    models = ModelServer(model_port, ASSET, archive)
    program = program_copy(PROGRAM, home, archive, LOCAL_MODEL, ASSET, MODEL_FOLDER)
    speech = os.path.join(home, "speech.wav")
    spoken_wav(speech, "Hello world, this is a dictation test.")
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        service.start()
        models.start()

        driver = ProgramDriver(wd, env, program, ARTIFACTS)
        screen, shoot, launch = driver.screen, driver.shoot, driver.launch
        quit_program, page_call = driver.quit_program, driver.page_call

        def play_speech():
            subprocess.run(["paplay", "--device=out", speech], env=env, check=True, capture_output=True, timeout=60)

        # 1. A fresh profile chooses the local engine.
        launch()
        check("a fresh profile shows the portal", wait_for(lambda: screen() == "portal", 60, step=0.25), repr(screen()))
        chosen = page_call("change_transcription_engine_mode_setting", {"mode": "local"})
        check("the main page chooses the local engine", chosen.get("ok"), repr(chosen))
        check("nothing is downloaded while the cloud engine was on", models.downloads() == [], repr(models.requests))
        quit_program()

        # 2. The start fetches the model from the test's server; onboarding waits for it.
        launch()
        check("the start downloads the local model from the test's server",
              wait_for(lambda: len(models.downloads()) >= 1, 60, step=0.25), repr(models.requests))
        check("the download asks for the catalogue's asset", models.downloads()[:1] == [("GET", f"/models/{ASSET}", None)],
              repr(models.requests))
        check("the portal shows", wait_for(lambda: screen() == "portal", 60, step=0.25), repr(screen()))
        wd.script("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Créer un compte')"
                  "?.click(); return true;")
        check("the portal offers account creation",
              wait_for(lambda: wd.script("return !!document.querySelector('input[name=confirm]')"), 10))
        wd.type_into("input[name=email]", "local@example.test")
        wd.type_into("input[name=password]", "local-password")
        wd.type_into("input[name=confirm]", "local-password")
        wd.click("[data-testid=portal-submit]")
        check("a new account starts onboarding", wait_for(lambda: screen() == "onboarding", 30, step=0.25), repr(screen()))

        step, press = driver.onboarding_step, driver.press_onboarding

        walked = []
        for name, labels in [("setup", ["Solo", "Continue setup"]), ("permissions", ["Continue"]),
                             ("shortcut", ["Use default shortcut"])]:
            if not check(f"onboarding shows the {name} step", wait_for(lambda: step() == name, 20, step=0.25),
                         repr(step())):
                break
            shoot(f"2-onboarding-{name}")
            if not all(check(f"the {name} step's button {label!r} can be pressed", press(label)) for label in labels):
                break
            walked.append(name)
        if walked == ["setup", "permissions", "shortcut"]:
            steps = wd.script("return [...document.querySelectorAll('[data-testid=onboarding] ol button')]"
                              ".map((b) => b.textContent)")
            check("the step list holds the install step", steps == ["Setup", "Permissions", "Shortcut", "Install", "Ready"],
                  repr(steps))
            check("onboarding shows the install step while the model downloads",
                  wait_for(lambda: step() == "install", 20, step=0.25), repr(step()))
            # The server holds the transfer after its first MiB: the step shows the bytes that
            # came and the percentage, then that the transfer is stalled.
            def status():
                return wd.script("return document.querySelector('[data-testid=download-status]')?.textContent ?? ''")
            held = wait_for(lambda: (lambda t: t if t.startswith("1 MB / ") and "%" in t else None)(status()), 20, step=0.25)
            check("the install step shows the held download's bytes and percentage", held is not None, repr(status()))
            stalled = wait_for(lambda: "stalled" in status(), 25, step=0.25)
            check("the install step shows that the held download is stalled", stalled, repr(status()))
            shoot("2-onboarding-install")
            models.release()
            check("onboarding reaches the ready step once the model is in place",
                  wait_for(lambda: step() == "ready", 120, step=0.25), repr(step()))
            shoot("2-onboarding-ready")
            wd.click("[data-testid=onboarding-finish]")
            check("finishing onboarding shows the shell", wait_for(lambda: screen() == "shell", 60, step=0.25),
                  repr(screen()))
            shoot("2-shell")
        models.release()
        current = wait_for(lambda: (page_call("get_current_model") or {}).get("value") == LOCAL_MODEL, 30, step=0.5)
        check("the downloaded model is the active one", current, repr(page_call("get_current_model")))
        folder = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "models", MODEL_FOLDER)
        check("the model is unpacked into the models folder",
              os.path.isfile(os.path.join(folder, "encoder-model.int8.onnx")), repr(folder))
        check("the model was fetched once", len(models.downloads()) == 1, repr(models.requests))

        # 3. An agent dictation from the main page; its answer reaches the agent panel.
        main_handle = wd.s("GET", "/window")
        wd.script("window.__e2eStates = []; window.__QUILLORA__.listen('transcription-lifecycle',"
                  "  (e) => window.__e2eStates.push(e.payload?.state)); return true;")

        def states():
            return wd.script("return window.__e2eStates")

        def lifecycle_reached(state, after=0, timeout=60):
            return wait_for(lambda: state in (states() or [])[after:], timeout, step=0.25)

        # The only language model is the built-in cloud's, which needs the sign-in token:
        # without the stored token the agent answers with its own error, and nothing leaves
        # this machine.
        cleared = page_call("clear_secure_auth_token")
        check("the main page clears the stored token", cleared.get("ok"), repr(cleared))

        def agent_dictation(pause):
            seen = len(states() or [])
            started = page_call("toggle_transcription_binding", {"bindingId": "agent_key"})
            check("the main page starts an agent dictation", started == {"ok": True, "value": "starting"}, repr(started))
            check("the dictation records", lifecycle_reached("recording", seen), repr(states()))
            play_speech()
            if pause:
                seen = len(states() or [])
                paused = page_call("toggle_pause")
                check("pausing the real recording answers true", paused == {"ok": True, "value": True}, repr(paused))
                check("the dictation is paused", lifecycle_reached("paused", seen), repr(states()))
                seen = len(states() or [])
                resumed = page_call("toggle_pause")
                check("resuming answers false", resumed == {"ok": True, "value": False}, repr(resumed))
                check("the dictation records again", lifecycle_reached("recording", seen), repr(states()))
                play_speech()
            seen = len(states() or [])
            stopped = page_call("toggle_transcription_binding", {"bindingId": "agent_key"})
            check("the main page stops the agent dictation", stopped == {"ok": True, "value": "stopping"}, repr(stopped))
            check("the agent dictation completes", lifecycle_reached("completed", seen, 180), repr(states()))

        def agent_handle():
            for handle in wd.s("GET", "/window/handles"):
                if handle == main_handle:
                    continue
                wd.s("POST", "/window", {"handle": handle})
                if wd.script("return document.readyState === 'complete'"
                             "  && !!document.querySelector('[data-testid=agent-overlay]')"):
                    return handle
            return None

        def panel():
            return wd.script("const q = (s) => document.querySelector(s)?.textContent ?? null;"
                             "return {question: q('[data-testid=agent-panel] p'), error: q('[data-testid=agent-error]'),"
                             "  thinking: !!document.querySelector('[data-testid=agent-thinking]')}")

        # The first answer opens the panel, whose page loads only then: it is sent the
        # answer once loaded, so one dictation fills it.
        agent_dictation(pause=True)
        agent = wait_for(agent_handle, 60, step=0.5)
        if check("the agent panel opens", agent is not None):
            expected = {"question": f"\u201c{MODEL_TEXT}\u201d",
                        # The panel's texts are English, and so is its error.
                        "error": "The assistant could not answer. Try again in a moment.", "thinking": False}
            wd.s("POST", "/window", {"handle": agent})
            filled = wait_for(lambda: panel() == expected, 30, step=0.25)
            check("the first answer fills the agent panel", filled, repr(panel()))
            shoot("3-agent-overlay")
        wd.s("POST", "/window", {"handle": main_handle})

        # 4. French through the setting: the next recording pill speaks French.
        french = page_call("change_app_language_setting", {"language": "fr"})
        check("the main page sets the application language", french.get("ok"), repr(french))
        overlay = driver.window_showing("[data-testid=recording-overlay]")
        if check("the recording overlay exists", overlay is not None):
            started = page_call("toggle_transcription_binding", {"bindingId": "transcribe"})
            check("the main page starts a dictation", started.get("ok"), repr(started))
            wd.s("POST", "/window", {"handle": overlay})

            def pill():
                p = driver.pill() or {}
                return {k: p.get(k) for k in ("state", "visible", "said")}
            shown = wait_for(lambda: pill().get("visible") == "true", 30, step=0.25)
            check("the next pill is in French",
                  shown and pill() == {"state": "recording", "visible": "true", "said": "Enregistrement en cours"},
                  repr(pill()))
            shoot("4-recording-overlay-fr")
            wd.s("POST", "/window", {"handle": main_handle})
            cancelled = page_call("cancel_operation")
            check("the main page cancels the dictation", cancelled.get("ok"), repr(cancelled))
        quit_program()
    finally:
        log = program_log(env)
        keep_log(log, ARTIFACTS)
        if failures or sys.exc_info()[0] is not None:
            print_log_tail(log)
        service.stop()
        models.stop()
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)

    return check.verdict("local-model end-to-end")


if __name__ == "__main__":
    sys.exit(main())
