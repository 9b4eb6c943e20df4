#!/usr/bin/python3
"""A day's use ended from the tray, again and again: the real program, signed in against
the fake account service with the generated speech model installed, driven through
WebKitWebDriver, with a tray host (tests/e2e/tray_panel.py) on the session bus.

Each run launches the program, starts the tray host after the launch, closes the main
window and opens it again from the tray's "Settings..." three times, dictates twice from
the main page, changes two settings and clicks the tray's "Quit": the program ends with
status 0 and writes nothing on its error output that tells of a fault (a GLib critical, a
sanitizer report, an abort). The runs share the desktop's services and the
user's data, as one user's days do. The last run starts the tray host before the launch:
the WebDriver session starts beside it, and the tray's "Settings..." brings back the page
the session reads.
Usage: tray_quit_e2e.py <program> <artifact folder> <generated model folder> <insertion target> [runs]
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
from types import SimpleNamespace

sys.dont_write_bytecode = True  # nothing written into the source tree
from account_service import EMAIL, PASSWORD, AccountService
from e2e_support import (Checks, ProgramDriver, free_port, generated_model_ready, keep_log, prepare_local_engine_user,
                         print_log_tail, program_environment, program_log, read_text, spoken_wav, start_desktop,
                         stop_all, wait_for)
from signed_in_session import focus
from tray_panel import TrayPanel

PROGRAM, ARTIFACTS, MODEL_DIR = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
TARGET = os.path.abspath(sys.argv[4])
RUNS = int(sys.argv[5]) if len(sys.argv) > 5 else 20
# What the program's error output may never hold: a GLib critical, a sanitizer's report,
# the C++ runtime's last words.
FAULT_MARKS = ("-CRITICAL **", "ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer", "terminate called",
               "Aborted")
check = Checks()

# The program as WebKitWebDriver starts it: a script that runs it, passes SIGTERM on, and
# writes its exit status (or the signal that ended it, as 128 + number) to a file, one line
# a run, and its error output to another.
WRAPPER = """#!/bin/bash
"$QUILLORA_E2E_PROGRAM" "$@" 2>>"$QUILLORA_E2E_STDERR" &
child=$!
trap 'kill -TERM $child 2>/dev/null' TERM INT
while true; do
  wait $child
  status=$?
  kill -0 $child 2>/dev/null || break
