#!/usr/bin/python3
"""The tray's items and the controls beside them, as a new user meets them: the real
program, signed in against the fake account service, driven through WebKitWebDriver, with
a tray host (tests/e2e/tray_panel.py) on the session bus.

  1. With the main window left on the history section and closed, the tray's
     "Settings..." brings it back on the Settings section.
  2. With an empty history, the tray's "Copy Last Transcript" brings the main window up
     with one notice saying there is nothing to copy, and leaves the clipboard alone.
  3. Exports through the pages' bridge: a note asked for as PDF or JSON, and the history
     asked for as PDF, are refused with an error; Markdown is answered, and so is every
     history format the README names.
  4. Launched with --no-tray, the program registers no tray item at all (the host hears
     nothing), and the main window still shows.
Usage: tray_controls_e2e.py <program> <artifact folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from account_service import EMAIL, PASSWORD, AccountService
from e2e_support import (Checks, ProgramDriver, free_port, keep_log, print_log_tail, program_environment, program_log,
                         start_desktop, stop_all, wait_for)
from signed_in_session import WATCH_NOTICES
from tray_panel import TrayPanel

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
REFUSED = "unsupported export format"
check = Checks()


def visible_main_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillora$"], env=env,
                           capture_output=True, text=True)
    return found.stdout.split()


def clipboard(env):
    said = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True, text=True,
                          timeout=10)
    return said.stdout if said.returncode == 0 else None


def signed_in(driver, name):
    screen = wait_for(lambda: driver.screen() in ("portal", "shell") and driver.screen(), 60, step=0.25)
    if screen == "portal":
        driver.wd.type_into("input[name=email]", EMAIL)
        driver.wd.type_into("input[name=password]", PASSWORD)
        driver.wd.click("[data-testid=portal-submit]")
    return check(f"{name}: the main page shows the shell", wait_for(lambda: driver.screen() == "shell", 60, step=0.25),
                 repr(driver.screen()))


def close_main_window(driver, env):
    closed = driver.js("const b = document.querySelector('[data-testid=title-bar] button[aria-label=Close]');"
                       "if (b) b.click(); return !!b;")
    return closed and wait_for(lambda: not visible_main_windows(env), 15)


def with_tray(driver, panel, env):
    js = driver.js
    if not check("the tray icon registers with the host", panel.wait_for_item()):
        return
    if not check("the tray menu offers Settings... and Copy Last Transcript",
                 wait_for(lambda: {"Settings...", "Copy Last Transcript"} <= {l for _, l in panel.menu()}, 15)):
        return

    # 1. Settings... opens the Settings section, whichever section was shown last.
    js("document.querySelector('[data-testid=sidebar] [data-section=history]')?.click(); return true;")
    check("the history section is shown",
          wait_for(lambda: js("return document.querySelector('main')?.dataset.section") == "history", 15, step=0.25))
    if not check("closing hides the main window", close_main_window(driver, env)):
        return
    check("the tray's Settings... brings the main window back",
          panel.click("Settings...") and wait_for(lambda: visible_main_windows(env), 15))
    check("the tray's Settings... opens the Settings section",
          wait_for(lambda: js("return document.querySelector('main')?.dataset.section") == "settings", 15, step=0.25),
          repr(js("return document.querySelector('main')?.dataset.section")))
    driver.shoot("tray-settings")

    # 2. Copy Last Transcript with an empty history says so where the user looks.
    subprocess.run(["xclip", "-selection", "clipboard"], input="before", env=env, text=True, timeout=10)
    if not check("closing hides the main window again", close_main_window(driver, env)):
        return
    driver.wd.script(WATCH_NOTICES)
    check("the tray's Copy Last Transcript is clicked", panel.click("Copy Last Transcript"))
    check("the main window comes up for the notice", wait_for(lambda: visible_main_windows(env), 15))
    def notices():
        return [n for n in (driver.js("return window.__notices") or []) if n[0] != "success"]
    wait_for(lambda: notices() or None, 15, step=0.25)
    time.sleep(1)  # a second notice would come within this
    told = notices()
    check("one notice says there is nothing to copy",
          len(told) == 1 and told[0][0] == "info" and told[0][1] == "Nothing to copy yet"
          and "history is empty" in (told[0][2] or ""), repr(told))
    check("the clipboard is left alone", clipboard(env) == "before", repr(clipboard(env)))
    driver.shoot("tray-nothing-to-copy")

    # 3. Exports answer the format asked for or refuse it.
    note = driver.page_call("create_note", {"title": "Plan", "content": "body"})
    if check("a note is made", note.get("ok"), repr(note)):
        note_id = note["value"]["id"]
        for fmt in ("pdf", "json"):
            answer = driver.page_call("export_note", {"id": note_id, "format": fmt})
            check(f"a note asked for as {fmt} is refused", not answer.get("ok") and REFUSED in answer.get("error", ""),
                  repr(answer))
        answer = driver.page_call("export_note", {"id": note_id, "format": "md"})
        check("a note asked for as md is Markdown", answer.get("ok") and answer["value"].startswith("# Plan"),
              repr(answer))
    answer = driver.page_call("export_history_entries", {"format": "pdf"})
    check("the history asked for as pdf is refused", not answer.get("ok") and REFUSED in answer.get("error", ""),
          repr(answer))
    # Every format the README names for "Export my data" is written.
    with open(os.path.join(HERE, "..", "..", "README.md"), encoding="utf-8") as f:
        readme = " ".join(f.read().split())
    named = re.search(r'"Export my data" writes the history as ([A-Za-z, ]+?) \(', readme)
    formats = re.split(r", | or ", named.group(1)) if named else []
    check("the README names the history's export formats", bool(formats))
    # The Settings section's export row names the same formats.
    row = driver.js("const r = [...document.querySelectorAll('main .qx-pref-row')]"
                    "  .find((e) => e.querySelector('[data-testid=history-export]'));"
                    "return r ? r.textContent : document.querySelector('main')?.textContent ?? null") or ""
    check("the Settings section's export row names every format the README names",
          formats and all(name in row for name in formats), repr(row))
    extension = {"TXT": "txt", "CSV": "csv", "Markdown": "md", "JSON": "json"}
    for name in formats:
        answer = driver.page_call("export_history_entries", {"format": extension.get(name, name)})
        check(f"the history is exported as {name}, as the README says", answer.get("ok"), repr(answer))
    answer = driver.page_call("export_history_entries", {"format": "md"})
    check("the history asked for as md is Markdown", answer.get("ok") and answer["value"].startswith("# Quillora"),
          repr(answer))


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quillora-tray-controls-")
    port = free_port()
    env = program_environment(home, port)
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    log = program_log(env)
    processes = []
    service = AccountService(port)
    panel = None
    try:
        # The account service holds its port first: the desktop's own servers pick free
        # ports too, and one could otherwise be handed the same number.
        service.start()
        wd = start_desktop(env, home, ARTIFACTS, processes)
        panel = TrayPanel(env)
        driver = ProgramDriver(wd, env, PROGRAM, ARTIFACTS)
        if check("the tray host owns its name", panel.start()):
            driver.launch()
            if signed_in(driver, "a launch with the tray"):
                with_tray(driver, panel, env)
            driver.quit_program()

        # 4. --no-tray: no item, hidden or not, reaches the host (a new one, which has
        # heard nothing yet).
        panel.stop()
        check("the tray host owns its name again", panel.start())
        created = wd.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": PROGRAM, "args": ["--no-tray"]}}}}, timeout=120)
        wd.session = created["sessionId"]
        if signed_in(driver, "a launch with --no-tray"):
            check("the main window shows", wait_for(lambda: visible_main_windows(env), 15))
            check("no tray item registers with the host", not panel.wait_for_item(timeout=8))
        driver.quit_program()
    except Exception as error:  # a broken step fails the run with its reason
        check("the run completes", False, repr(error))
    finally:
        if check.failures:
            print_log_tail(log, 120)
        keep_log(log, ARTIFACTS)
        if panel:
            panel.stop()
        service.stop()
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)
    return check.verdict("tray controls")


if __name__ == "__main__":
    sys.exit(main())
