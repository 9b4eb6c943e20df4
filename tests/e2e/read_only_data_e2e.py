#!/usr/bin/python3
"""A data folder the program cannot write, on the real program under Xvfb: the folder is
mounted read-only in a mount namespace of the launch's own (unshare), as a read-only
medium or a snapshot would be.
  1. Alone, in English and in French (the stored app_language): a dialog on the display,
     its text (also on standard error) naming the folder and what was refused; the launch
     ends with status 1 once the dialog is answered, and writes nothing.
  2. Beside an instance already running on that data, of the same session and of another
     (its own runtime folder): the launch hands over to it and ends with status 0, and
     says nothing of the folder.
Needs root for the mount namespace; without it the test is skipped (exit 77).
Usage: read_only_data_e2e.py <program> <artifact folder>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, program_environment, program_log, read_text, start_display, start_sound_server,
                         stop_all, wait_for)

SKIP = 77
IDENTIFIER = "com.quillora.desktop"
PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
check = Checks()

TOLD = {
    "en": "Quillora cannot start: its data folder {folder} cannot be written (creating a file in it was refused: "
          "Read-only file system). Make the folder writable, then start Quillora again.",
    "fr": "Quillora ne peut pas démarrer : son dossier de données {folder} ne peut pas être écrit (la création d'un "
          "fichier a été refusée : système de fichiers en lecture seule). Rendez ce dossier accessible en écriture, "
          "puis relancez Quillora.",
}


def read_only_launch(env, data, args=()):
    """The program started with `data` mounted read-only for it alone."""
    return subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                             'mount --bind -o ro "$1" "$1" && shift && exec "$@"', "sh", data, PROGRAM, *args],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def dialogs(env):
    """Quillora's message dialogs on the display (not a main window)."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillora$"], env=env,
                         capture_output=True, text=True).stdout.split()
    return [wid for wid in ids if "DIALOG" in subprocess.run(
        ["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], env=env, capture_output=True, text=True).stdout]


def main_window_open(env, besides=()):
    """Whether a window named Quillora other than the dialogs `besides` is shown."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillora$"], env=env,
                         capture_output=True, text=True).stdout.split()
    return bool(set(ids) - set(besides))


def answer(env, dialog):
    """Presses Return in the dialog, given the input focus first (no window manager here)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=env, capture_output=True, timeout=10)
    subprocess.run(["xdotool", "key", "Return"], env=env, capture_output=True, timeout=10)


def ended(launch, timeout=60):
    try:
        _, stderr = launch.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        launch.kill()
        _, stderr = launch.communicate()
    return launch.returncode, stderr


def alone(env, language):
    name = f"alone, in {language}"
    data = os.path.join(env["XDG_DATA_HOME"], IDENTIFIER)
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings_store.json"), "w") as f:
        json.dump({"settings": {"app_language": language}}, f)
    before = sorted(os.listdir(data))
    launch = read_only_launch(env, data)
    shown = wait_for(lambda: dialogs(env), 60, step=0.25)
    check(f"{name}: a dialog is shown on the display", bool(shown))
    check(f"{name}: no main window opens", not main_window_open(env, besides=shown))
    if shown:
        answer(env, shown[0])
    status, stderr = ended(launch)
    check(f"{name}: it ends with status 1 once answered", status == 1, repr(status))
    check(f"{name}: the text names the folder and what was refused", TOLD[language].format(folder=data) in stderr,
          stderr[-800:])
    check(f"{name}: nothing was written in the folder", sorted(os.listdir(data)) == before, repr(os.listdir(data)))


def beside_running(env, base_home, name, other_runtime):
    data = os.path.join(env["XDG_DATA_HOME"], IDENTIFIER)
    first = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(ARTIFACTS, name.replace(" ", "_") + ".stderr"), "w"))
    try:
        if not check(f"{name}: the running instance shows its window",
                     wait_for(lambda: main_window_open(env) and "setup() — start" in read_text(program_log(env)), 60,
                              step=0.2)):
            return
        second_env = dict(env)
        if other_runtime:
            second_env["XDG_RUNTIME_DIR"] = os.path.join(base_home, "runtime-b")
            os.makedirs(second_env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        launch = read_only_launch(second_env, data, ["--toggle-post-process"])
        if other_runtime:
            # Handed over through the data folder: the launch says where Quillora runs.
            told = wait_for(lambda: dialogs(env), 30, step=0.25)
            check(f"{name}: the launch says Quillora runs there", bool(told))
            if told:
                answer(env, told[0])
        status, stderr = ended(launch)
        check(f"{name}: the launch hands over and ends with status 0", status == 0, repr(status) + stderr[-800:])
        check(f"{name}: it says nothing of the folder", "cannot be written" not in stderr, stderr[-800:])
        check(f"{name}: one application runs", first.poll() is None and
              read_text(program_log(env)).count("setup() — start") == 1)
    finally:
        first.terminate()
        try:
            first.wait(30)
        except subprocess.TimeoutExpired:
            first.kill()
            first.wait()


def main():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: a read-only mount of the test's own needs root and unshare")
        return SKIP
    os.makedirs(ARTIFACTS, exist_ok=True)
    processes = []
    homes = []
    try:
        display = pulse = None
        for language in ("en", "fr"):
            home = tempfile.mkdtemp(prefix="quillora-read-only-data-")
            homes.append(home)
            env = program_environment(home, 0)
            env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
            display = display or start_display(processes, env)
            env["DISPLAY"] = display
            alone(env, language)
        for name, other_runtime in (("beside an instance of the same session", False),
                                    ("beside an instance of another session", True)):
            home = tempfile.mkdtemp(prefix="quillora-read-only-data-")
            homes.append(home)
            env = program_environment(home, 0)
            env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
            # One sound server for both running instances.
            if pulse is None:
                start_sound_server(env, home, ARTIFACTS, processes)
                pulse = "unix:" + os.path.join(env["XDG_RUNTIME_DIR"], "pulse", "native")
            env["PULSE_SERVER"] = pulse
            env["DISPLAY"] = display
            beside_running(env, home, name, other_runtime)
    finally:
        stop_all(processes)
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)
    return check.verdict("read-only data folder")


if __name__ == "__main__":
    sys.exit(main())
