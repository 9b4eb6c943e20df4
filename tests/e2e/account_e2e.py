#!/usr/bin/python3
"""Signing in end to end: the real program against an account service on 127.0.0.1.

Runs under dbus-run-session. Starts a gnome-keyring of its own in a temporary HOME (the
user's keyring is never touched), a virtual display, WebKitWebDriver, and a fake account
service that answers CORS for the application's origin only. The program learns the
service's address through the test switch. Each launch is one WebDriver session:
  1. a fresh profile shows the portal; signing in there leads to the shell and leaves
     the token in the credential store; the language is set to French;
  2. with the service stopped, the next start keeps the sign-in and shows the shell, in French;
  3. with the service refusing the token and its refresh, the next start shows the portal;
  4. creating an account there leads through onboarding (a sound server of the test's
     own answers the microphone check) to "ready" and the shell.
A screenshot of each screen goes to the artifact folder.
Usage: account_e2e.py <program> <artifact folder>
"""
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from account_service import APP_ORIGIN, EMAIL, PASSWORD, AccountService
from e2e_support import (Checks, ProgramDriver, end_run, free_port, print_log_tail, program_environment, start_desktop,
                         wait_for)

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
CREDENTIAL_SERVICE = "com.quillora.desktop"
check = Checks()
failures = check.failures




