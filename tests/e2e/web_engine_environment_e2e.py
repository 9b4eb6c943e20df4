#!/usr/bin/python3
"""The real program on a virtual display, started as a user starts it (no WebDriver): the
web process of its main window runs without WebKit's DMA-BUF renderer, which only
composited pages draw through, unless the user chose otherwise; either way the main page
loads. Usage: web_engine_environment_e2e.py <program> <artifact folder>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, keep_log, print_log_tail, program_environment, program_log, read_text, start_display,
                         stop_all, wait_for, web_processes)

VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER"
# (what the user's environment holds, what the web process must see)
CASES = ((None, "1"), ("0", "0"))


def environment_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            pairs = f.read().split(b"\0")
    except OSError:
        return None
    return dict(p.decode(errors="replace").split("=", 1) for p in pairs if b"=" in p)


def main():
    program, artifacts = sys.argv[1], sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    checks = Checks()
    for users, expected in CASES:
        home = tempfile.mkdtemp(prefix="quillora-web-engine-env-")
        processes = []
        try:
            env = program_environment(home, 9)
            env.pop("QUILLORA_TEST_AUTOMATION")  # a user's start: the views draw without compositing
            env.pop(VARIABLE, None)
            if users is not None:
                env[VARIABLE] = users
            env["DISPLAY"] = start_display(processes, env)
            started = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
            processes.append((started, True))
            log = program_log(env)
            loaded = wait_for(lambda: "[page-timeline] window 'main'" in read_text(log), 90)
            checks(f"the main page loads (user's value {users})", loaded)
            web = web_processes(started.pid)
            seen = environment_of(web[0]) if web else None
            checks(f"the web process sees {VARIABLE}={expected} (user's value {users})",
                   seen is not None and seen.get(VARIABLE) == expected,
                   f"it sees {None if seen is None else seen.get(VARIABLE)}")
            if not loaded:
                print_log_tail(log)
            case_artifacts = os.path.join(artifacts, f"user-{users}")
            os.makedirs(case_artifacts, exist_ok=True)
            keep_log(log, case_artifacts)
        finally:
            stop_all(processes)
            shutil.rmtree(home, ignore_errors=True)
    return checks.verdict("web engine environment")


if __name__ == "__main__":
    sys.exit(main())
