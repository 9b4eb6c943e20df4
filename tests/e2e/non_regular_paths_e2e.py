#!/usr/bin/python3
"""Paths the main page names that are not regular files, on the real program: for each
command that takes a path (the settings import and the exports, the audio transcriptions)
and each kind (a named pipe with no writer, a socket, a link to /dev/zero, a folder, a
dangling link), the answer comes within a second and names what is wrong, and a command
called while it runs answers too: nothing waits on a file that never ends. The named pipe
is still there afterwards.

Runs under dbus-run-session with a keyring, a sound server, a virtual display and
WebKitWebDriver of its own.
Usage: non_regular_paths_e2e.py <program> <artifact folder>
"""
import json
import os
import shutil
import socket
import stat
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, print_log_tail, program_environment, start_desktop, stop_all,
                         wait_for)

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
LIMIT_MS = 1000
check = Checks()

# Calls `name` without waiting for it, then a plain command at once: both answers and the
# time each took, in milliseconds.
CALL_BESIDE = """
const done = arguments[arguments.length - 1];
const [name, args] = [arguments[0], arguments[1]];
const timed = (promise) => {
  const start = performance.now();
  return promise.then((v) => ({ok: true, value: v}), (e) => ({ok: false, error: String(e)}))
                .then((r) => ({...r, ms: performance.now() - start}));
};
const named = timed(window.__QUILLORA__.invoke(name, args));
const beside = timed(window.__QUILLORA__.invoke('get_app_settings', {}));
Promise.all([named, beside]).then(([a, b]) => done({named: a, beside: b}));
"""


def non_regular_paths(documents):
    """Each kind in the user's Documents folder, once with each extension a command asks for."""
    made = {}
    for extension in ("json", "zip", "wav"):
        pipe = os.path.join(documents, f"pipe.{extension}")
        os.mkfifo(pipe)
        made[("a named pipe", extension)] = pipe
        sock = os.path.join(documents, f"socket.{extension}")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(sock)
        made[("a socket", extension)] = sock
        zero = os.path.join(documents, f"zero.{extension}")
        os.symlink("/dev/zero", zero)
        made[("a link to a device", extension)] = zero
        folder = os.path.join(documents, f"folder.{extension}")
        os.mkdir(folder)
        made[("a folder", extension)] = folder
        dangling = os.path.join(documents, f"dangling.{extension}")
        os.symlink(os.path.join(documents, f"gone.{extension}"), dangling)
        made[("a dangling link", extension)] = dangling
    return made


# The commands that take a path, the extension each asks for, and whether it writes.
COMMANDS = [
    ("import_settings", "json", False, {}),
    ("export_settings", "json", True, {}),
    ("export_runtime_diagnostics", "json", True, {}),
    ("export_support_package", "zip", True, {"supportReport": ""}),
    ("transcribe_audio_file", "wav", False, {}),
    ("transcribe_audio_file_detailed", "wav", False, {}),
    ("transcribe_audio_to_meeting", "wav", False, {}),
]
# What a refusal must say of each kind (any of the words; the path or its file name too).
WORDS = {"a named pipe": ["named pipe"], "a socket": ["socket"], "a folder": ["must point to a file"],
         "a link to a device": ["device", "must stay inside"], "a dangling link": ["No such file"]}


def run(driver, env, documents):
    made = non_regular_paths(documents)
    driver.launch()
    if not check("the main page opens", wait_for(lambda: driver.screen() in ("onboarding", "shell"), 60, step=0.25),
                 repr(driver.screen())):
        return
    for command, extension, writes, extra in COMMANDS:
        for kind in WORDS:
            path = made[(kind, extension)]
            if writes and kind == "a dangling link":
                continue  # an export replaces a link at its name, as it always has
            if writes and kind == "a link to a device":
                continue  # likewise: the link is replaced, the device never opened
            answer = driver.wd.script_async(CALL_BESIDE, command, {"path": path, **extra})
            named, beside = answer["named"], answer["beside"]
            label = f"{command} on {kind}"
            check(f"{label}: refused", not named["ok"], json.dumps(named)[:300])
            error = named.get("error", "")
            check(f"{label}: the answer says what is wrong", any(word in error for word in WORDS[kind]), error[:300])
            check(f"{label}: answered within {LIMIT_MS} ms", named["ms"] < LIMIT_MS, f"{named['ms']:.0f} ms")
            check(f"{label}: another command answered meanwhile", beside["ok"] and beside["ms"] < LIMIT_MS,
                  f"{beside.get('ms', 0):.0f} ms {json.dumps(beside)[:200]}")
    for extension in ("json", "zip", "wav"):
        check(f"the named pipe .{extension} is still the user's",
              stat.S_ISFIFO(os.lstat(made[("a named pipe", extension)]).st_mode))


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("needs a session bus: run under dbus-run-session")
        return 1
    home = tempfile.mkdtemp(prefix="quillora-special-files-e2e-")
    env = program_environment(home, 0)
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    documents = os.path.join(home, "Documents")
    os.makedirs(documents)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    processes = []
    log = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "logs", "quillora.log")
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        run(ProgramDriver(wd, env, PROGRAM, ARTIFACTS), env, documents)
    except Exception as error:  # a broken step fails the run with its reason
        check("the run goes through", False, repr(error))
    finally:
        if os.path.exists(log):
            shutil.copy2(log, os.path.join(ARTIFACTS, "quillora.log"))
        if check.failures:
            print_log_tail(log, 60)
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)
    return check.verdict("special files end-to-end")


if __name__ == "__main__":
    sys.exit(main())
