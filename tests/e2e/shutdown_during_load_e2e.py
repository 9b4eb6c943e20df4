#!/usr/bin/python3
"""SIGTERM during the first load of a speech model (which optimises the model and writes
its cache for several seconds): the program ends within 2 s, says the load was abandoned,
and leaves no unfinished cache file.
Usage: shutdown_during_load_e2e.py <program> <artifact folder> <speech model folder>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, free_port, keep_log, print_log_tail, program_environment, program_log,
                         read_text, start_display, start_keyring, start_sound_server, stop_all, wait_for)

MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
MODEL_FILES = ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt", "config.json"]
EXIT_WITHIN_S = 2


def main_window_open(env):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return '"Quillora"' in tree


def unfinished_cache_files(cache):
    """Temporary graphs and weights files without their graph, anywhere in the cache."""
    found = []
    for folder, _, names in os.walk(cache):
        for name in names:
            graph = name[:-len(".weights")] if name.endswith(".weights") else None
            if name.endswith(".tmp") or (graph and graph not in names):
                found.append(os.path.join(folder, name))
    return found


def main():
    program, artifacts, model_dir = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    os.makedirs(artifacts, exist_ok=True)
    check = Checks()
    home = tempfile.mkdtemp(prefix="quillora-shutdown-load-")
    # No account service: the local model is the only engine. Model downloads would go to
    # a loopback port where nothing listens.
    env = program_environment(home, 0, {"QUILLORA_TEST_MODEL_ASSETS": f"http://127.0.0.1:{free_port()}"})
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    data = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop")
    cache = os.path.join(env["XDG_CACHE_HOME"], "com.quillora.desktop", "model-runtime-cache")
    processes = []
    app = None
    try:
        folder = os.path.join(data, "models", MODEL_FOLDER)
        os.makedirs(folder)
        for name in MODEL_FILES:
            shutil.copy2(os.path.join(model_dir, name), folder)
        start_keyring(env, processes)
        start_sound_server(env, home, artifacts, processes)
        env["DISPLAY"] = start_display(processes, env)

        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(artifacts, "program.stderr"), "w"))
        check("the window shows", wait_for(lambda: main_window_open(env), 60, step=0.2))
        # A dictation from the command line starts the model's first load.
        subprocess.run([program, "--toggle-transcription"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        loading = wait_for(lambda: "Loading speech model" in read_text(program_log(env)), 30, step=0.05)
        check("the first load starts", loading)
        time.sleep(0.5)
        still_loading = "Loaded speech model" not in read_text(program_log(env))
        check("the load still runs half a second later", still_loading)
        asked = time.monotonic()
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(30)
        except subprocess.TimeoutExpired:
            pass
        took = time.monotonic() - asked
        check(f"SIGTERM ends the program within {EXIT_WITHIN_S} s", app.poll() is not None and took < EXIT_WITHIN_S,
              f"{took:.1f} s")
        check("the program ends cleanly (status 0)", app.returncode == 0, repr(app.returncode))
        check("the log says the load was abandoned",
              "the speech model load in progress is abandoned" in read_text(program_log(env)))
        left = unfinished_cache_files(cache)
        check("no unfinished cache file is left", not left, repr(left))
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        if check.failures:
            print_log_tail(program_log(env))
        keep_log(program_log(env), artifacts)
        stop_all(processes)
        subprocess.run(["rm", "-rf", home])
    return check.verdict("shutdown during a model load")


if __name__ == "__main__":
    sys.exit(main())
