#!/usr/bin/python3
"""The program on a session bus whose secrets service owns its name and never answers
(silent_secrets_service.py): the window shows within the usual start-up time, SIGTERM
ends a running program, SIGTERM ends it at any moment of its start-up, and the pages'
settings reply says the keyring is unavailable. Then without any session bus, started as
a user starts it (no test switch): the page loads and SIGTERM ends it with status 0.
Usage: silent_keyring_e2e.py <program> <artifact folder>
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, free_port, keep_log, print_log_tail, program_environment, program_log,
                         read_text, start_display, start_driver, start_sound_server, stop_all, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
# A start-up that waited for the secrets service would take a whole D-Bus timeout (25 s)
# per read; the usual start-up on a busy machine takes a few seconds.
WINDOW_WITHIN_S = 15
EXIT_WITHIN_S = 5


def main_window_open(env):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return '"Quillora"' in tree


def ended_within(process, seconds):
    try:
        process.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def main():
    program, artifacts = sys.argv[1], sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    check = Checks()
    home = tempfile.mkdtemp(prefix="quillora-silent-keyring-")
    env = program_environment(home, free_port())
    processes = []
    try:
        service = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "silent_secrets_service.py")], env=env,
                                   stdout=subprocess.PIPE, text=True)
        processes.append((service, False))
        if not check("the silent secrets service owns its name", service.stdout.readline().strip() == "ready"):
            return check.verdict("silent keyring")
        start_sound_server(env, home, artifacts, processes)
        env["DISPLAY"] = start_display(processes, env)

        # A whole start: the window within the usual time, then SIGTERM ends the loop.
        started = time.monotonic()
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shown = wait_for(lambda: main_window_open(env) or app.poll() is not None, WINDOW_WITHIN_S + 30, step=0.1)
        took = time.monotonic() - started
        check(f"the window shows within {WINDOW_WITHIN_S} s", shown and app.poll() is None and took < WINDOW_WITHIN_S,
              f"{took:.1f} s")
        def first_read_ms():
            found = re.search(r"\[startup\] get_settings_fast \u2014 (\d+)ms", read_text(program_log(env)))
            return int(found.group(1)) if found else None
        wait_for(lambda: first_read_ms() is not None, 10, step=0.1)
        check("the settings' first read did not wait for the secrets service",
              first_read_ms() is not None and first_read_ms() < 1000, repr(first_read_ms()))
        app.send_signal(signal.SIGTERM)
        check(f"SIGTERM ends the running program within {EXIT_WITHIN_S} s", ended_within(app, EXIT_WITHIN_S))
        if app.poll() is None:
            app.kill()
            app.wait()
        keep_log(program_log(env), artifacts)

        # SIGTERM at moments of the start-up: each start ends within the limit.
        for delay in (0.2, 0.6, 1.2, 2.0):
            app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            app.send_signal(signal.SIGTERM)
            check(f"SIGTERM {delay} s into the start-up ends it within {EXIT_WITHIN_S} s",
                  ended_within(app, EXIT_WITHIN_S))
            if app.poll() is None:
                app.kill()
                app.wait()
            wait_for(lambda: not main_window_open(env), 10, step=0.1)

        # No session bus at all, and no test switch: the start a user's own session makes
        # (no tray can register, so the window opens when the wait for one ends, and the
        # web engine loads beside the toolkit). Each start's page loads, and SIGTERM ends it.
        alone = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
        alone.pop("QUILLORA_TEST_AUTOMATION")
        for run in range(1, 4):
            log_before = len(read_text(program_log(env)))
            app = subprocess.Popen([program], env=alone, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            loaded = wait_for(lambda: "Main webview page load Finished" in read_text(program_log(env))[log_before:]
                              or app.poll() is not None, 30, step=0.1)
            check(f"without a session bus, start {run}'s page loads", loaded and app.poll() is None)
            app.send_signal(signal.SIGTERM)
            ended = ended_within(app, EXIT_WITHIN_S)
            check(f"without a session bus, SIGTERM ends start {run} with status 0 within {EXIT_WITHIN_S} s",
                  ended and app.returncode == 0, "still running" if not ended else f"status {app.returncode}")
            if app.poll() is None:
                app.kill()
                app.wait()
            wait_for(lambda: not main_window_open(env), 10, step=0.1)

        # The pages learn that the store is out of reach from their settings reply.
        driver = ProgramDriver(start_driver(env, artifacts, processes), env, program, artifacts)
        driver.launch()

        def credential_store():
            try:
                reply = driver.page_call("get_app_settings")
            except RuntimeError:
                return None  # no page yet
            return (reply.get("value") or {}).get("credential_store") if reply.get("ok") else None
        state = wait_for(credential_store, 30, step=0.5)
        check("the settings reply says the keyring is unavailable", state == "unavailable", repr(state))
        driver.quit_program()
    finally:
        if check.failures:
            print_log_tail(program_log(env))
        keep_log(program_log(env), artifacts)
        stop_all(processes)
        subprocess.run(["rm", "-rf", home])
    return check.verdict("silent keyring")


if __name__ == "__main__":
    sys.exit(main())