def stored_secret(env, entry):
    found = subprocess.run(["secret-tool", "lookup", "service", CREDENTIAL_SERVICE, "entry", entry], env=env,
                           capture_output=True, text=True, timeout=10)
    return found.stdout if found.returncode == 0 else None


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quillora-account-e2e-")
    port = free_port()
    env = program_environment(home, port)
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    processes = []
    service = AccountService(port)
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)

        driver = ProgramDriver(wd, env, PROGRAM, ARTIFACTS)
        screen, launch, quit_program, page_call = driver.screen, driver.launch, driver.quit_program, driver.page_call

        def shoot(name):
            check(f"no splash over the {name} screen", driver.shoot(name))

        # 1. Sign in from the portal of a fresh profile.
        service.start()
        launch()
        check("a fresh profile shows the portal", wait_for(lambda: screen() == "portal", 60, step=0.25), repr(screen()))
        shoot("1-portal")
        wd.type_into("input[name=email]", "  " + EMAIL + " ")
        wd.type_into("input[name=password]", "wrong password")
        wd.click("[data-testid=portal-submit]")
        message = wait_for(lambda: wd.script(
            "return document.querySelector('[data-testid=portal-message]')?.textContent ?? ''"), 20, step=0.25)
        check("a refused password shows the service's message", message == "Invalid email or password", repr(message))
        shoot("1-portal-refused")
        wd.script("document.querySelector('input[name=password]').select(); return true;")
        wd.s("POST", f"/element/{wd.element('input[name=password]')}/clear", {})
        wd.type_into("input[name=password]", PASSWORD)
        wd.click("[data-testid=portal-submit]")
        check("signing in shows the shell", wait_for(lambda: screen() == "shell", 30, step=0.25), repr(screen()))
        shoot("1-shell")
        logins = service.seen("POST", "/auth/login")
        check("the portal sends the trimmed address to the local service",
              [r[4] for r in logins] == [{"email": EMAIL, "password": "wrong password"},
                                         {"email": EMAIL, "password": PASSWORD}], repr(logins))
        origins = {r[2] for r in service.requests}
        check("every request comes from the application's origin", origins == {APP_ORIGIN}, repr(origins))
        check("the token is in the credential store",
              wait_for(lambda: stored_secret(env, "auth.token") == "token-user-1-1", 10, step=0.25),
              repr(stored_secret(env, "auth.token")))
        session_json = stored_secret(env, "auth.session")
        try:
            record = json.loads(session_json or "null")
        except ValueError:
            record = None
        check("the session is stored without its token",
              isinstance(record, dict) and record.get("token") is None and record.get("user", {}).get("id") == "user-1",
              repr(session_json))
        language = page_call("change_app_language_setting", {"language": "fr"})
        check("the main page sets the application language", language.get("ok"), repr(language))
        quit_program()

        # 2. The service is gone: the restored sign-in holds, the shell shows, in French.
        service.stop()
        launch()
        check("an unreachable service keeps the sign-in", wait_for(lambda: screen() == "shell", 60, step=0.25),
              repr(screen()))
        french = wait_for(lambda: wd.script(
            "return document.querySelector('[data-testid=sidebar]')?.textContent.includes(\"Récap d'appel\")"),
            20, step=0.25)
        check("the shell is in French after the language change", french,
              repr(wd.script("return document.querySelector('[data-testid=sidebar]')?.textContent")))
        shoot("2-shell-offline-fr")
        check("the token stays in the credential store", stored_secret(env, "auth.token") == "token-user-1-1")

        # A dictation started from the main page shows the recording pill, in French;
        # cancelling it from the main page hides the pill again.
        main_handle = wd.s("GET", "/window")
        handles = wait_for(lambda: len(wd.s("GET", "/window/handles")) >= 2 and wd.s("GET", "/window/handles"), 20)
        overlay_handle = next((h for h in (handles or []) if h != main_handle), None)
        if check("the recording overlay exists", overlay_handle is not None, repr(handles)):
            # The pill's page acts on events once its subscriptions are in place; events sent
            # before that are not replayed.
            wd.s("POST", "/window", {"handle": overlay_handle})
            mounted = wait_for(lambda: wd.script(
                "return document.querySelector('[data-testid=recording-overlay]')?.dataset.listening === 'true'"),
                30, step=0.25)
            check("the recording overlay's page listens", mounted)
            wd.s("POST", "/window", {"handle": main_handle})
            started = page_call("toggle_transcription_binding", {"bindingId": "transcribe"})
            check("the main page starts a dictation", started.get("ok"), repr(started))
            wd.s("POST", "/window", {"handle": overlay_handle})

            def pill():
                return wd.script("const p = document.querySelector('[data-testid=recording-overlay]');"
                                 "return p && {state: p.dataset.state, visible: p.dataset.visible,"
                                 "  said: p.querySelector('[aria-live]')?.textContent ?? ''}")
            expected = {"state": "recording", "visible": "true", "said": "Enregistrement en cours"}
            check("the pill shows the recording state, in French",
                  wait_for(lambda: pill() == expected, 20, step=0.25), repr(pill()))
            shoot("2-recording-overlay")
            wd.s("POST", "/window", {"handle": main_handle})
            cancelled = page_call("cancel_operation")
            check("the main page cancels the dictation", cancelled.get("ok"), repr(cancelled))
            wd.s("POST", "/window", {"handle": overlay_handle})
            check("the pill hides after the cancel",
                  wait_for(lambda: (pill() or {}).get("visible") == "false", 20, step=0.25), repr(pill()))
            wd.s("POST", "/window", {"handle": main_handle})
        quit_program()

        # 3. The service refuses the token and its refresh: the portal.
        service.refuse_tokens = True
        service.requests.clear()
        service.start()
        launch()
        check("a refused token and refresh lead to the portal", wait_for(lambda: screen() == "portal", 60, step=0.25),
              repr(screen()))
        shoot("3-portal-expired")
        sessions = service.seen("GET", "/auth/session")
        check("the start check sends the stored token",
              sessions and sessions[0][3] == "Bearer token-user-1-1", repr(sessions))
        check("one refresh was tried", len(service.seen("POST", "/auth/refresh")) == 1, repr(service.requests))
        check("signing out clears the stored token",
              wait_for(lambda: stored_secret(env, "auth.token") is None, 10, step=0.25),
              repr(stored_secret(env, "auth.token")))
        expired = wait_for(lambda: wd.script(
            "return document.querySelector('[data-testid=portal-message]')?.textContent ?? ''"), 10, step=0.25)
        check("the portal says the session expired, in French", expired == "Votre session a expiré. Reconnectez-vous pour continuer.",
              repr(expired))

        # 4. A new account goes to onboarding.
        service.refuse_tokens = False
        wd.script("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Créer un compte')"
                  "?.click(); return true;")
        wait_for(lambda: wd.script("return !!document.querySelector('input[name=confirm]')"), 10)
        wd.type_into("input[name=email]", "new@example.test")
        wd.type_into("input[name=password]", "new-password")
        wd.type_into("input[name=confirm]", "new-password")
        wd.click("[data-testid=portal-submit]")
        check("a new account starts onboarding", wait_for(lambda: screen() == "onboarding", 30, step=0.25),
              repr(screen()))
        check("the new account's token is stored",
              wait_for(lambda: stored_secret(env, "auth.token") == "token-user-new-1", 10, step=0.25),
              repr(stored_secret(env, "auth.token")))

        def step():
            return wd.script("return document.querySelector('[data-testid=onboarding]')?.dataset.step ?? null")

        walked = []
        for name, actions in [
            ("setup", [["Seul", "IndividuelSeul"], ["Continuer"]]),
            ("permissions", [["Continuer"]]),
            ("shortcut", [["Utiliser le raccourci par défaut"]]),
        ]:
            if not check(f"onboarding shows the {name} step", wait_for(lambda: step() == name, 20, step=0.25),
                         repr(step())):
                break
            shoot(f"4-onboarding-{name}")
            if name == "permissions":
                probed = page_call("probe_microphone_access")
                check("the microphone check reaches the test's sound server", probed == {"ok": True, "value": True},
                      repr(probed))
            for choices in actions:
                pressed = wait_for(lambda: any(wd.script(
                    "const b = [...document.querySelectorAll('[data-testid=onboarding] section button')]"
                    "  .find((e) => e.textContent.replace(/\\s+/g, '').startsWith(arguments[0].replace(/\\s+/g, ''))"
                    "    && !e.disabled);"
                    "if (b) b.click(); return !!b;", c) for c in choices), 20, step=0.25)
                check(f"the {name} step's button {choices[0]!r} can be pressed", pressed,
                      repr(wd.script("return document.querySelector('[data-testid=onboarding]')?.textContent")))
            walked.append(name)
        if walked == ["setup", "permissions", "shortcut"]:
            check("onboarding reaches the ready step", wait_for(lambda: step() == "ready", 20, step=0.25), repr(step()))
            shoot("4-onboarding-ready")
            wd.click("[data-testid=onboarding-finish]")
            check("finishing onboarding shows the shell", wait_for(lambda: screen() == "shell", 30, step=0.25),
                  repr(screen()))
            shoot("4-shell-new-account")
        quit_program()
    finally:
        end_run(env, home, ARTIFACTS, processes, [service])

    if failures:
        print_log_tail(os.path.join(ARTIFACTS, "quillora.log"))
    return check.verdict("sign-in end-to-end")


if __name__ == "__main__":
    sys.exit(main())
