#!/usr/bin/python3
"""Runs a command on a virtual display of its own: Xvfb on a free display number,
stopped again when the command ends. Usage: with_display.py <command> [args...]"""
import os
import subprocess
import sys

read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(write_fd)
with os.fdopen(read_fd) as pipe:
    display = pipe.readline().strip()
try:
    if not display:
        print("Xvfb did not start", file=sys.stderr)
        sys.exit(1)
    env = dict(os.environ, DISPLAY=f":{display}", GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    sys.exit(subprocess.run(sys.argv[1:], env=env).returncode)
finally:
    xvfb.terminate()
    try:
        xvfb.wait(10)
    except subprocess.TimeoutExpired:
        xvfb.kill()
