#!/usr/bin/python3
"""Runs a command on a virtual display of its own: Xvfb on a free display number,
stopped again when the command ends. Usage: with_display.py <command> [args...]"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import start_display, stop_all


def run_on_display(command, prepare=None):
    """Runs `command` on a fresh Xvfb display and gives its exit status. `prepare(env,
    processes)` may change the command's environment and start programs (added to
    `processes`) before it; they are all stopped when it ends."""
    processes = []
    try:
        try:
            display = start_display(processes)
        except RuntimeError as error:
            print(error, file=sys.stderr)
            return 1
        env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        if prepare:
            try:
                prepare(env, processes)
            except RuntimeError as error:
                print(error, file=sys.stderr)
                return 1
        return subprocess.run(command, env=env).returncode
    finally:
        stop_all(processes)


if __name__ == "__main__":
    sys.exit(run_on_display(sys.argv[1:]))
