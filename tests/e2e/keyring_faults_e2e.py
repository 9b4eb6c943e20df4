#!/usr/bin/python3
"""Saving an API key through the real program while its keyring changes under it: the
test's own gnome-keyring is locked, then replaced (as `gnome-keyring-daemon --replace`
does) by a daemon of the same, unlocked keyring, then by one that leaves it locked. Each
save says what happened in plain words, and a replaced keyring is reached again.

Runs under dbus-run-session, with a keyring, a sound server, a virtual display and
WebKitWebDriver of its own.
Usage: keyring_faults_e2e.py <program> <artifact folder>
"""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, end_run, free_port, print_log_tail, program_environment, program_log,
                         start_desktop, wait_for)

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
CREDENTIAL_SERVICE = "com.quillora.desktop"
ENTRY = "settings.post_process_api_key.quillora-cloud"
PASSWORD = b"e2e-keyring-password"  # the one start_keyring unlocks with
# The store's own answer: its wrapper, the entry, and the keyring's plain cause once.
LOCKED = (f"Failed to write secure value '{ENTRY}': Couldn't access platform secure storage: "
          "the keyring is locked; unlock it and try again")
check = Checks()

# What happens to the keyring before the save, the key saved, what the command answers
# (none: it worked) and what the keyring then holds (none: not looked at).
ROWS = [
    {"name": "a working keyring", "before": None, "key": "sk-one", "error": None, "held": "sk-one"},
    {"name": "a locked keyring", "before": "lock", "key": "sk-two", "error": LOCKED, "held": None},
    {"name": "the keyring replaced by an unlocked daemon", "before": "replace unlocked", "key": "sk-three",
     "error": None, "held": "sk-three"},
    {"name": "the keyring replaced by a daemon that leaves it locked", "before": "replace locked", "key": "sk-four",
     "error": LOCKED, "held": None},
]


def secrets_owner(env):
    found = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
    words = found.stdout.split()
    return int(words[-1]) if found.returncode == 0 and words and words[-1].isdigit() else None


def replace_keyring(env, processes, unlocked):
    """A daemon of the same keyring folder takes the secrets service's name."""
    args = ["gnome-keyring-daemon", "--replace", "--foreground", "--components=secrets"]
    if unlocked:
        args.insert(3, "--unlock")
    daemon = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    processes.append((daemon, False))
    if unlocked:
        daemon.stdin.write(PASSWORD)
    daemon.stdin.close()
    return wait_for(lambda: secrets_owner(env) == daemon.pid, 20, step=0.1)


def held(env):
    found = subprocess.run(["secret-tool", "lookup", "service", CREDENTIAL_SERVICE, "entry", ENTRY], env=env,
                           capture_output=True, text=True, timeout=10)
    return found.stdout if found.returncode == 0 else None


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quillora-keyring-faults-")
    env = program_environment(home, free_port())
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    # No prompter can be shown to unlock the keyring: a locked one stays locked.
    tool_env = {k: v for k, v in env.items() if k != "DISPLAY"}
    processes = []
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        driver = ProgramDriver(wd, env, PROGRAM, ARTIFACTS)
        driver.launch()
        check("the program's page answers", wait_for(lambda: driver.screen() is not None, 60, step=0.25))
        for row in ROWS:
            if row["before"] == "lock":
                locked = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                         "array:objpath:/org/freedesktop/secrets/aliases/default"],
                                        env=tool_env, capture_output=True, timeout=10)
                check(f"{row['name']}: the keyring is locked", locked.returncode == 0, locked.stderr)
            elif row["before"]:
                check(f"{row['name']}: the new daemon owns the keyring's name",
                      replace_keyring(tool_env, processes, row["before"] == "replace unlocked"))
            answer = driver.page_call("change_post_process_api_key_setting",
                                      {"providerId": "quillora-cloud", "apiKey": row["key"]})
            if row["error"]:
                check(f"{row['name']}: the save says what happened", answer.get("error") == row["error"], repr(answer))
            else:
                check(f"{row['name']}: the key is saved", answer.get("ok") is True, repr(answer))
            if row["held"]:
                check(f"{row['name']}: the keyring holds the key", held(tool_env) == row["held"], repr(held(tool_env)))
        driver.quit_program()
    except Exception as error:  # a broken step fails the run with its reason
        check("the run completes", False, repr(error))
    finally:
        if check.failures:
            print_log_tail(program_log(env), 80)
        end_run(env, home, ARTIFACTS, processes)
    return check.verdict("keyring faults")


if __name__ == "__main__":
    sys.exit(main())
