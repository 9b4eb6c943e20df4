#!/usr/bin/python3
"""A speech model loads while its optimised-model cache cannot be written: the program says
so in one warning of its own for the load, names the folder, and no warning carries the
runtime's text. Two cases: a folder on a read-only file system (a mount namespace of the
program's own, when the system allows one) and a folder that cannot be made.
Usage: unwritable_cache_e2e.py <program> <artifact folder> <speech model folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, free_port, keep_log, print_log_tail, program_environment, program_log,
                         read_text, start_display, start_keyring, start_sound_server, stop_all, stop_program,
                         wait_for)

MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
MODEL_FILES = ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt", "config.json"]
WARNING = re.compile(r"^\[[^]]*\]\[[^]]*\]\[[^]]*\]\[WARN\] (.*)$", re.M)


def main_window_open(env):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return '"Quillora"' in tree


def mount_namespace_allowed():
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                          capture_output=True).returncode == 0


def read_only_folder(cache, program):
    """The model's cache folder exists, on a read-only tmpfs the program alone sees."""
    folder = os.path.join(cache, MODEL_FOLDER)
    os.makedirs(folder)
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o ro,size=64k tmpfs "$1" && exec "$2"', "sh", folder, program]


def folder_that_cannot_be_made(cache, program):
    """A file stands where the cache folder's parent should be."""
    parent = os.path.dirname(cache)
    os.makedirs(os.path.dirname(parent), exist_ok=True)
    with open(parent, "w") as blocker:
        blocker.write("not a folder\n")
    return [program]


def run_case(name, arrange, program, artifacts, model_dir, check):
    home = tempfile.mkdtemp(prefix="quillora-unwritable-cache-")
    env = program_environment(home, 0, {"QUILLORA_TEST_MODEL_ASSETS": f"http://127.0.0.1:{free_port()}"})
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    data = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")
    cache = os.path.join(env["XDG_CACHE_HOME"], "com.quillora.desktop", "model-runtime-cache")
    case_artifacts = os.path.join(artifacts, name.replace(" ", "_"))
    os.makedirs(case_artifacts, exist_ok=True)
    processes = []
    app = None
    try:
        folder = os.path.join(data, "models", MODEL_FOLDER)
        os.makedirs(folder)
        for file_name in MODEL_FILES:
            shutil.copy2(os.path.join(model_dir, file_name), folder)
        command = arrange(cache, program)
        start_keyring(env, processes)
        start_sound_server(env, home, case_artifacts, processes)
        env["DISPLAY"] = start_display(processes, env)
        app = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(case_artifacts, "program.stderr"), "w"))
        check(f"{name}: the window shows", wait_for(lambda: main_window_open(env), 60, step=0.2))
        # A dictation from the command line starts the model's load.
        subprocess.run([program, "--toggle-transcription"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        loaded = wait_for(lambda: "Loaded speech model" in read_text(program_log(env)), 120, step=0.1)
        check(f"{name}: the model loads from its own files", loaded)
        warnings = [w for w in WARNING.findall(read_text(program_log(env))) if "cache" in w or "onnx" in w.lower()]
        # Each model has its folder in the cache.
        ours = re.compile(r"\[speech\] the optimised-model cache cannot be written in " + re.escape(cache) +
                          r"/[^/:]+: the model loads from its own files")
        check(f"{name}: one warning for the load, in our words",
              len(warnings) == 1 and ours.fullmatch(warnings[0]) is not None, repr(warnings))
    finally:
        stop_program(app)
        if check.failures:
            print_log_tail(program_log(env))
        keep_log(program_log(env), case_artifacts)
        stop_all(processes)
        subprocess.run(["rm", "-rf", home])


def main():
    program, artifacts, model_dir = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    os.makedirs(artifacts, exist_ok=True)
    check = Checks()
    cases = [("folder that cannot be made", folder_that_cannot_be_made)]
    if mount_namespace_allowed():
        cases.insert(0, ("read-only folder", read_only_folder))
    else:
        print("no mount namespace of our own: the read-only folder is not tried")
    for name, arrange in cases:
        run_case(name, arrange, program, artifacts, model_dir, check)
    return check.verdict("a model load with an unwritable optimised-model cache")


if __name__ == "__main__":
    sys.exit(main())
