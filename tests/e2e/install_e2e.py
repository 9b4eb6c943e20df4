#!/usr/bin/python3
"""The program installed as a user gets it, twice: `cmake --install` into a scratch root
(DESTDIR, prefix /usr) and the .deb that cpack makes, unpacked with `dpkg -x`. In each:
the program, its private ONNX Runtime, its resources, its menu entry (valid under
desktop-file-validate, naming the installed program) and its icon are in their standard
places; the package's dependencies were computed from what the program links. The
installed program then starts on a virtual display to its main window, with the login
entry switched on: the entry it writes names the installed program, and it reads its
resources from the installed layout (its feedback sounds and voice-activity model).
Usage: install_e2e.py <cmake> <cpack> <build folder> <artifact folder> <generated model folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, generated_model_ready, keep_log, prepare_local_engine_user, print_log_tail,
                         program_environment, program_log, read_text, start_display, start_sound_server, stop_all,
                         stop_program, wait_for)

CMAKE, CPACK, BUILD, ARTIFACTS, MODEL_DIR = (os.path.abspath(a) for a in sys.argv[1:6])
check = Checks()

INSTALLED = [
    "usr/bin/quillora",
    "usr/lib/quillora/libonnxruntime.so.1",
    "usr/share/applications/quillora.desktop",
    "usr/share/icons/hicolor/32x32/apps/quillora.png",
    "usr/share/quillora/resources/model_catalog.json",
    "usr/share/quillora/resources/models/silero_vad_v4.onnx",
    "usr/share/quillora/resources/pop_start.wav",
    "usr/share/quillora/resources/marimba_stop.wav",
    "usr/share/quillora/resources/tray_idle_colored.png",
]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)


def install_with_destdir(scratch):
    root = os.path.join(scratch, "destdir")
    done = run([CMAKE, "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root))
    check("cmake --install runs", done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:])
    return root


def install_from_package(scratch):
    packages = os.path.join(scratch, "package")
    made = run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", packages])
    debs = [name for name in os.listdir(packages) if name.endswith(".deb")] if os.path.isdir(packages) else []
    if not check("cpack makes one .deb", made.returncode == 0 and len(debs) == 1,
                 made.stdout[-2000:] + made.stderr[-2000:]):
        return None
    deb = os.path.join(packages, debs[0])
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    names = {re.match(r"\s*([^\s(]+)", d).group(1) for d in depends.split(",") if d.strip()}
    check("the package depends on the libraries the program links, as dpkg-shlibdeps found them",
          {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsqlite3-0", "libpulse0"} <= names, depends)
    check("the package's own ONNX Runtime is no dependency", not any("onnx" in n for n in names), depends)
    root = os.path.join(scratch, "unpacked")
    unpacked = run(["dpkg", "-x", deb, root])
    check("dpkg -x unpacks the package", unpacked.returncode == 0, unpacked.stderr)
    return root


def check_layout(name, root):
    missing = [path for path in INSTALLED if not os.path.isfile(os.path.join(root, path))]
    check(f"{name}: everything is in its place", missing == [], repr(missing))
    entry = os.path.join(root, "usr/share/applications/quillora.desktop")
    valid = run(["desktop-file-validate", entry])
    check(f"{name}: the menu entry is valid", valid.returncode == 0 and not valid.stdout.strip(),
          valid.stdout + valid.stderr)
    check(f"{name}: the menu entry starts the installed program and shows its icon",
          re.search(r"^Exec=/usr/bin/quillora$", read_text(entry), re.M) is not None
          and re.search(r"^Icon=quillora$", read_text(entry), re.M) is not None, read_text(entry))


def start_installed(name, root):
    """The installed program on a display of its own, to its main window."""
    program = os.path.join(root, "usr/bin/quillora")
    home = tempfile.mkdtemp(prefix="quillora-install-e2e-")
    env = program_environment(home, 0)
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    case = os.path.join(ARTIFACTS, name)
    os.makedirs(case, exist_ok=True)
    data = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")
    # Toggle on Ctrl+Space with the generated model, and the login entry switched on.
    prepare_local_engine_user(data, MODEL_DIR, "toggle", {"autostart_enabled": True})
    processes, app = [], None
    try:
        start_sound_server(env, home, case, processes)
        env["DISPLAY"] = start_display(processes, env)
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(case, "program.stderr"), "w"))
        shown = wait_for(lambda: app.poll() is None and '"Quillora"' in run(
            ["xwininfo", "-root", "-tree"], env=env).stdout, 90, step=0.25)
        check(f"{name}: the installed program shows its main window", shown,
              read_text(os.path.join(case, "program.stderr"))[-2000:])
        # A dictation started from the command line makes the voice-activity detector from
        # the model among the installed resources: the build tree's copy is not beside it.
        run([program, "--toggle-transcription"], env=env)
        made = wait_for(lambda: "Voice-activity detector made" in read_text(program_log(env)), 60, step=0.25)
        check(f"{name}: the program reads its resources where they were installed",
              made and "Failed to create SileroVad" not in read_text(program_log(env)))
        autostart = os.path.join(env["XDG_CONFIG_HOME"], "autostart")
        entries = wait_for(lambda: os.listdir(autostart) if os.path.isdir(autostart) else [], 20, step=0.25) or []
        texts = [read_text(os.path.join(autostart, e)) for e in entries]
        check(f"{name}: the login entry names the installed program",
              len(texts) == 1 and re.search(r'^Exec="?' + re.escape(program) + r'"?(\s|$)', texts[0], re.M) is not None,
              repr(texts))
    finally:
        stop_program(app)
        if check.failures:
            print_log_tail(program_log(env))
        keep_log(program_log(env), case)
        stop_all(processes)
        shutil.rmtree(home, ignore_errors=True)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    if not generated_model_ready(ARTIFACTS, MODEL_DIR):
        return 1
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("needs a session bus: run under dbus-run-session")
        return 1
    scratch = tempfile.mkdtemp(prefix="quillora-install-")
    try:
        roots = [("destdir", install_with_destdir(scratch))]
        unpacked = install_from_package(scratch)
        if unpacked:
            roots.append(("deb", unpacked))
        for name, root in roots:
            check_layout(name, root)
        # The program itself is the same in both: started from each, since each has its own
        # layout of libraries and resources to be found from where it runs.
        for name, root in roots:
            start_installed(name, root)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return check.verdict("installed program")


if __name__ == "__main__":
    sys.exit(main())