done
echo $status >>"$QUILLORA_E2E_STATUS"
exit $status
"""


def main():
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    home = tempfile.mkdtemp(prefix="quillora-tray-quit-")
    port = free_port()
    statuses, stderr = os.path.join(home, "statuses"), os.path.join(home, "stderr")
    env = program_environment(home, port, {"QUILLORA_E2E_PROGRAM": PROGRAM, "QUILLORA_E2E_STATUS": statuses,
                                           "QUILLORA_E2E_STDERR": stderr})
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    wrapper = os.path.join(home, "quillora")
    with open(wrapper, "w") as f:
        f.write(WRAPPER)
    os.chmod(wrapper, stat.S_IRWXU)
    app_dir = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")
    prepare_local_engine_user(app_dir, MODEL_DIR, "toggle")
    speech = os.path.join(home, "speech.wav")
    spoken_wav(speech, "Hello there.", speed="170")
    log = program_log(env)
    processes = []
    service = AccountService(port)
    panel = None
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        service.start()
        panel = TrayPanel(env)
        driver = ProgramDriver(wd, env, wrapper, ARTIFACTS)
        for run in range(1, RUNS + 1):
            host_first = run == RUNS
            if not one_run(run, driver, panel, env, speech, statuses, stderr, host_first):
                break
    except Exception as error:  # a broken step fails the run with its reason
        check("the runs complete", False, repr(error))
    finally:
        if check.failures:
            print_log_tail(log, 120)
            print("the program's error output, last lines:\n" + "\n".join(read_text(stderr).splitlines()[-60:]))
        keep_log(log, ARTIFACTS)
        if os.path.exists(stderr):
            shutil.copy2(stderr, os.path.join(ARTIFACTS, "program-stderr.txt"))
        if panel:
            panel.stop()
        service.stop()
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)
    return check.verdict("tray quit")


def visible_main_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillora$"], env=env,
                           capture_output=True, text=True)
    return found.stdout.split()


def one_run(run, driver, panel, env, speech, statuses, stderr, host_first):
    """One launch to its tray Quit; False once a step failed (the next runs would tell nothing)."""
    wd, js, page_call = driver.wd, driver.js, driver.page_call
    ended_before = len(read_text(statuses).split())
    errors_before = len(read_text(stderr))
    name = f"run {run}"
    if host_first:
        name += " (tray host before the launch)"
        if not check(f"{name}: the tray host owns its name", panel.start()):
            return False
    try:
        driver.launch()
    except RuntimeError as error:
        check(f"{name}: the WebDriver session starts", False, str(error))
        return False
    screen = wait_for(lambda: driver.screen() in ("portal", "shell") and driver.screen(), 60, step=0.25)
    if screen == "portal":
        wd.type_into("input[name=email]", EMAIL)
        wd.type_into("input[name=password]", PASSWORD)
        wd.click("[data-testid=portal-submit]")
    if not check(f"{name}: the main page shows the shell", wait_for(lambda: driver.screen() == "shell", 60, step=0.25),
                 repr(driver.screen())):
        return False
    if not host_first and not check(f"{name}: the tray host owns its name", panel.start()):
        return False
    if not check(f"{name}: the tray icon registers with the host", panel.wait_for_item()):
        return False
    if not check(f"{name}: the tray menu offers Settings... and Quit",
                 wait_for(lambda: {"Settings...", "Quit"} <= {label for _, label in panel.menu()}, 15)):
        return False

    # The window closed to the tray and brought back from it, three times.
    for round in (1, 2, 3):
        closed = js("const b = document.querySelector('[data-testid=title-bar] button[aria-label=Close]');"
                    "if (b) b.click(); return !!b;")
        if not check(f"{name}: close {round} hides the main window",
                     closed and wait_for(lambda: not visible_main_windows(env), 15)):
            return False
        if not check(f"{name}: the tray's Settings... brings it back {round}",
                     panel.click("Settings...") and wait_for(lambda: visible_main_windows(env), 15)):
            return False
    if not check(f"{name}: the page answers after the window came back",
                 wait_for(lambda: driver.screen() == "shell", 15, step=0.25), repr(driver.screen())):
        return False

    # Two dictations from the main page into the text field of insertion_target.
    field = os.path.join(env["HOME"], f"field-{run}.txt")
    target = subprocess.Popen([TARGET, field], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return dictate_and_quit(name, run, driver, panel, env, speech, statuses, stderr, field, ended_before,
                                errors_before)
    finally:
        target.terminate()
        target.wait(10)


def dictate_and_quit(name, run, driver, panel, env, speech, statuses, stderr, field, ended_before, errors_before):
    wd, js, page_call = driver.wd, driver.js, driver.page_call
    if not check(f"{name}: the text field opens", wait_for(lambda: os.path.exists(field), 30, step=0.25)):
        return False
    wd.script("window.__e2eStates = []; window.__QUILLORA__.listen('transcription-lifecycle',"
              "  (e) => window.__e2eStates.push(e.payload?.state)); return true;")

    def reached(state, after):
        return wait_for(lambda: state in (js("return window.__e2eStates") or [])[after:], 60, step=0.25)
    for dictation in (1, 2):
        if not check(f"{name}: the text field has the focus for dictation {dictation}",
                     focus(SimpleNamespace(env=env), "Insertion target")):
            return False
        seen = len(js("return window.__e2eStates") or [])
        started = page_call("toggle_transcription_binding", {"bindingId": "transcribe"})
        if not check(f"{name}: dictation {dictation} records", started.get("ok") and reached("recording", seen),
                     repr((started, js("return window.__e2eStates")))):
            return False
        subprocess.run(["paplay", "--device=out", speech], env=env, check=True, capture_output=True, timeout=60)
        seen = len(js("return window.__e2eStates") or [])
        stopped = page_call("toggle_transcription_binding", {"bindingId": "transcribe"})
        if not check(f"{name}: dictation {dictation} completes", stopped.get("ok") and reached("completed", seen),
                     repr((stopped, js("return window.__e2eStates")))):
            return False

    # Two settings changed.
    for command, args in (("change_append_trailing_space_setting", {"enabled": run % 2 == 1}),
                          ("change_overlay_position_setting", {"position": "top" if run % 2 else "bottom"})):
        changed = page_call(command, args)
        if not check(f"{name}: {command} is saved", changed.get("ok"), repr(changed)):
            return False

    # The tray's Quit ends the program with status 0 and nothing on its error output.
    if not check(f"{name}: the tray's Quit is clicked", panel.click("Quit")):
        return False
    ended = wait_for(lambda: len(read_text(statuses).split()) > ended_before, 30, step=0.1)
    status = read_text(statuses).split()[-1] if ended else None
    faults = [line for line in read_text(stderr)[errors_before:].splitlines() if any(m in line for m in FAULT_MARKS)]
    ok = check(f"{name}: the program ends with status 0", status == "0", repr(status))
    ok = check(f"{name}: the error output tells of no fault", not faults, repr(faults[:5])) and ok
    try:
        wd.call("DELETE", f"/session/{wd.session}", timeout=30)
    except Exception:
        pass  # the program is gone: the session went with it
    panel.stop()
    return ok


if __name__ == "__main__":
    sys.exit(main())
