#!/usr/bin/python3
"""The real program on a desktop without a tray host (no StatusNotifier watcher on the
session bus, as in GNOME's default session), with a window manager: a hidden start shows
the main window; closing it minimises it and the page says once that Quillora keeps
running; a tray host that appears later takes the close again (the window is hidden), and
once it is gone the close minimises again.
Usage: no_tray_e2e.py <program> <artifact folder>
"""
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, free_port, print_log_tail, keep_log, program_environment, program_log,
                         read_text, start_display, start_driver, start_keyring, start_sound_server, stop_all, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = "org.kde.StatusNotifierWatcher"
# The notice's texts in the pages' two languages (ui/src/i18n/locales).
NOTICE = ("Quillora keeps running for your dictation shortcut.", "Quillora reste actif pour votre raccourci de dictée.")


def name_owned(env, name):
    said = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                          env=env, capture_output=True, text=True).stdout
    return said.strip().endswith("true")


def start_window_manager(env, artifacts, processes):
    """openbox, once it manages the screen: minimising is the window manager's to do."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=open(os.path.join(artifacts, "openbox.log"), "w"))
    processes.append((wm, False))
    managed = wait_for(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                             capture_output=True, text=True).stdout, 60)
    if not managed:
        raise RuntimeError("openbox did not start managing the virtual display")


def window_state(env):
    """"Normal", "Iconic", "Withdrawn" (hidden), or None without a main window. The
    toolkit makes more than one window by the title: the one the window manager gives a
    state is the main window."""
    said = subprocess.run(["xdotool", "search", "--name", "^Quillora$"], env=env, capture_output=True, text=True)
    ids = said.stdout.split()
    if not ids:
        return None
    for wid in ids:
        state = subprocess.run(["xprop", "-id", wid, "WM_STATE"], env=env, capture_output=True, text=True).stdout
        for name in ("Normal", "Iconic", "Withdrawn"):
            if f"window state: {name}" in state:
                return name
    return "Withdrawn"


def main():
    program, artifacts = sys.argv[1], sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    check = Checks()
    home = tempfile.mkdtemp(prefix="quillora-no-tray-")
    env = program_environment(home, free_port())
    log = program_log(env)
    processes = []
    try:
        start_keyring(env, processes)
        start_sound_server(env, home, artifacts, processes)
        env["DISPLAY"] = start_display(processes, env)
        start_window_manager(env, artifacts, processes)
        driver = ProgramDriver(start_driver(env, artifacts, processes), env, program, artifacts)
        if not check("no tray host is on the session bus", not name_owned(env, WATCHER)):
            return check.verdict("no tray")

        # A hidden start: with no tray to hide into it becomes an interactive launch.
        created = driver.wd.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--start-hidden"]}}}}, timeout=120)
        driver.wd.session = created["sessionId"]
        check("the hidden start warns that the tray is unavailable",
              wait_for(lambda: "Tray unavailable while launch requested hidden; forcing main window visible"
                       in read_text(log), 20))
        check("the hidden start shows the main window", wait_for(lambda: window_state(env) == "Normal", 20),
              repr(window_state(env)))
        check("the page is past its loading screen",
              wait_for(lambda: driver.screen() not in (None, "loading"), 30), repr(driver.screen()))

        def close_from_title_bar():
            return driver.js("const b = document.querySelector('[data-testid=title-bar] button[aria-label=Close]');"
                             "if (b) b.click(); return !!b;")

        def notices():
            return driver.js("return [...document.querySelectorAll('[data-testid=toast]')]"
                             "  .filter((e) => arguments[0].some((s) => e.textContent.includes(s))).length", NOTICE)

        def bring_back():
            """A second launch brings the main window forward and ends."""
            again = subprocess.run([program], env=env, capture_output=True, timeout=30)
            return again.returncode == 0 and wait_for(lambda: window_state(env) == "Normal", 15)

        # Closed twice without a tray: minimised each time, said once.
        for round in (1, 2):
            check(f"close {round}: the title bar's close is clicked", close_from_title_bar())
            check(f"close {round}: the window is minimised, not hidden",
                  wait_for(lambda: window_state(env) == "Iconic", 15), repr(window_state(env)))
            check(f"close {round}: the page says once that Quillora keeps running",
                  wait_for(lambda: notices() == 1, 10), repr(notices()))
            check(f"close {round}: a second launch brings the window back", bring_back(), repr(window_state(env)))
        text = read_text(log)
        check("the log says the window was minimised for want of a tray",
              text.count("minimised instead of hidden (no tray host holds the tray icon); Quillora keeps running") == 2)
        check("the log never says it was hidden to a tray", "hidden to tray" not in text)

        # A tray host appears: the item registers with it and the close hides again.
        host = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "tray_host_service.py")], env=env,
                                stdout=subprocess.PIPE, text=True)
        processes.append((host, False))
        check("the tray host owns its name", host.stdout.readline().strip() == "ready")
        check("the tray icon registers with the host that appeared",
              host.stdout.readline().startswith("registered ") and
              wait_for(lambda: "A tray host took the tray icon" in read_text(log), 15))
        check("with a tray host, the close is clicked", close_from_title_bar())
        check("with a tray host, the window is hidden", wait_for(lambda: window_state(env) == "Withdrawn", 15),
              repr(window_state(env)))
        check("the log says the window went to the tray",
              wait_for(lambda: "main CloseRequested tray_visible=true" in read_text(log), 10))
        check("a second launch brings the hidden window back", bring_back(), repr(window_state(env)))

        # The host goes away: the close minimises again, and says nothing more.
        host.terminate()
        host.wait(10)
        check("the program knows the tray host went away",
              wait_for(lambda: "The tray host went away" in read_text(log), 15))
        check("after the host went, the close is clicked", close_from_title_bar())
        check("after the host went, the window is minimised", wait_for(lambda: window_state(env) == "Iconic", 15),
              repr(window_state(env)))
        time.sleep(0.5)
        check("still one notice in the run", notices() == 1, repr(notices()))
        driver.quit_program()
    finally:
        if check.failures:
            print_log_tail(log)
        keep_log(log, artifacts)
        stop_all(processes)
        subprocess.run(["rm", "-rf", home])
    return check.verdict("no tray")


if __name__ == "__main__":
    sys.exit(main())
